/*
 * Checks the signature scheme table and the code that offers, receives and chooses schemes. The
 * first tests compare each record with literal values and the encoded lists with exact bytes. The
 * selection tests then set the suite, version, policy and peer list directly on a connection and
 * look at the scheme stored in its handshake parameters, using fake certificate chains that carry
 * only a key type. The last test needs a real key and has the openssl command generate one. No
 * handshake is run, so each case must set every input it depends on.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_stuffer.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace sigscheme_test {

namespace {

class SignatureSchemes : public TlsTest {};

// The values one scheme record is expected to hold. The numbers are written out rather than taken
// from the library's constants, so a change to a constant is caught as well. A zero version bound
// leaves that side open, and a null curve means that the scheme is not tied to one.
struct Record {
    const vrix_signature_scheme *scheme;
    uint16_t iana;
    const char *name;
    vrix_hash_algorithm hash;
    int alg;
    uint8_t min;
    uint8_t max;
    uint16_t nid;
    const vrix_ecc_named_curve *curve;
};

TEST_F(SignatureSchemes, RecordsMatchTheTable)
{
    const Record records[] = {
        { &vrix_null_sig_scheme, 0x0000, "none", VRIX_HASH_NONE, 0, 0, 0, 0, nullptr },
        { &vrix_rsa_pkcs1_md5_sha1, 0xFFFF, "legacy_rsa_md5_sha1", VRIX_HASH_MD5_SHA1, 1, 0, 33, 114, nullptr },
        { &vrix_rsa_pkcs1_sha1, 0x0201, "rsa_pkcs1_sha1", VRIX_HASH_SHA1, 1, 0, 33, 65, nullptr },
        { &vrix_rsa_pkcs1_sha224, 0x0301, "legacy_rsa_sha224", VRIX_HASH_SHA224, 1, 0, 33, 671, nullptr },
        { &vrix_rsa_pkcs1_sha256, 0x0401, "rsa_pkcs1_sha256", VRIX_HASH_SHA256, 1, 0, 33, 668, nullptr },
        { &vrix_rsa_pkcs1_sha384, 0x0501, "rsa_pkcs1_sha384", VRIX_HASH_SHA384, 1, 0, 33, 669, nullptr },
        { &vrix_rsa_pkcs1_sha512, 0x0601, "rsa_pkcs1_sha512", VRIX_HASH_SHA512, 1, 0, 33, 670, nullptr },
        { &vrix_ecdsa_sha1, 0x0203, "ecdsa_sha1", VRIX_HASH_SHA1, 3, 0, 33, 416, nullptr },
        { &vrix_ecdsa_sha224, 0x0303, "legacy_ecdsa_sha224", VRIX_HASH_SHA224, 3, 0, 33, 793, nullptr },
        { &vrix_ecdsa_sha256, 0x0403, "ecdsa_sha256", VRIX_HASH_SHA256, 3, 0, 0, 794, &vrix_ecc_curve_secp256r1 },
        { &vrix_ecdsa_sha384, 0x0503, "ecdsa_sha384", VRIX_HASH_SHA384, 3, 0, 0, 795, &vrix_ecc_curve_secp384r1 },
        { &vrix_ecdsa_sha512, 0x0603, "ecdsa_sha512", VRIX_HASH_SHA512, 3, 0, 0, 796, &vrix_ecc_curve_secp521r1 },
        { &vrix_rsa_pss_rsae_sha256, 0x0804, "rsa_pss_rsae_sha256", VRIX_HASH_SHA256, 224, 0, 0, 912, nullptr },
        { &vrix_rsa_pss_rsae_sha384, 0x0805, "rsa_pss_rsae_sha384", VRIX_HASH_SHA384, 224, 0, 0, 912, nullptr },
        { &vrix_rsa_pss_rsae_sha512, 0x0806, "rsa_pss_rsae_sha512", VRIX_HASH_SHA512, 224, 0, 0, 912, nullptr },
        { &vrix_rsa_pss_pss_sha256, 0x0809, "rsa_pss_pss_sha256", VRIX_HASH_SHA256, 225, 33, 0, 912, nullptr },
        { &vrix_rsa_pss_pss_sha384, 0x080A, "rsa_pss_pss_sha384", VRIX_HASH_SHA384, 225, 33, 0, 912, nullptr },
        { &vrix_rsa_pss_pss_sha512, 0x080B, "rsa_pss_pss_sha512", VRIX_HASH_SHA512, 225, 33, 0, 912, nullptr },
        { &vrix_mldsa44, 0x0904, "mldsa44", VRIX_HASH_SHAKE256, 226, 34, 0, 994, nullptr },
        { &vrix_mldsa65, 0x0905, "mldsa65", VRIX_HASH_SHAKE256, 226, 34, 0, 995, nullptr },
        { &vrix_mldsa87, 0x0906, "mldsa87", VRIX_HASH_SHAKE256, 226, 34, 0, 996, nullptr },
    };
    // A scheme added to the library needs a row here too: this count is the twenty real schemes
    // plus the null scheme in the first row.
    ASSERT_EQ(std::size(records), 21u);
    for (const Record &r : records) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.scheme->iana_value, r.iana);
        EXPECT_STREQ(r.scheme->name, r.name);
        EXPECT_EQ(r.scheme->hash_alg, r.hash);
        EXPECT_EQ(static_cast<int>(r.scheme->sig_alg), r.alg);
        EXPECT_EQ(r.scheme->minimum_protocol_version, r.min);
        EXPECT_EQ(r.scheme->maximum_protocol_version, r.max);
        EXPECT_EQ(r.scheme->libcrypto_nid, r.nid);
        EXPECT_EQ(r.scheme->signature_curve, r.curve);
    }
    // An ECDSA scheme has two further names, because TLS 1.3 ties it to a curve and earlier
    // versions do not.
    EXPECT_STREQ(vrix_ecdsa_sha384.legacy_name, "legacy_ecdsa_sha384");
    EXPECT_STREQ(vrix_ecdsa_sha384.tls13_name, "ecdsa_secp384r1_sha384");
    // The library's list has no null scheme, so its entry i matches row i + 1. This also fixes the
    // order of that list to the order of the rows.
    for (size_t i = 0; i < VRIX_SIGNATURE_SCHEME_COUNT; i++) {
        EXPECT_EQ(vrix_all_signature_schemes[i], records[i + 1].scheme);
    }
}

// Copies everything from the start of the buffer up to the write cursor, so the stuffer must be
// wiped between messages to see only the latest.
std::vector<uint8_t> written(vrix_stuffer *s)
{
    return std::vector<uint8_t>(s->blob.data, s->blob.data + s->write_cursor);
}

TEST_F(SignatureSchemes, OwnListFollowsThePolicyAndVersion)
{
    Conn client(VRIX_CLIENT);
    // The expected bytes below hold only for a client that starts out at TLS 1.3, so that is
    // checked first.
    ASSERT_EQ(vrix_connection_get_protocol_version(client), VRIX_TLS13);
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithms_supported_list_send(client, &out));
    // A two-byte length comes first: 0x18 is 24 bytes, or 12 schemes of two bytes each. They
    // follow from 0403 to 0601.
    EXPECT_EQ(to_hex(written(&out)), "00180403050306030809080a080b080408050806040105010601");

    // ML-DSA schemes only from TLS 1.3 on; a TLS 1.2 connection drops them but keeps the rest.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "default_pq"));
    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithms_supported_list_send(client, &out));
    // 0x1e is 30 bytes, or 15 schemes, and the three ML-DSA ones lead. Dropping them for TLS 1.2
    // takes off 6 bytes, which gives the 0x18 expected further down.
    EXPECT_EQ(to_hex(written(&out)).substr(0, 16), "001e090409050906");
    client->actual_protocol_version = VRIX_TLS12;
    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithms_supported_list_send(client, &out));
    EXPECT_EQ(to_hex(written(&out)).substr(0, 10), "0018040305");

    // A TLS 1.3 client still offers its TLS 1.2-only schemes; QUIC drops them.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "NVX-CRT-SDK-TLSv1.2-2023"));
    client->actual_protocol_version = VRIX_TLS13;
    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithms_supported_list_send(client, &out));
    // Two length bytes and 16 schemes. With QUIC the length is 0x12, or 9 schemes, so seven have
    // been dropped, the RSA PKCS#1 and SHA-1 ones among them.
    EXPECT_EQ(out.write_cursor, 2u + 2 * 16);
    client->quic_enabled = 1;
    ASSERT_EQ(vrix_stuffer_wipe(&out), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithms_supported_list_send(client, &out));
    EXPECT_EQ(to_hex(written(&out)), "00120809080a080b080408050806040305030603");
    client->quic_enabled = 0;
    ASSERT_EQ(vrix_stuffer_free(&out), 0);
}

TEST_F(SignatureSchemes, PeerListsAreBoundedAndMalformedOnesRefused)
{
    // left is the number of bytes that should remain unread. It shows how far parsing got before a
    // list was accepted or refused.
    struct Case {
        std::vector<uint8_t> bytes;
        int rc;
        int len;
        uint32_t left;
    };
    // Builds a list whose schemes are 0x0400, 0x0401 and so on. length_delta makes the length
    // prefix disagree with the content: list(2, 1) announces 5 bytes but carries 4.
    auto list = [](size_t schemes, uint16_t length_delta = 0) {
        std::vector<uint8_t> b;
        const uint16_t length = static_cast<uint16_t>(schemes * 2 + length_delta);
        b.push_back(length >> 8);
        b.push_back(length & 0xFF);
        for (size_t i = 0; i < schemes; i++) {
            b.push_back(0x04);
            b.push_back(static_cast<uint8_t>(i));
        }
        return b;
    };
    const std::vector<Case> cases = {
        { list(128), 0, 128, 0 },
        { list(129), -1, 7, 258 },
        { list(2), 0, 2, 0 },
        { list(2, 1), -1, 7, 4 },                                  // longer than what follows
        { { 0x00, 0x03, 0x04, 0x03, 0x05, 0xAA }, -1, 7, 4 },  // odd
        { list(0), -1, 7, 0 },                                     // empty
        { { 0x00 }, -1, 7, 1 },
    };
    for (const Case &c : cases) {
        vrix_sig_scheme_list peer = {};
        // A marker from an imagined earlier list: a refused list must leave it at 7 rather than
        // store a partial count.
        peer.len = 7;
        vrix_stuffer in = {};
        // The blob needs writable memory and the case is const, so the bytes are copied; the copy
        // has to outlive the stuffer reading from it.
        std::vector<uint8_t> bytes = c.bytes;
        vrix_blob blob = { bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0 };
        ASSERT_EQ(vrix_stuffer_init_written(&in, &blob), 0);
        vrix_errno = 0;
        EXPECT_EQ(vrix_recv_supported_sig_scheme_list(&in, &peer), c.rc) << bytes.size();
        EXPECT_EQ(peer.len, c.len) << bytes.size();
        EXPECT_EQ(vrix_stuffer_data_available(&in), c.left) << bytes.size();
        if (c.len == 128) {
            // The last of 128 entries is 0x0400 + 127, which shows that the list was stored
            // through to its end.
            EXPECT_EQ(peer.iana_list[127], 0x047F);
        }
        // Only the list of 129 schemes is 260 bytes long (2 + 2 * 129), so the size identifies the
        // case with its own error code.
        if (bytes.size() == 260) {
            EXPECT_EQ(vrix_errno, VRIX_ERR_TOO_MANY_SIGNATURE_SCHEMES);
        } else if (c.rc < 0) {
            EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE) << bytes.size();
        }
    }
}

// A chain-and-key that only says which kind of key its leaf has.
struct FakeChain {
    vrix_cert cert = {};
    vrix_cert_chain chain = {};
    vrix_cert_chain_and_key pair = {};
    FakeChain(int type, int key_nid)
    {
        cert.pkey_type = type;
        cert.info.public_key_nid = key_nid;
        // These pointers lead to members of the same object, so a FakeChain must stay where it was
        // built: a copy would still point into the original.
        chain.head = &cert;
        pair.cert_chain = &chain;
    }
};

// A name that is not in the table gives null, so the names passed in must match the table's
// spelling exactly.
const vrix_cipher_suite *suite_named(const char *name)
{
    for (auto *s : vrix_all_cipher_suites) {
        if (std::strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

// Starts each test with a config that the test fills itself: the two fake chains are ready, but
// neither is installed until the test puts it into default_certs_by_type.
class Selection : public SignatureSchemes {
protected:
    void SetUp() override
    {
        SignatureSchemes::SetUp();
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override
    {
        // The chains belong to the test.
        for (auto &p : config->default_certs_by_type) {
            p = nullptr;
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        SignatureSchemes::TearDown();
    }

    vrix_config *config = nullptr;
    FakeChain ecdsa { VRIX_PKEY_TYPE_ECDSA, 415 };
    FakeChain rsa { VRIX_PKEY_TYPE_RSA, 6 };
};

TEST_F(Selection, ServerPicksByPolicyPeerAndVersion)
{
    config->default_certs_by_type[VRIX_PKEY_TYPE_ECDSA] = &ecdsa.pair;
    config->default_certs_by_type[VRIX_PKEY_TYPE_RSA] = &rsa.pair;
    Conn server(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    // The suite sets which kind of key signs in TLS 1.2. This one asks for ECDSA, so the RSA chain
    // installed above plays no part until the suite changes.
    server->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-ECDSA-AES128-GCM-SHA256"));
    server->actual_protocol_version = VRIX_TLS12;

    // No list from the client: the SHA-1 default when the policy lists it, else the first
    // ECDSA scheme it lists.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(server, "NVX-CRT-SDK-TLSv1.2-2023"));
    EXPECT_VRIX_OK(vrix_signature_algorithm_select(server));
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, &vrix_ecdsa_sha1);
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(server, "default"));
    EXPECT_VRIX_OK(vrix_signature_algorithm_select(server));
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, &vrix_ecdsa_sha256);
    // With a list the first common scheme wins.
    server->handshake_params.peer_sig_scheme_list = { { 0x0603, 0x0503 }, 2 };
    EXPECT_VRIX_OK(vrix_signature_algorithm_select(server));
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, &vrix_ecdsa_sha384);

    // A list with nothing for our key: no scheme at all, and handshake_failure is queued.
    server->handshake_params.peer_sig_scheme_list = { { 0x0401, 0x0804 }, 2 };
    // Cleared so that the null check below shows the failed call stored nothing, rather than
    // finding the scheme from the previous step.
    server->handshake_params.server_cert_sig_scheme = nullptr;
    EXPECT_VRIX_FAIL(vrix_signature_algorithm_select(server), VRIX_ERR_NO_VALID_SIGNATURE_SCHEME);
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, nullptr);
    EXPECT_EQ(server->reader_alert_out, 40);
    server->reader_alert_out = 0;

    // TLS 1.3 never uses PKCS#1 v1.5 or SHA-1, even when both sides list them, and has no
    // default for a client that lists nothing usable or nothing at all.
    server->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("TLS_AES_128_GCM_SHA256"));
    server->actual_protocol_version = VRIX_TLS13;
    // TLS 1.3 suites do not name a key type, so the installed certificates decide. Without the
    // ECDSA chain only RSA schemes can match.
    config->default_certs_by_type[VRIX_PKEY_TYPE_ECDSA] = nullptr;
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(server, "test_all"));
    // Three of the four are ruled out by PKCS#1 v1.5 padding or SHA-1, which leaves 0x0804,
    // although it comes last.
    server->handshake_params.peer_sig_scheme_list = { { 0x0201, 0x0401, 0x0203, 0x0804 }, 4 };
    EXPECT_VRIX_OK(vrix_signature_algorithm_select(server));
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, &vrix_rsa_pss_rsae_sha256);
    // The middle offer, 0x0809, is allowed in TLS 1.3 but needs a key of the RSA-PSS type, and the
    // fake chain holds a plain RSA key.
    for (vrix_sig_scheme_list offer : { vrix_sig_scheme_list { { 0x0201, 0x0401 }, 2 },
                                        vrix_sig_scheme_list { { 0x0809 }, 1 }, vrix_sig_scheme_list {} }) {
        SCOPED_TRACE(offer.len);
        server->handshake_params.peer_sig_scheme_list = offer;
        EXPECT_VRIX_FAIL(vrix_signature_algorithm_select(server), VRIX_ERR_NO_VALID_SIGNATURE_SCHEME);
    }

    // The peer's scheme must be one of ours and valid for the version.
    Conn client(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "test_all"));
    client->actual_protocol_version = VRIX_TLS13;
    // The first four are known schemes that TLS 1.3 does not allow; 0x1234 is in no table at all.
    // Both kinds end in the same error.
    for (uint16_t refused : { 0x0401, 0x0201, 0x0203, 0x0303, 0x1234 }) {
        uint8_t wire[2] = { static_cast<uint8_t>(refused >> 8), static_cast<uint8_t>(refused) };
        vrix_blob blob = { wire, 2, 0, 0 };
        vrix_stuffer in = {};
        ASSERT_EQ(vrix_stuffer_init_written(&in, &blob), 0);
        EXPECT_VRIX_FAIL(vrix_signature_algorithm_recv(client, &in), VRIX_ERR_INVALID_SIGNATURE_SCHEME);
    }
    uint8_t pss[2] = { 0x08, 0x05 };
    vrix_blob blob = { pss, 2, 0, 0 };
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_init_written(&in, &blob), 0);
    EXPECT_VRIX_OK(vrix_signature_algorithm_recv(client, &in));
    EXPECT_EQ(client->handshake_params.server_cert_sig_scheme, &vrix_rsa_pss_rsae_sha384);
    // The call before this one consumed both bytes, so a second read finds the stuffer empty and
    // reports a malformed message.
    EXPECT_VRIX_FAIL(vrix_signature_algorithm_recv(client, &in), VRIX_ERR_BAD_MESSAGE);
    EXPECT_FALSE(vrix_signature_scheme_is_valid_for_recv(client, &vrix_rsa_pkcs1_sha256));
    EXPECT_FALSE(vrix_signature_scheme_is_valid_for_recv(nullptr, &vrix_rsa_pkcs1_sha256));

    // TLS 1.0: MD5+SHA-1 for RSA, read from nowhere.
    client->actual_protocol_version = VRIX_TLS10;
    client->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-RSA-AES128-SHA"));
    // Before TLS 1.2 the message carries no scheme. An empty stuffer proves that nothing is read
    // and that the suite's key type alone sets the result.
    vrix_stuffer empty = {};
    EXPECT_VRIX_OK(vrix_signature_algorithm_recv(client, &empty));
    EXPECT_EQ(client->handshake_params.server_cert_sig_scheme, &vrix_rsa_pkcs1_md5_sha1);
    client->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-ECDSA-AES128-SHA"));
    EXPECT_VRIX_OK(vrix_signature_algorithm_recv(client, &empty));
    EXPECT_EQ(client->handshake_params.server_cert_sig_scheme, &vrix_ecdsa_sha1);
    client->secure->cipher_suite = &vrix_null_cipher_suite;
}

TEST_F(Selection, RsaKeyExchangeAndMissingCertificates)
{
    Conn server(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS12;
    // With RSA key exchange the server signs nothing, so the null scheme is chosen and the lack of
    // a certificate does not matter.
    server->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("AES128-GCM-SHA256"));
    EXPECT_VRIX_OK(vrix_signature_algorithm_select(server));
    EXPECT_EQ(server->handshake_params.server_cert_sig_scheme, &vrix_null_sig_scheme);
    // For such a suite a scheme that is already set contradicts the state of the handshake, so the
    // call fails instead of overwriting it.
    server->handshake_params.server_cert_sig_scheme = &vrix_rsa_pkcs1_sha256;
    EXPECT_VRIX_FAIL(vrix_signature_algorithm_select(server), VRIX_ERR_SAFETY);

    // No certificate of any usable kind.
    server->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-RSA-AES128-GCM-SHA256"));
    EXPECT_VRIX_FAIL(vrix_signature_algorithm_select(server), VRIX_ERR_NO_VALID_SIGNATURE_SCHEME);
    server->secure->cipher_suite = &vrix_null_cipher_suite;
}

TEST_F(SignatureSchemes, KeyParametersMatchTheScheme)
{
    const OmbrelTest::TempFolder temp_dir("vrix-p384-");
    const std::string dir = temp_dir.string();
    // A real P-384 key is needed because the check compares the curve of the key itself, which the
    // fake chains do not carry.
    run_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -outform DER -out " + dir + "/k.der");
    std::ifstream f(dir + "/k.der", std::ios::binary);
    std::vector<uint8_t> der((std::istreambuf_iterator<char>(f)), {});
    run_command("rm -rf " + dir);
    vrix_blob blob = { der.data(), static_cast<uint32_t>(der.size()), 0, 0 };
    vrix_pkey key = {};
    ASSERT_EQ(vrix_asn1der_to_private_key(&key, &blob, VRIX_PKEY_TYPE_ECDSA), 0);

    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS13;
    // In TLS 1.3 the scheme fixes the curve. SHA-256 goes with P-256, so this key is refused,
    // while the SHA-384 scheme names P-384 and fits.
    EXPECT_VRIX_FAIL(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha256),
                     VRIX_ERR_ECDSA_UNSUPPORTED_CURVE);
    EXPECT_VRIX_OK(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha384));
    // The SHA-1 scheme has no curve in its record, so in TLS 1.3 there is nothing to compare with
    // and the call fails with a null error.
    EXPECT_VRIX_FAIL(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha1), VRIX_ERR_NULL);
    conn->actual_protocol_version = VRIX_TLS12;
    // The same key and scheme as in the first check now pass, because TLS 1.2 lets any hash be
    // used with any curve.
    EXPECT_VRIX_OK(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha256));
    // Up to TLS 1.2 the policy's curves decide.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(conn, "NVX-CRT-SDK-TLSv1.2-2025"));
    EXPECT_VRIX_OK(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha256));
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(conn, "LB-TLS-1-2-GCM-2016-08"));
    EXPECT_VRIX_OK(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha256));
    // Copies the policy chosen just above and narrows only its curve list to P-256, so the refusal
    // that follows can come from nothing but the missing P-384.
    vrix_security_policy p256_only = *conn->security_policy_override;
    static const vrix_ecc_named_curve *const p256[] = { &vrix_ecc_curve_secp256r1 };
    static const vrix_ecc_preferences p256_prefs = { 1, p256 };
    p256_only.ecc_preferences = &p256_prefs;
    conn->security_policy_override = &p256_only;
    EXPECT_VRIX_FAIL(vrix_signature_scheme_params_match(conn, &key, &vrix_ecdsa_sha256),
                     VRIX_ERR_ECDSA_UNSUPPORTED_CURVE);
    // conn was declared before p256_only and so outlives it; the pointer is cleared before the
    // local policy goes away.
    conn->security_policy_override = nullptr;
    EXPECT_VRIX_FAIL(vrix_signature_scheme_params_match(conn, nullptr, &vrix_ecdsa_sha256), VRIX_ERR_NULL);
    EXPECT_EQ(vrix_pkey_free(&key), 0);
}

}  // namespace

}  // namespace sigscheme_test
