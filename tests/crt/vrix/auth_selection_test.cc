/*
 * Checks which certificate types, signature schemes and cipher suites may be combined, and which
 * chain a server then picks. The fixture loads four self-signed chains afresh for each test, and a
 * Peer points the per-type default slots of its configuration at some of them without owning them.
 * Tests write the version, suite and scheme straight into the connection and call the checks
 * directly, so no handshake runs. Peers are locals of the test body, so they are gone before
 * TearDown frees the chains.
 */
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_auth_selection.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_signature_scheme.h"

namespace {

// Self-signed chains of every key type the selection tells apart. openssl makes the PEM text
// once; each test loads its own chains, so each test frees what it allocated.
struct Pems {
    // Certificate PEM first, key PEM second, in the order of kinds below; Chains finds them by
    // index.
    std::vector<std::pair<std::string, std::string>> chain_and_key;
    Pems()
    {
        std::string dir = run_command("mktemp -d");
        // mktemp ends its output with a newline, which would cut the shell commands below in two.
        // For "/tmp/ab\n" the last other character is at index 6, so erasing starts at 7.
        dir.erase(dir.find_last_not_of("\n") + 1);
        const char *kinds[][2] = { { "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048" },
                                   { "pss", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048" },
                                   { "p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256" },
                                   { "p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384" } };
        for (auto &k : kinds) {
            std::string name = k[0];
            // The key comes first because req signs the certificate with it. The && links stop at
            // the first failure, so a missing key shows up later as empty PEM text that fails to
            // load.
            run_command("cd " + dir + " && openssl genpkey " + k[1] + " -out " + name +
                        ".key 2>/dev/null && openssl req -x509 -new -key " + name + ".key -subj /CN=" + name +
                        " -days 2 -out " + name + ".pem 2>/dev/null");
            chain_and_key.emplace_back(run_command("cat " + dir + "/" + name + ".pem"),
                                       run_command("cat " + dir + "/" + name + ".key"));
        }
        // The PEM text is already in memory, so the files are no longer needed.
        run_command("rm -rf " + dir);
    }
};

// Owns the four chains of one test. A Peer only borrows them, so it must be destroyed first.
struct Chains {
    vrix_cert_chain_and_key *rsa = nullptr, *pss = nullptr, *p256 = nullptr, *p384 = nullptr;
    Chains()
    {
        // Built when the first Chains is constructed and kept for the whole process, so key
        // generation is paid for once and later tests only parse.
        static Pems pems;
        // Must follow the order of kinds in Pems: index 2 loads the P-256 text into p256.
        // Reordering one list alone would put a key under the wrong name.
        vrix_cert_chain_and_key **slots[] = { &rsa, &pss, &p256, &p384 };
        for (size_t i = 0; i < 4; i++) {
            vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
            // EXPECT and not ASSERT, since a fatal assertion returns from its function and does
            // not compile in a constructor.
            EXPECT_NE(c, nullptr);
            EXPECT_VRIX_OK(vrix_cert_chain_and_key_load_pem(c, pems.chain_and_key[i].first.c_str(),
                                                            pems.chain_and_key[i].second.c_str()));
            *slots[i] = c;
        }
    }
    ~Chains()
    {
        for (auto *c : { rsa, pss, p256, p384 }) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(c), 0);
        }
    }
};

class AuthSelection : public TlsTest {
protected:
    // A pointer and not a plain member, because members are built before SetUp runs and the chains
    // must be loaded after TlsTest::SetUp.
    Chains *chains = nullptr;
    void SetUp() override
    {
        TlsTest::SetUp();
        chains = new Chains();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the chains go before the base fixture is torn down.
        delete chains;
        TlsTest::TearDown();
    }
};

vrix_cipher_suite *suite(uint8_t a, uint8_t b)
{
    const uint8_t iana[2] = { a, b };
    // Starts as null because a failed EXPECT does not stop the function, and a lookup that stores
    // nothing must still give a defined result.
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(iana, 2, &s), 0);
    return s;
}

