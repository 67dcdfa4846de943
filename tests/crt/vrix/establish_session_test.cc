/*
 * Feeds a server connection ClientHello messages, from the library's own client or built byte by
 * byte, and checks what it has settled by the time it reaches ServerHello: version, cipher suite,
 * certificate chain and alerts. Both ends sit on one nonblocking socket pair in a single thread,
 * so a test first puts a hello into fds[0] and then drives the server on fds[1]. The chains loaded
 * in SetUp are known by their index in that order, which the expected results rely on. A few tests
 * skip the handshake and call name matching, wildcard building and curve checks directly.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client_hello_support.h"
#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_security_policy.h"
#include "TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Self-signed server certificates made by the openssl command.
struct Certs {
    OmbrelTest::TempFolder folder{"vrix-sni-"};  // removed with all it holds when the object goes
    std::string dir;
    Certs()
    {
        dir = folder.string();
        make("default", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "DNS:default.test");
        make("wildcard", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "DNS:*.example.com");
        make("apex", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "DNS:example.org");
        make("rsa_exact", "-newkey rsa:2048", "DNS:rsa.example.net");
        make("rsa_default", "-newkey rsa:2048", "DNS:rsa.default.test");
    }
    void make(const std::string &name, const std::string &key, const std::string &san)
    {
        run_command("cd " + dir + " && openssl req -x509 " + key + " -nodes -keyout " + name + ".key -out " + name
                    + ".pem -days 30 -subj /CN=" + name + " -addext subjectAltName=" + san + " 2>/dev/null");
    }
    // Returns a chain the caller must free. A failed load is recorded as a test failure but the
    // object is still returned, so a non-null result does not mean success.
    vrix_cert_chain_and_key *load(const std::string &name) const
    {
        vrix_cert_chain_and_key *c = vrix_cert_chain_and_key_new();
        std::string chain = slurp(dir + "/" + name + ".pem");
        std::string key = slurp(dir + "/" + name + ".key");
        EXPECT_EQ(vrix_cert_chain_and_key_load_pem(c, chain.c_str(), key.c_str()), 0) << vrix_strerror_name(vrix_errno);
        return c;
    }
};
Certs *g_certs = nullptr;

class EstablishSession : public TlsTestWithCerts<Certs, g_certs> {
protected:
    void SetUp() override
    {
        TlsTestWithCerts::SetUp();
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(config, "20170210"), 0);
        client_config = vrix_config_new_minimal();
        ASSERT_NE(client_config, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(client_config, "20170210"), 0);
        // The order is part of the tests: index 0 is the fallback for ECDSA, and rsa_exact at 3
        // comes before rsa_default at 4, so 3 is the fallback for RSA. Moving a name shifts the
        // indexes the tests expect.
        for (const char *name : { "default", "wildcard", "apex", "rsa_exact", "rsa_default" }) {
            vrix_cert_chain_and_key *c = g_certs->load(name);
            ASSERT_EQ(vrix_config_add_cert_chain_and_key_to_store(config, c), 0) << vrix_strerror_name(vrix_errno);
            chains.push_back(c);
        }
        // Nonblocking ends let either side return with a blocked status when it has nothing to
        // read; with both on one thread, a blocking read would hang the test.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(server, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
    }
    void TearDown() override
    {
        // Connections go before the configs they use, and the server config before the chains
        // added to its store, which the fixture still owns and frees itself.
        EXPECT_EQ(vrix_connection_free(server), 0);
        if (client != nullptr) {
            EXPECT_EQ(vrix_connection_free(client), 0);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_config_free(client_config), 0);
        for (vrix_cert_chain_and_key *c : chains) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(c), 0);
        }
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Our client sends its ClientHello into the pair.
    void client_hello(const char *server_name)
    {
        client = vrix_connection_new(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(client, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
        if (server_name != nullptr) {
            ASSERT_EQ(vrix_set_server_name(client, server_name), 0);
        }
        vrix_blocked_status blocked;
        // The client has written its hello and finds no reply to read, so -1 with
        // VRIX_ERR_IO_BLOCKED is the good outcome here. A failed ASSERT leaves just this helper,
        // not the calling test.
        ASSERT_EQ(vrix_negotiate(client, &blocked), -1);
        ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
    }
    // Raw bytes from the client's end.
    void send_raw(const Bytes &message)
    {
        // A TLS record header: type 22 for handshake, version bytes 3 and 1, then the length with
        // its high byte first, so a 300-byte message gives 0x01 and 0x2C. The message must bring
        // its own handshake header, as none is added here.
        Bytes record = { 22, 3, 1, uint8_t(message.size() >> 8), uint8_t(message.size()) };
        record.insert(record.end(), message.begin(), message.end());
        ASSERT_EQ(write(fds[0], record.data(), record.size()), ssize_t(record.size()));
    }
    int server_to_server_hello(vrix_blocked_status *blocked)
    {
        // Folds the result into one value, 0 or the error code, so that a test can compare it
        // directly. The code is read right after the call because a later failure on this thread
        // would replace it.
        int r = vrix_negotiate_until_message(server, blocked, SERVER_HELLO);
        return r < 0 ? vrix_errno : 0;
    }

    int fds[2] = { -1, -1 };
    vrix_config *config = nullptr;
    vrix_config *client_config = nullptr;
    vrix_connection *server = nullptr;
    vrix_connection *client = nullptr;
    std::vector<vrix_cert_chain_and_key *> chains;
};

TEST_F(EstablishSession, ServerReadsOurClientHelloAndChoosesTheWildcardChain)
{
    client_hello("WWW.Example.COM");
    vrix_blocked_status blocked;
    ASSERT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno) << " "
                                                   << vrix_strerror_debug(vrix_errno, nullptr);
    EXPECT_EQ(vrix_conn_get_current_message_type(server), SERVER_HELLO);
    EXPECT_EQ(server->actual_protocol_version, VRIX_TLS12);
    EXPECT_EQ(vrix_connection_get_selected_cert(server), chains[1]);
    vrix_cert_sni_match match = VRIX_SNI_NONE;
    EXPECT_VRIX_OK(vrix_connection_get_certificate_match(server, &match));
    EXPECT_EQ(match, VRIX_SNI_WILDCARD_MATCH);
    EXPECT_STREQ(vrix_get_server_name(server), "WWW.Example.COM");
    EXPECT_STREQ(vrix_connection_get_cipher(server), "ECDHE-ECDSA-AES128-GCM-SHA256");

    vrix_client_hello *ch = vrix_connection_get_client_hello(server);
    ASSERT_NE(ch, nullptr);
    uint8_t random[32];
    EXPECT_VRIX_OK(vrix_client_hello_get_random(ch, random, sizeof random));
    EXPECT_EQ(Bytes(random, random + 32), Bytes(client->client_hello.random, client->client_hello.random + 32));
    EXPECT_EQ(Bytes(server->secrets.client_random, server->secrets.client_random + 32), Bytes(random, random + 32));
    uint8_t record_version = 0;
    EXPECT_VRIX_OK(vrix_client_hello_get_legacy_record_version(ch, &record_version));
    // The version is major times ten plus minor: record bytes 3 and 1 give 31.
    EXPECT_EQ(record_version, 31);  // the first record says TLS 1.0 for the widest reach
    EXPECT_EQ(vrix_connection_get_client_protocol_version(server), VRIX_TLS12);
    // A TLS 1.2 handshake no longer needs the MD5 transcript.
    EXPECT_FALSE(vrix_handshake_is_hash_required(&server->handshake, VRIX_HASH_MD5));
}

TEST_F(EstablishSession, SuitesFollowTheChainsRegisteredForTheName)
{
    // Only an RSA chain carries this name: the ECDSA suites the client prefers cannot be served.
    client_hello("rsa.example.net");
    vrix_blocked_status blocked;
    ASSERT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_STREQ(vrix_connection_get_cipher(server), "ECDHE-RSA-AES128-GCM-SHA256");
    EXPECT_EQ(vrix_connection_get_selected_cert(server), chains[3]);
    vrix_cert_sni_match match = VRIX_SNI_NONE;
    EXPECT_VRIX_OK(vrix_connection_get_certificate_match(server, &match));
    EXPECT_EQ(match, VRIX_SNI_EXACT_MATCH);
}

TEST_F(EstablishSession, WithoutANameTheDefaultChainServes)
{
    client_hello(nullptr);
    vrix_blocked_status blocked;
    ASSERT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(vrix_connection_get_selected_cert(server), chains[0]);
    // Starts at a value other than the expected one, so a getter that wrote nothing would be
    // caught.
    vrix_cert_sni_match match = VRIX_SNI_EXACT_MATCH;
    EXPECT_VRIX_OK(vrix_connection_get_certificate_match(server, &match));
    EXPECT_EQ(match, VRIX_SNI_NONE);
}

TEST_F(EstablishSession, NameMatchingExactWildcardAndDefault)
{
    // One lookup: the name asked for, the key type wanted, the chain expected and whether the name
    // counts as used. No chain with used set to true means that the name was matched, but by a
    // chain with another key type, and the default is not offered in its place: rsa.example.net
    // with ECDSA gives null, while unknown.test with RSA falls back to chain 3.
    struct Case {
        const char *name;
        int type;
        int chain;  // index into chains, -1 none
        bool used;
    };
    const std::vector<Case> cases = {
        { "WWW.Example.COM", VRIX_PKEY_TYPE_ECDSA, 1, true },
        { "a.b.example.com", VRIX_PKEY_TYPE_ECDSA, 0, false },      // the wildcard covers one label only
        { "www.example.org", VRIX_PKEY_TYPE_ECDSA, 0, false },      // the apex name covers nothing below it
        { "Example.ORG", VRIX_PKEY_TYPE_ECDSA, 2, true },
        { "rsa.example.net", VRIX_PKEY_TYPE_ECDSA, -1, true },      // an exact match decides alone
        { "rsa.example.net", VRIX_PKEY_TYPE_RSA, 3, true },
        { "example", VRIX_PKEY_TYPE_ECDSA, 0, false },              // no dot: exact only
        { "unknown.test", VRIX_PKEY_TYPE_RSA, 3, false },            // the first RSA chain added
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        // A new connection for each row keeps one row's matches from reaching the next. The name
        // is written straight into the connection, and the matching call must come before the
        // lookup that depends on it.
        Conn conn(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        strcpy(conn->server_name, c.name);
        EXPECT_VRIX_OK(vrix_conn_find_name_matching_certs(conn));
        EXPECT_EQ(vrix_get_compatible_cert_chain_and_key(conn, c.type), c.chain < 0 ? nullptr : chains[size_t(c.chain)]);
        EXPECT_EQ(bool(conn->server_name_used), c.used);
    }
    Conn unnamed(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(unnamed, config), 0);
    EXPECT_VRIX_OK(vrix_conn_find_name_matching_certs(unnamed));
    EXPECT_EQ(vrix_get_compatible_cert_chain_and_key(unnamed, VRIX_PKEY_TYPE_ECDSA), chains[0]);
    EXPECT_EQ(vrix_get_compatible_cert_chain_and_key(unnamed, 7), nullptr);
}

TEST_F(EstablishSession, WildcardForms)
{
    struct Case {
        const char *name;
        const char *wildcard;
    };
    // The first label gives way to a star and the rest is kept from the first dot on: "a.b.c"
    // gives "*.b.c", and "x." gives "*." as nothing follows the dot. A name without a dot is no
    // error; nothing is written, so a caller must take empty output as no wildcard.
    for (Case c : std::vector<Case>{ { "a.b.c", "*.b.c" }, { "b.c", "*.c" }, { "abc", "" }, { "x.", "*." } }) {
        std::string name = c.name;
        vrix_blob in_blob = { reinterpret_cast<uint8_t *>(name.data()), uint32_t(name.size()), 0, 0 };
        vrix_stuffer in = {};
        ASSERT_EQ(vrix_stuffer_init_written(&in, &in_blob), 0);
        uint8_t buf[256];
        vrix_blob out_blob = { buf, sizeof buf, 0, 0 };
        vrix_stuffer out = {};
        ASSERT_EQ(vrix_stuffer_init(&out, &out_blob), 0);
        EXPECT_VRIX_OK(vrix_create_wildcard_hostname(&in, &out));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), out.write_cursor), c.wildcard);
    }
}

// Shared between the tests and the callback, and not reset by the fixture, so a test that installs
// the callback must set both first.
int callback_calls;
int callback_result;
// The answer decides how the handshake goes on: 0 continues, 1 also marks the server name as used,
// and -1 cancels it.
int hello_callback(vrix_connection *conn, void *)
{
    callback_calls++;
    // The name can be read before the extensions are processed.
    EXPECT_STREQ(vrix_get_server_name(conn), "www.example.com");
    EXPECT_NE(vrix_connection_get_client_hello(conn), nullptr);
    return callback_result;
}

TEST_F(EstablishSession, NonBlockingCallbackPausesUntilDone)
{
    callback_calls = 0;
    callback_result = 0;
    ASSERT_EQ(vrix_config_set_client_hello_cb(config, hello_callback, nullptr), 0);
    ASSERT_EQ(vrix_config_set_client_hello_cb_mode(config, VRIX_CLIENT_HELLO_CB_NONBLOCKING), 0);
    client_hello("www.example.com");
    EXPECT_VRIX_FAIL(vrix_client_hello_cb_done(server), VRIX_ERR_ASYNC_NOT_PERFORMED);
    // The first pass runs the callback and pauses; the second finds the pause still in force and
    // must not run it again, so the count stays at 1.
    for (int i = 0; i < 2; i++) {
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        EXPECT_EQ(server_to_server_hello(&blocked), VRIX_ERR_ASYNC_BLOCKED);
        EXPECT_EQ(blocked, VRIX_BLOCKED_ON_APPLICATION_INPUT);
    }
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(vrix_connection_get_selected_cert(server), nullptr);
    EXPECT_VRIX_OK(vrix_client_hello_cb_done(server));
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(vrix_connection_get_selected_cert(server), chains[1]);
}

TEST_F(EstablishSession, RejectingCallbackFailsWithHandshakeFailure)
{
    callback_calls = 0;
    callback_result = -1;
    ASSERT_EQ(vrix_config_set_client_hello_cb(config, hello_callback, nullptr), 0);
    // No mode is set, so the callback runs in blocking mode and its -1 ends the handshake within
    // the same call.
    client_hello("www.example.com");
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), VRIX_ERR_CANCELLED);
    // 40 is the TLS alert handshake_failure.
    EXPECT_EQ(server->reader_alert_out, 40);
    EXPECT_EQ(callback_calls, 1);
    // Blocking mode has nothing to finish.
    EXPECT_VRIX_FAIL(vrix_client_hello_cb_done(server), VRIX_ERR_INVALID_STATE);
}

TEST_F(EstablishSession, BlockingCallbackAnsweringPositiveMarksTheNameUsed)
{
    callback_calls = 0;
    callback_result = 1;
    ASSERT_EQ(vrix_config_set_client_hello_cb(config, hello_callback, nullptr), 0);
    client_hello("www.example.com");
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_TRUE(server->server_name_used);
    EXPECT_EQ(callback_calls, 1);
}

TEST_F(EstablishSession, ClientBelowThePolicyMinimumGetsProtocolVersionAlert)
{
    // Set on the connection, this takes the place of the config's policy for the server; its
    // minimum lies above TLS 1.0, which the version bytes 3, 1 stand for.
    ASSERT_EQ(vrix_connection_set_cipher_preferences(server, "default"), 0);
    HelloBuilder h;
    h.version = { 3, 1 };
    send_raw(h.message());
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    // 70 is the TLS alert protocol_version.
    EXPECT_EQ(server->reader_alert_out, 70);
}

TEST_F(EstablishSession, SupportedVersionsReadThroughTheServer)
{
    // A TLS 1.2-only server still reports the version the client offered in supported_versions.
    HelloBuilder h;
    // Extension 43 is supported_versions: a length byte of 4, then 0x0304 for TLS 1.3 and 0x0303
    // for TLS 1.2. The server picks the second, yet the client's version is reported as the
    // highest it offered.
    h.add(43, { 0x04, 0x03, 0x04, 0x03, 0x03 });
    send_raw(h.message());
    vrix_blocked_status blocked;
    ASSERT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(server->actual_protocol_version, VRIX_TLS12);
    EXPECT_EQ(vrix_connection_get_client_protocol_version(server), VRIX_TLS13);
}

TEST_F(EstablishSession, UnknownVersionsOnlyAreRefused)
{
    ASSERT_EQ(vrix_connection_set_cipher_preferences(server, "default"), 0);
    HelloBuilder h;
    h.add(43, { 0x02, 0x03, 0x05 });
    send_raw(h.message());
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), VRIX_ERR_UNKNOWN_PROTOCOL_VERSION);
    EXPECT_EQ(server->reader_alert_out, 70);
}

TEST_F(EstablishSession, Sslv2HelloKeepsEveryTranscriptHash)
{
    // msg type 1, version 3.1, 3 cipher-spec bytes, no session id, 16-byte challenge
    Bytes body = { 1, 3, 1, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x2F };
    for (int i = 0; i < 16; i++) {
        body.push_back(uint8_t(i + 1));
    }
    // The SSLv2 header is two bytes: the top bit marks the short form and the other 15 bits give
    // the length. Here 12 fixed bytes and 16 of challenge make 28, so the header is 0x80, 0x1C.
    Bytes record = { uint8_t(0x80 | (body.size() >> 8)), uint8_t(body.size()) };
    record.insert(record.end(), body.begin(), body.end());
    ASSERT_EQ(write(fds[0], record.data(), record.size()), ssize_t(record.size()));
    vrix_blocked_status blocked;
    ASSERT_EQ(server_to_server_hello(&blocked), 0) << vrix_strerror_name(vrix_errno) << " "
                                                   << vrix_strerror_debug(vrix_errno, nullptr);
    EXPECT_TRUE(server->client_hello.sslv2);
    EXPECT_EQ(server->client_protocol_version, VRIX_TLS10);
    EXPECT_STREQ(vrix_connection_get_cipher(server), "AES128-SHA");
    for (vrix_hash_algorithm alg : { VRIX_HASH_MD5, VRIX_HASH_SHA1, VRIX_HASH_SHA256, VRIX_HASH_SHA384 }) {
        EXPECT_TRUE(vrix_handshake_is_hash_required(&server->handshake, alg)) << int(alg);
    }
    // The random is 32 bytes but the challenge only 16, so it sits right-aligned in the second
    // half.
    EXPECT_EQ(Bytes(server->secrets.client_random + 16, server->secrets.client_random + 32),
              Bytes(body.end() - 16, body.end()));
}

TEST_F(EstablishSession, MalformedHelloFromTheWire)
{
    HelloBuilder h;
    // A session id may hold at most 32 bytes; 33 is the smallest length that breaks the rule.
    h.session_id = Bytes(33, 1);
    send_raw(h.message());
    vrix_blocked_status blocked;
    EXPECT_EQ(server_to_server_hello(&blocked), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(EstablishSession, CurvePreferences)
{
    // 23 and 29 are the TLS group numbers of secp256r1 and x25519.
    EXPECT_TRUE(vrix_ecc_preferences_includes_curve(&vrix_ecc_preferences_20240501, 23));
    EXPECT_TRUE(vrix_ecc_preferences_includes_curve(&vrix_ecc_preferences_20240501, 29));
    EXPECT_FALSE(vrix_ecc_preferences_includes_curve(&vrix_ecc_preferences_secp384r1_only, 23));
    EXPECT_FALSE(vrix_ecc_preferences_includes_curve(&vrix_ecc_preferences_empty, 23));
    EXPECT_FALSE(vrix_ecc_preferences_includes_curve(nullptr, 23));
    EXPECT_VRIX_OK(vrix_check_ecc_preferences_curves_list(&vrix_ecc_preferences_empty));
    EXPECT_VRIX_OK(vrix_check_ecc_preferences_curves_list(&vrix_ecc_preferences_test_all));
    // The bad entry comes second, after a valid curve, so the check must look past the first
    // element to find it; the count of 2 in prefs has to match the array.
    const vrix_ecc_named_curve bogus = { 0x0202, 0, "bogus", 32, nullptr };
    const vrix_ecc_named_curve *list[] = { &vrix_ecc_curve_secp256r1, &bogus };
    const vrix_ecc_preferences prefs = { 2, list };
    EXPECT_VRIX_FAIL(vrix_check_ecc_preferences_curves_list(&prefs), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
}

}  // namespace
