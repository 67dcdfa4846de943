// Complete handshakes of our client with our server over a socket pair, then application data
// both ways.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"
#include "TempFolder.h"

namespace {

// A file that cannot be opened gives an empty string and no error, so a missing certificate shows
// up later, when its text is loaded.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Self-signed certificates for "localhost", made once per run.
struct Certs {
    OmbrelTest::TempFolder folder{"vrix-hs-"};  // removed with all it holds when the object goes
    std::string dir;
    // Makes three server certificates and one client certificate by running the openssl command
    // line. The base names "rsa", "ec", "p384" and "client" are the ones that pem() and load()
    // take.
    Certs()
    {
        dir = folder.string();
        // Goes at the end of each command, where the redirect hides openssl's progress output. The
        // DNS name has to match the one the client sets in make_pair, or the host check would
        // fail.
        const std::string san = " -addext subjectAltName=DNS:localhost -days 30 2>/dev/null";
        run_command("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem"
                    " -subj /CN=localhost" + san);
        run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
                    " -keyout ec.key -out ec.pem -subj /CN=localhost" + san);
        run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -nodes"
                    " -keyout p384.key -out p384.pem -subj /CN=localhost" + san);
        run_command("cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384 -nodes"
                    " -keyout client.key -out client.pem -subj /CN=client" + san);
    }
    // These certificates are self-signed, so the same text serves as the peer's trust anchor.
    std::string pem(const std::string &name) const { return slurp(dir + "/" + name + ".pem"); }
    // The caller owns the returned chain. A load failure is recorded without stopping, so the
    // chain is still returned and can be freed in the normal way.
    vrix_cert_chain_and_key *load(const std::string &name) const
    {
        vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
        std::string key = slurp(dir + "/" + name + ".key");
        EXPECT_EQ(vrix_cert_chain_and_key_load_pem(c, pem(name).c_str(), key.c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        return c;
    }
};
// Passed to the fixture base as a template argument, which binds the variable itself and not its
// value at that moment. It must be set before chain() or make_pair() runs.
Certs *g_certs = nullptr;

// One row of the table: what to configure on both ends, and what the finished handshake must
// report.
struct Case {
    const char *name;
    const char *client_policy;
    const char *server_policy;
    // Base name of the server's key and certificate. The client trusts this same certificate.
    const char *cert;
    bool client_auth;
    int version;
    const char *cipher_prefix;  // null: not checked
    const char *group;   // null: not checked
    // Compared only for TLS 1.3 rows, since TLS 1.2 has no hello retry.
    bool retry;
};

// GoogleTest finds this by argument lookup and prints the row's name. Otherwise it would dump the
// struct's raw bytes, pointers included.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Handshake : public TlsTestWithCerts<Certs, g_certs>, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        TlsTestWithCerts::SetUp();
        // Non-blocking because one thread drives both ends. A blocking read on one side would wait
        // for data that only this same thread could produce.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    }
    // Connections go first, then the configs they were given, then the chains those configs refer
    // to. The null checks cover a make_pair that stopped partway.
    void TearDown() override
    {
        for (vrix_connection *c : { client, server }) {
            if (c != nullptr) {
                EXPECT_EQ(vrix_connection_free(c), 0);
            }
        }
        for (vrix_config *c : { client_config, server_config }) {
            if (c != nullptr) {
                EXPECT_EQ(vrix_config_free(c), 0);
            }
        }
        for (vrix_cert_chain_and_key *c : chains) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(c), 0);
        }
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Records the chain for TearDown, so callers use the pointer without freeing it.
    vrix_cert_chain_and_key *chain(const char *name)
    {
        chains.push_back(g_certs->load(name));
        return chains.back();
    }

    // Builds both ends from one row, up to the point just before negotiation. Each config is
    // filled in before a connection takes it.
    void make_pair(const Case &c)
    {
        server_config = vrix_config_new_minimal();
        ASSERT_NE(server_config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(server_config, c.server_policy), 0) << c.server_policy;
        ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(server_config, chain(c.cert)), 0)
            << vrix_strerror_name(vrix_errno);
        client_config = vrix_config_new_minimal();
        ASSERT_NE(client_config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(client_config, c.client_policy), 0) << c.client_policy;
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(client_config, g_certs->pem(c.cert).c_str()), 0)
            << vrix_strerror_name(vrix_errno);
        // The server insists on a certificate and trusts the client's self-signed one. The client
        // is only set to optional, which lets it answer a request for its certificate when the
        // server sends one.
        if (c.client_auth) {
            ASSERT_EQ(vrix_config_set_client_auth_type(server_config, VRIX_CERT_AUTH_REQUIRED), 0);
            ASSERT_EQ(vrix_config_add_pem_to_trust_store(server_config, g_certs->pem("client").c_str()), 0);
            ASSERT_EQ(vrix_config_set_client_auth_type(client_config, VRIX_CERT_AUTH_OPTIONAL), 0);
            ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(client_config, chain("client")), 0)
                << vrix_strerror_name(vrix_errno);
        }
        server = vrix_connection_new(VRIX_SERVER);
        client = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(server, server_config), 0);
        ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
        for (vrix_connection *conn : { client, server }) {
            ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
        ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
        // Matches the DNS name in the certificates' subjectAltName.
        ASSERT_EQ(vrix_set_server_name(client, "localhost"), 0);
    }

    // The leading :: is needed because this member hides the free function of the same name. When
    // failed is given, it receives the end that reported the error.
    int negotiate_pair(vrix_connection **failed = nullptr) { return ::negotiate_pair(client, server, failed); }
    void exchange(vrix_connection *from, vrix_connection *to, const std::string &text)
    {
        ::exchange(from, to, text, true);
    }

    int fds[2] = { -1, -1 };
    vrix_config *client_config = nullptr;
    vrix_config *server_config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    std::vector<vrix_cert_chain_and_key *> chains;
};