// A connection over a configuration holding the given chains, one per key type.
struct Peer {
    // Declared before conn so that it is destroyed after it: the connection never outlives the
    // configuration set on it.
    Config config;
    Conn conn;
    Peer(vrix_mode mode, std::initializer_list<vrix_cert_chain_and_key *> certs, uint8_t version) : conn(mode)
    {
        for (auto *c : certs) {
            // The slot is chosen by key type, so of two certificates with the same type the later
            // one would win.
            config->default_certs_by_type[vrix_cert_chain_and_key_get_pkey_type(c)] = c;
        }
        EXPECT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = version;
    }
    // Runs before conn and config are destroyed, and clears their pointers to the chains so that
    // neither can reach memory that Chains owns and frees.
    ~Peer()
    {
        conn->handshake_params.our_chain_and_key = nullptr;
        for (auto &slot : config->default_certs_by_type) {
            slot = nullptr;
        }
    }
};

// Below TLS 1.3 the suite dictates the certificate type. A TLS 1.3 suite does not, so it passes
// even with no certificate at all.
TEST_F(AuthSelection, SuitesNeedACertificateOfTheirMethod)
{
    vrix_cipher_suite *tls13 = suite(0x13, 0x01), *ecdhe_ecdsa = suite(0xC0, 0x2B), *ecdhe_rsa = suite(0xC0, 0x2F),
                      *rsa_kex = suite(0x00, 0x9C);
    struct Case {
        const char *what;
        std::vector<vrix_cert_chain_and_key *> certs;
        // The expected verdict for each suite. RSA-PSS counts as RSA here, so even RSA key
        // exchange passes; that pair is refused only by the scheme check in the next test.
        bool tls13, ecdhe_ecdsa, ecdhe_rsa, rsa_kex;
    } cases[] = {
        { "ECDSA only", { chains->p256 }, true, true, false, false },
        { "RSA only", { chains->rsa }, true, false, true, true },
        { "RSA-PSS only", { chains->pss }, true, false, true, true },
        { "nothing", {}, true, false, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Peer s(VRIX_SERVER, {}, VRIX_TLS12);
        for (auto *cert : c.certs) {
            // Filled after Peer has set the configuration on the connection, so the check has to
            // see slots changed since then.
            s.config->default_certs_by_type[vrix_cert_chain_and_key_get_pkey_type(cert)] = cert;
        }
        // The connection stays at VRIX_TLS12 for all four suites, so the differing verdicts come
        // from the suite and not from the version.
        for (auto [st, ok] : { std::pair { tls13, c.tls13 }, std::pair { ecdhe_ecdsa, c.ecdhe_ecdsa },
                               std::pair { ecdhe_rsa, c.ecdhe_rsa }, std::pair { rsa_kex, c.rsa_kex } }) {
            if (ok) {
                EXPECT_VRIX_OK(vrix_is_cipher_suite_valid_for_auth(s.conn, st)) << st->iana_name;
            } else {
                EXPECT_VRIX_FAIL(vrix_is_cipher_suite_valid_for_auth(s.conn, st), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
            }
        }
    }
    Peer s(VRIX_SERVER, {}, VRIX_TLS12);
    EXPECT_VRIX_FAIL(vrix_is_cipher_suite_valid_for_auth(s.conn, nullptr), VRIX_ERR_NULL);

    vrix_authentication_method method;
    struct {
        int type;
        int result;
        // Compared only when result is 0; the failing rows carry a filler value.
        vrix_authentication_method method;
    } methods[] = { { VRIX_PKEY_TYPE_RSA, 0, VRIX_AUTHENTICATION_RSA },
                    { VRIX_PKEY_TYPE_RSA_PSS, 0, VRIX_AUTHENTICATION_RSA },
                    { VRIX_PKEY_TYPE_ECDSA, 0, VRIX_AUTHENTICATION_ECDSA },
                    { VRIX_PKEY_TYPE_MLDSA, -1, VRIX_AUTHENTICATION_RSA },
                    { VRIX_PKEY_TYPE_UNKNOWN, -1, VRIX_AUTHENTICATION_RSA } };
    for (auto &m : methods) {
        // Cleared for each row, or the error left by the VRIX_PKEY_TYPE_MLDSA row would satisfy
        // the check for VRIX_PKEY_TYPE_UNKNOWN after it.
        vrix_errno = 0;
        EXPECT_EQ(vrix_get_auth_method_for_cert_type(m.type, &method), m.result) << m.type;
        if (m.result == 0) {
            EXPECT_EQ(method, m.method);
        } else {
            EXPECT_EQ(vrix_errno, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
        }
    }
}

TEST_F(AuthSelection, SchemesMustFitTheCertificateAndTheSuite)
{
    vrix_cipher_suite *tls13 = suite(0x13, 0x01), *ecdhe_ecdsa = suite(0xC0, 0x2B), *ecdhe_rsa = suite(0xC0, 0x2F),
                      *rsa_kex = suite(0x00, 0x9C);
    struct Case {
        const char *what;
        vrix_mode mode;
        vrix_cert_chain_and_key *cert;
        uint8_t version;
        vrix_cipher_suite *suite;
        const vrix_signature_scheme *scheme;
        // 0 means accepted. VRIX_ERR_NULL means no chain of the scheme's key type is loaded,
        // VRIX_ERR_SAFETY that one is loaded but does not fit the suite, curve or use. The mode
        // matters too: P-256 with ecdhe_rsa and vrix_ecdsa_sha256 fails on a server and passes on
        // a client.
        int error;
    } cases[] = {
        // A P-384 key signs ecdsa_secp256r1_sha256 only below TLS 1.3, where the scheme names no curve.
        { "P-384 at 1.3, P-256 scheme", VRIX_SERVER, chains->p384, VRIX_TLS13, tls13, &vrix_ecdsa_sha256, VRIX_ERR_SAFETY },
        { "P-384 at 1.3, P-384 scheme", VRIX_SERVER, chains->p384, VRIX_TLS13, tls13, &vrix_ecdsa_sha384, 0 },
        { "P-384 at 1.2, P-256 scheme", VRIX_SERVER, chains->p384, VRIX_TLS12, ecdhe_ecdsa, &vrix_ecdsa_sha256, 0 },
        // RSA-PSS keys cannot decrypt, so they never serve RSA key exchange.
        { "PSS key, RSA key exchange", VRIX_SERVER, chains->pss, VRIX_TLS12, rsa_kex, &vrix_rsa_pss_pss_sha256, VRIX_ERR_SAFETY },
        { "PSS key, ECDHE-RSA", VRIX_SERVER, chains->pss, VRIX_TLS12, ecdhe_rsa, &vrix_rsa_pss_pss_sha256, 0 },
        // The scheme's key must match the suite's method.
        { "ECDSA scheme, RSA suite", VRIX_SERVER, chains->p256, VRIX_TLS12, ecdhe_rsa, &vrix_ecdsa_sha256, VRIX_ERR_SAFETY },
        { "no key for the scheme", VRIX_SERVER, chains->p256, VRIX_TLS12, ecdhe_rsa, &vrix_rsa_pkcs1_sha256, VRIX_ERR_NULL },
        { "RSA scheme, RSA suite", VRIX_SERVER, chains->rsa, VRIX_TLS12, ecdhe_rsa, &vrix_rsa_pkcs1_sha256, 0 },
        { "RSA-PSS-RSAE on an RSA key", VRIX_SERVER, chains->rsa, VRIX_TLS13, tls13, &vrix_rsa_pss_rsae_sha256, 0 },
        // A client only needs a certificate for the scheme.
        { "client, any suite", VRIX_CLIENT, chains->p256, VRIX_TLS12, ecdhe_rsa, &vrix_ecdsa_sha256, 0 },
        { "client without the key", VRIX_CLIENT, chains->p256, VRIX_TLS12, ecdhe_rsa, &vrix_rsa_pkcs1_sha256, VRIX_ERR_NULL },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Peer with a single chain, so no other certificate can make a case pass.
        Peer s(c.mode, { c.cert }, c.version);
        s.conn->secure->cipher_suite = c.suite;
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_is_sig_scheme_valid_for_auth(s.conn, c.scheme));
        } else {
            EXPECT_VRIX_FAIL(vrix_is_sig_scheme_valid_for_auth(s.conn, c.scheme), c.error);
        }
    }

    // With both RSA and ECDSA, an ECDSA scheme on an RSA suite is refused for the mismatch.
    Peer both(VRIX_SERVER, { chains->rsa, chains->p256 }, VRIX_TLS12);
    // The RSA chain would serve this suite, so the refusal shows that the check judges the scheme
    // it is given and does not fall back to another chain.
    both.conn->secure->cipher_suite = ecdhe_rsa;
    EXPECT_VRIX_FAIL(vrix_is_sig_scheme_valid_for_auth(both.conn, &vrix_ecdsa_sha256), VRIX_ERR_SAFETY);
}

// The client holds no certificate here: the type passed in stands for the server's, and only the
// suite decides.
TEST_F(AuthSelection, ClientChecksTheServersCertificateType)
{
    Peer s(VRIX_CLIENT, {}, VRIX_TLS12);
    s.conn->secure->cipher_suite = suite(0xC0, 0x2F);  // ECDHE-RSA
    EXPECT_VRIX_FAIL(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_ECDSA), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    EXPECT_VRIX_OK(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_RSA));
    EXPECT_VRIX_OK(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_RSA_PSS));
    EXPECT_VRIX_FAIL(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_MLDSA), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    // Only the suite changes, and ECDSA turns from refused to accepted. VRIX_PKEY_TYPE_MLDSA
    // passes as well, although it maps to no authentication method.
    s.conn->secure->cipher_suite = suite(0x13, 0x02);
    EXPECT_VRIX_OK(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_ECDSA));
    EXPECT_VRIX_OK(vrix_is_cert_type_valid_for_auth(s.conn, VRIX_PKEY_TYPE_MLDSA));
}

