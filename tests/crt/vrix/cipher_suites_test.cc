/*
 * Checks how cipher suites are looked up, chosen by a server and accepted by a client. The fixture
 * prepares the suite table around every test, and the lookup helper turns two wire bytes into a
 * pointer to a table entry, so suites are compared by address. The table tests walk the entries
 * and compare names with the openssl command, then check which record algorithm a suite ended up
 * with. The selection tests build a policy and a client list, run one choice on a connection and
 * read the result from its secure parameters. The last two tests make several calls on one
 * connection, so the order of their calls matters.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_security_policy.h"

namespace {

// The suite table is prepared by library start-up; each test starts and cleans it up so that
// the SSLv3 copies are released before the allocation count is checked.
class CipherSuites : public TlsTest {
protected:
    // A fatal failure here makes the framework skip the test body, so no test reads a table whose
    // start-up failed.
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
    }
    // This undoes SetUp in reverse order. The cleanup is checked with EXPECT, so the base class is
    // torn down even when it fails.
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
};

// The bytes are in wire order: 0xC0, 0x2F finds suite 0xC02F. A fatal assertion cannot be used in
// a function that returns a value, so a failed lookup is recorded and the caller still gets
// whatever pointer the lookup left behind.
vrix_cipher_suite *lookup(uint8_t a, uint8_t b)
{
    uint8_t v[2] = { a, b };
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0) << std::hex << int(a) << "," << int(b);
    return s;
}

TEST_F(CipherSuites, TableIsAscendingAndEveryEntryIsFoundByItsValue)
{
    for (size_t i = 0; i < VRIX_CIPHER_SUITE_COUNT; i++) {
        vrix_cipher_suite *s = vrix_all_cipher_suites[i];
        if (i > 0) {
            const uint8_t *p = vrix_all_cipher_suites[i - 1]->iana_value;
            // The two bytes are joined high byte first, so 0x13, 0x01 compares as 0x1301. The
            // comparison is strict, which rejects duplicate values as well as entries out of
            // order.
            EXPECT_LT((p[0] << 8) | p[1], (s->iana_value[0] << 8) | s->iana_value[1]);
        }
        EXPECT_EQ(lookup(s->iana_value[0], s->iana_value[1]), s);
        EXPECT_TRUE(s->available) << s->name;
        EXPECT_NE(s->record_alg, nullptr) << s->name;
    }
    EXPECT_STREQ(lookup(0x13, 0x01)->name, "TLS_AES_128_GCM_SHA256");
    // 0x00FF is the renegotiation signal that clients put among their suites. It has no table
    // entry, so looking it up must fail.
    uint8_t scsv[2] = { 0x00, 0xFF };
    // The output starts as a real suite so that the null check below proves that a failed lookup
    // clears it.
    vrix_cipher_suite *s = vrix_all_cipher_suites[0];
    EXPECT_VRIX_FAIL(vrix_cipher_suite_from_iana(scsv, 2, &s), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    EXPECT_EQ(s, nullptr);
    EXPECT_VRIX_FAIL(vrix_cipher_suite_from_iana(scsv, 3, &s), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_cipher_suite_from_iana(nullptr, 2, &s), VRIX_ERR_NULL);
    // The table is already prepared at this point, so a request to turn start-up off comes too
    // late and is refused.
    EXPECT_VRIX_FAIL(vrix_crypto_disable_init(), VRIX_ERR_INITIALIZED);
}

// The names and values of every suite that the openssl command knows agree with it.
TEST_F(CipherSuites, NamesAndValuesMatchTheOpensslCommand)
{
    // COMPLEMENTOFALL adds the suites without encryption, which ALL leaves out, and security level
    // 0 keeps openssl from dropping weak ones. Without them old suites would be missing from the
    // comparison.
    std::string listing = run_command("openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0'");
    std::map<std::string, std::pair<std::string, std::string>> by_value;
    for (const std::string &line : split_lines(listing)) {
        char value[16] = {}, iana[96] = {}, name[96] = {};
        // A usable line has the value, the standard name and the openssl name separated by dashes.
        // The widths are one less than the buffers to leave room for the terminator, and lines of
        // another shape are passed over.
        if (sscanf(line.c_str(), " %15s - %95s - %95s", value, iana, name) == 3) {
            by_value[value] = { iana, name };
        }
    }
    // Some systems build their TLS library without finite-field Diffie-Hellman; its openssl
    // command then lists no DHE suite, and ours cannot be compared with it. Every other suite
    // still must be.
    bool openssl_lists_dhe = false;
    for (const auto &entry : by_value) {
        // Searching backwards from position 0 tests for a prefix. "DHE-RSA-AES128-SHA" counts,
        // while "ECDHE-RSA-AES128-SHA" does not, although it contains the same letters.
        openssl_lists_dhe = openssl_lists_dhe || entry.second.second.rfind("DHE-", 0) == 0;
    }
    int matched_dhe = 0, matched_other = 0;
    for (size_t i = 0; i < VRIX_CIPHER_SUITE_COUNT; i++) {
        vrix_cipher_suite *s = vrix_all_cipher_suites[i];
        char value[16];
        // The key must be spelled as openssl prints it, with upper-case digits and no space: 0xC0,
        // 0x2F becomes "0xC0,0x2F".
        snprintf(value, sizeof(value), "0x%02X,0x%02X", s->iana_value[0], s->iana_value[1]);
        auto it = by_value.find(value);
        if (it == by_value.end()) {
            continue;
        }
        (s->key_exchange_alg == &vrix_dhe ? matched_dhe : matched_other)++;
        EXPECT_EQ(it->second.first, s->iana_name) << value;
        EXPECT_EQ(it->second.second, s->name) << value;
    }
    // Suites that openssl does not list are skipped in the loop, so exact counts are needed to
    // stop the test from passing with few or no comparisons. A new suite that openssl knows
    // changes one of these numbers.
    EXPECT_EQ(matched_other, 23);
    if (openssl_lists_dhe) {
        EXPECT_EQ(matched_dhe, 7);
    } else {
        printf("not compared: the DHE suites, which this system's openssl command does not list\n");
    }
}

TEST_F(CipherSuites, RecordAlgorithmsAndSslv3Variants)
{
    vrix_cipher_suite *aes128_sha = lookup(0x00, 0x2F);
    // The composite cipher serves wherever the processor has AES instructions; the ctest entry
    // that hides them from the crypto library must see the plain CBC algorithm.
    const char *cap = getenv("OPENSSL_ia32cap");
    // The variable is tested for null first because a std::string must not be built from a null
    // pointer.
    if (cap != nullptr && std::string(cap) == "~0x200000000000000") {
        EXPECT_FALSE(vrix_aes128_sha.is_available());
    }
    if (vrix_aes128_sha.is_available()) {
        EXPECT_EQ(aes128_sha->record_alg, &vrix_record_alg_aes128_sha_composite);
    } else {
        EXPECT_EQ(aes128_sha->record_alg, &vrix_record_alg_aes128_sha);
    }
    // This check is fatal because the lines below dereference the pointer.
    ASSERT_NE(aes128_sha->sslv3_cipher_suite, nullptr);
    EXPECT_NE(aes128_sha->sslv3_cipher_suite, aes128_sha);
    EXPECT_EQ(aes128_sha->sslv3_cipher_suite->record_alg, &vrix_record_alg_aes128_sslv3_sha);
    vrix_cipher_suite *gcm = lookup(0xC0, 0x2F);
    // A suite without a separate SSLv3 form points to itself, so following the pointer still gives
    // a usable suite.
    EXPECT_EQ(gcm->sslv3_cipher_suite, gcm);
    // TLS 1.3 limits AES-GCM to about 2^24.5 records under one key, which is 23726566.
    // ChaCha20-Poly1305 reaches no such limit in practice, so the next line expects the largest
    // 64-bit value.
    EXPECT_EQ(lookup(0x13, 0x01)->record_alg->encryption_limit, 23726566u);
    EXPECT_EQ(lookup(0x13, 0x03)->record_alg->encryption_limit, UINT64_MAX);
    EXPECT_EQ(gcm->record_alg->flags, (uint32_t) VRIX_TLS12_AES_GCM_AEAD_NONCE);
    EXPECT_TRUE(vrix_cipher_suite_uses_chacha20_alg(lookup(0xCC, 0xA8)));
    EXPECT_FALSE(vrix_cipher_suite_uses_chacha20_alg(gcm));
    EXPECT_TRUE(vrix_cipher_suite_requires_ecc_extension(lookup(0x13, 0x02)));
    EXPECT_TRUE(vrix_cipher_suite_requires_ecc_extension(gcm));
    EXPECT_FALSE(vrix_cipher_suite_requires_ecc_extension(aes128_sha));
    EXPECT_FALSE(vrix_cipher_suite_requires_pq_extension(gcm));
    // Inclusion works in one direction: the hybrid exchange contains ECDHE, but ECDHE does not
    // contain the hybrid.
    EXPECT_TRUE(vrix_kex_includes(&vrix_hybrid_ecdhe_kem, &vrix_ecdhe));
    EXPECT_FALSE(vrix_kex_includes(&vrix_ecdhe, &vrix_hybrid_ecdhe_kem));
    // A second start-up replaces the SSLv3 copies without leaking the first ones.
    EXPECT_EQ(vrix_cipher_suites_init(), 0);
}


// A server connection whose policy lists the given suites, with an RSA and an ECDSA chain and a
// negotiated curve, so that suites are refused only for the reason a case sets up.
struct SelectionCase {
    const char *name;
    std::vector<uint16_t> policy;
    bool boost;
    std::vector<uint16_t> offered;
    // Versions are written as two decimal digits: 32 is TLS 1.1, 33 is TLS 1.2 and 34 is TLS 1.3.
    // The first is what the client announced and the second is what the connection uses; the
    // fallback cases need them to differ.
    uint8_t client_version;
    uint8_t actual_version;
    int expected_error;  // 0: the suite below is chosen
    uint16_t expected;
};

class CipherSelection : public CipherSuites, public ::testing::WithParamInterface<SelectionCase> {};

// Each suite becomes two bytes, high byte first, as in a ClientHello: 0xC02F, 0x1301 gives C0 2F
// 13 01.
std::vector<uint8_t> wire_list(const std::vector<uint16_t> &values)
{
    std::vector<uint8_t> out;
    for (uint16_t v : values) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

TEST_P(CipherSelection, ServerChoosesByPolicyOrder)
{
    const SelectionCase &c = GetParam();
    std::vector<vrix_cipher_suite *> suites;
    for (uint16_t v : c.policy) {
        suites.push_back(lookup(uint8_t(v >> 8), uint8_t(v)));
    }
    // The preferences borrow the array inside the suites vector, and the policy in turn borrows
    // the preferences. Both must outlive the connection that uses them.
    vrix_cipher_preferences prefs = { (uint16_t) suites.size(), suites.data(), c.boost };
    // Working on a copy lets the case replace the preferences without changing the shared policy
    // for other tests.
    vrix_security_policy policy = security_policy_20251014;
    policy.cipher_preferences = &prefs;

    Config config;
    // Only the address of this integer is used, to make the RSA and ECDSA slots non-null. It is
    // not a chain, so nothing may read through it or free it, and the slots are emptied again
    // before the config goes out of scope.
    int fake_chain = 0;
    config->default_certs_by_type[0] = reinterpret_cast<vrix_cert_chain_and_key *>(&fake_chain);
    config->default_certs_by_type[1] = reinterpret_cast<vrix_cert_chain_and_key *>(&fake_chain);
    {
        Conn conn(VRIX_SERVER);
        conn->config = config;
        conn->security_policy_override = &policy;
        conn->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_secp256r1;
        conn->client_protocol_version = c.client_version;
        conn->actual_protocol_version = c.actual_version;
        std::vector<uint8_t> wire = wire_list(c.offered);
        if (c.expected_error == 0) {
            // The length argument counts suites, not bytes: three suites are passed as 3 although
            // they take six bytes.
            EXPECT_VRIX_OK(vrix_set_cipher_as_tls_server(conn, wire.data(), (uint16_t) c.offered.size()));
            EXPECT_EQ(conn->secure->cipher_suite, lookup(uint8_t(c.expected >> 8), uint8_t(c.expected)))
                    << conn->secure->cipher_suite->name;
        } else {
            EXPECT_VRIX_FAIL(vrix_set_cipher_as_tls_server(conn, wire.data(), (uint16_t) c.offered.size()),
                             c.expected_error);
            // A refused offer must leave the connection on the null suite, with no partly made
            // choice.
            EXPECT_EQ(conn->secure->cipher_suite, &vrix_null_cipher_suite);
        }
        // The borrowed curve and config are detached before the connection is destroyed at the end
        // of this block, which comes before the config's own end.
        conn->kex_params.server_ecc_evp_params.negotiated_curve = nullptr;
        conn->config = nullptr;
    }
    config->default_certs_by_type[0] = nullptr;
    config->default_certs_by_type[1] = nullptr;
}

// The first three are ECDHE suites: AES-128-GCM and ChaCha20 with RSA, then ChaCha20 with ECDSA.
// 0xC027 is ECDHE-RSA with AES-128-CBC and SHA-256, which also needs TLS 1.2.
const uint16_t GCM = 0xC02F, CHACHA = 0xCCA8, CHACHA_ECDSA = 0xCCA9, AES128_SHA256 = 0xC027, TLS13 = 0x1301;
// In the boosted case the policy prefers GCM, yet ChaCha wins; the client's first entry, 0xCCA9,
// is ChaCha too but is not in the policy and cannot be chosen. When no policy ChaCha suite is
// offered, normal policy order returns. The two fallback cases both negotiate 33 and differ in the
// client's announced version: 33 with signal 0x5600 is refused, 34 is accepted, so the check looks
// at the announced version.
INSTANTIATE_TEST_SUITE_P(
        Cases, CipherSelection,
        ::testing::Values(
                SelectionCase{ "unknown first entry", { GCM, CHACHA }, false, { 0x0A0A, CHACHA, GCM }, 33, 33, 0, GCM },
                SelectionCase{ "boosted chacha", { GCM, CHACHA }, true, { CHACHA_ECDSA, GCM, CHACHA }, 33, 33, 0,
                               CHACHA },
                SelectionCase{ "boost without chacha offered", { AES128_SHA256, GCM, CHACHA }, true,
                               { CHACHA_ECDSA, GCM, AES128_SHA256 }, 33, 33, 0, AES128_SHA256 },
                SelectionCase{ "tls12 suites never on tls11", { GCM, AES128_SHA256 }, false, { GCM, AES128_SHA256 },
                               32, 32, VRIX_ERR_CIPHER_NOT_SUPPORTED, 0 },
                SelectionCase{ "tls11 picks past tls12 suites", { GCM, AES128_SHA256, 0xC013 }, false,
                               { GCM, AES128_SHA256, 0xC013 }, 32, 32, 0, 0xC013 },
                SelectionCase{ "tls13 suite never on tls12", { TLS13, GCM }, false, { TLS13, GCM }, 33, 33, 0, GCM },
                SelectionCase{ "tls12 suite never on tls13", { GCM, TLS13 }, false, { GCM, TLS13 }, 34, 34, 0, TLS13 },
                SelectionCase{ "fallback signal below server version", { GCM }, false, { GCM, 0x5600 }, 33, 33,
                               VRIX_ERR_FALLBACK_DETECTED, 0 },
                SelectionCase{ "fallback signal at equal versions", { GCM }, false, { GCM, 0x5600 }, 34, 33, 0, GCM },
                SelectionCase{ "renegotiation signal is not a suite", { GCM }, false, { 0x00FF }, 33, 33,
                               VRIX_ERR_CIPHER_NOT_SUPPORTED, 0 }),
        [](const ::testing::TestParamInfo<SelectionCase> &info) {
            // The framework does not accept spaces in test names, so "boosted chacha" runs as
            // boosted_chacha. Case names must stay distinct after this replacement.
            std::string n = info.param.name;
            for (char &ch : n) {
                if (!isalnum((unsigned char) ch)) {
                    ch = '_';
                }
            }
            return n;
        });

TEST_F(CipherSuites, RenegotiationSignalSetsSecureRenegotiationOrFailsInARenegotiation)
{
    Conn conn(VRIX_SERVER);
    uint8_t wire[] = { 0x00, 0xFF };
    conn->client_protocol_version = 34;
    // The list holds nothing but the signal, so the choice fails for want of a suite. The flag
    // checked next shows that the signal is acted on even then.
    EXPECT_VRIX_FAIL(vrix_set_cipher_as_tls_server(conn, wire, 1), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    EXPECT_TRUE(conn->secure_renegotiation);
    conn->handshake.renegotiation = 1;
    // The bytes are the same, but during a renegotiation the signal itself is an error, reported
    // with a different code from the missing suite above.
    EXPECT_VRIX_FAIL(vrix_set_cipher_as_tls_server(conn, wire, 1), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(CipherSuites, ClientChecksTheServersChoice)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = 33;
    uint8_t gcm[] = { 0xC0, 0x2F };
    // This records the first suite, which the refusals below are measured against.
    EXPECT_VRIX_OK(vrix_set_cipher_as_client(conn, gcm));
    EXPECT_EQ(conn->secure->cipher_suite, lookup(0xC0, 0x2F));
    // Not in the default policy: refused, and the suite already recorded is kept.
    uint8_t cbc[] = { 0x00, 0x2F };
    EXPECT_VRIX_FAIL(vrix_set_cipher_as_client(conn, cbc), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    uint8_t scsv[] = { 0x00, 0xFF };
    EXPECT_VRIX_FAIL(vrix_set_cipher_as_client(conn, scsv), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    EXPECT_EQ(conn->secure->cipher_suite, lookup(0xC0, 0x2F));
    // The same bit means forward secrecy in a TLS 1.2 handshake: no retry rule applies there.
    conn->handshake.handshake_type |= HELLO_RETRY_REQUEST;
    // 0xC030 differs from the recorded 0xC02F, so accepting it shows that the retry bit has no
    // effect at version 33.
    uint8_t other[] = { 0xC0, 0x30 };
    EXPECT_VRIX_OK(vrix_set_cipher_as_client(conn, other));
    // Going back to the first suite makes it the recorded one for the retry checks below.
    EXPECT_VRIX_OK(vrix_set_cipher_as_client(conn, gcm));
    // After a HelloRetryRequest the second ServerHello must name the same suite.
    conn->actual_protocol_version = 34;
    // The policy accepted this suite a moment ago, and the next call succeeds at the same version,
    // so the refusal comes from the mismatch with the recorded suite.
    EXPECT_VRIX_FAIL(vrix_set_cipher_as_client(conn, other), VRIX_ERR_CIPHER_NOT_SUPPORTED);
    EXPECT_VRIX_OK(vrix_set_cipher_as_client(conn, gcm));
}

}  // namespace