TEST_P(Handshake, CompletesAndCarriesData)
{
    const Case &c = GetParam();
    make_pair(c);
    vrix_connection *failed = nullptr;
    int err = negotiate_pair(&failed);
    ASSERT_EQ(err, 0) << vrix_strerror_name(err) << " at the " << (failed == client ? "client" : "server") << ": "
                      << vrix_strerror_debug(err, nullptr);
    for (vrix_connection *conn : { client, server }) {
        EXPECT_EQ(vrix_connection_get_actual_protocol_version(conn), c.version);
        if (c.cipher_prefix != nullptr) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. "AES" therefore rejects "ECDHE-RSA-AES128-GCM-SHA256", which contains it
            // further on.
            EXPECT_EQ(std::string(vrix_connection_get_cipher(conn)).rfind(c.cipher_prefix, 0), 0u)
                << vrix_connection_get_cipher(conn);
        }
        if (c.group != nullptr) {
            const char *group = vrix_connection_get_kem_group_name(conn);
            // A handshake without a KEM group reports null or "NONE" here. The name then comes
            // from the plain curve, so one table column covers both "X25519MLKEM768" and
            // "secp256r1".
            if (group == nullptr || strcmp(group, "NONE") == 0) {
                group = vrix_connection_get_curve(conn);
            }
            EXPECT_STREQ(group, c.group);
        }
        // Checked on both ends and for both values, so a row without client authentication also
        // proves that the flag stays clear.
        EXPECT_EQ(vrix_handshake_type_check_flag(conn, CLIENT_AUTH), c.client_auth);
        if (c.version >= VRIX_TLS13) {
            EXPECT_EQ(vrix_is_hello_retry_handshake(conn), c.retry);
        }
    }
    if (c.client_auth) {
        // Only the server receives a client chain, so only that end is asked for it.
        uint8_t *der = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(vrix_connection_get_client_cert_chain(server, &der, &len), 0) << vrix_strerror_name(vrix_errno);
        EXPECT_GT(len, 0u);
    }
    exchange(client, server, "hello from the client");
    // A TLS record carries at most 16384 bytes of plaintext, so 20000 bytes need at least two
    // records and the 70000 below at least five. This covers splitting and reassembly in both
    // directions.
    exchange(server, client, std::string(20000, 's'));
    exchange(client, server, std::string(70000, 'c'));
}

// In the two retry rows the server settles on secp384r1, a group the client supports but sent no
// key share for, so the server has to ask for a second hello.
const Case kCases[] = {
    // name, client policy, server policy, certificate, client auth, version, cipher, group, retry
    { "tls12_ecdhe_rsa", "test_all_tls12", "20170210", "rsa", false, VRIX_TLS12, "ECDHE-RSA-", nullptr, false },
    { "tls12_ecdhe_ecdsa", "test_all_tls12", "test_all_ecdsa", "ec", false, VRIX_TLS12, "ECDHE-ECDSA-", nullptr, false },
    { "tls12_rsa_kex", "test_all_rsa_kex", "test_all_rsa_kex", "rsa", false, VRIX_TLS12, "AES", nullptr, false },
    { "tls12_client_auth", "test_all_tls12", "20170210", "rsa", true, VRIX_TLS12, "ECDHE-RSA-", nullptr, false },
    { "tls13_default", "default_tls13", "default_tls13", "ec", false, VRIX_TLS13, "TLS_", nullptr, false },
    { "tls13_rsa", "default_tls13", "default_tls13", "rsa", false, VRIX_TLS13, nullptr, nullptr, false },
    { "tls13_client_auth", "default_tls13", "default_tls13", "ec", true, VRIX_TLS13, nullptr, nullptr, false },
    { "tls13_x25519", "test_all", "default_tls13", "ec", false, VRIX_TLS13, nullptr, "x25519", false },
    { "tls13_p256", "20230317", "20230317", "rsa", false, VRIX_TLS13, nullptr, "secp256r1", false },
    { "tls13_hybrid_mlkem", "default_pq", "default_pq", "ec", false, VRIX_TLS13, nullptr, "X25519MLKEM768", false },
    { "tls13_retry", "default_tls13", "20251013", "p384", false, VRIX_TLS13, nullptr, "secp384r1", true },
    { "tls13_retry_client_auth", "default_tls13", "20251013", "p384", true, VRIX_TLS13, nullptr, "secp384r1", true },
};

// Row names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, Handshake, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