TEST_F(AuthSelection, ServerPicksTheChainForItsScheme)
{
    Peer s(VRIX_SERVER, { chains->p256, chains->rsa }, VRIX_TLS12);
    vrix_cert_chain_and_key *chosen = nullptr;
    // No scheme at all is an error, unlike vrix_null_sig_scheme below, which is a real choice
    // meaning no signature.
    s.conn->handshake_params.server_cert_sig_scheme = nullptr;
    EXPECT_VRIX_FAIL(vrix_select_certs_for_server_auth(s.conn, &chosen), VRIX_ERR_NULL);

    // RSA key exchange signs nothing but decrypts with the RSA key.
    s.conn->handshake_params.server_cert_sig_scheme = &vrix_null_sig_scheme;
    EXPECT_VRIX_OK(vrix_select_certs_for_server_auth(s.conn, &chosen));
    EXPECT_EQ(chosen, chains->rsa);
    // The choice is both returned and recorded on the connection, which is why ~Peer resets this
    // field.
    EXPECT_EQ(s.conn->handshake_params.our_chain_and_key, chains->rsa);

    // Same connection again: chosen must move from the RSA chain to the P-256 one, so a stale
    // result would be noticed.
    s.conn->handshake_params.server_cert_sig_scheme = &vrix_ecdsa_sha256;
    EXPECT_VRIX_OK(vrix_select_certs_for_server_auth(s.conn, &chosen));
    EXPECT_EQ(chosen, chains->p256);

    // With the RSA slot empty, RSA key exchange has no key to decrypt with, and the ECDSA chain
    // must not be offered in its place.
    Peer ecdsa_only(VRIX_SERVER, { chains->p384 }, VRIX_TLS12);
    ecdsa_only.conn->handshake_params.server_cert_sig_scheme = &vrix_null_sig_scheme;
    EXPECT_VRIX_FAIL(vrix_select_certs_for_server_auth(ecdsa_only.conn, &chosen), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
}

}  // namespace
