// The server's handshake messages, CertificateVerify, Finished and the client's authentication
// messages: bodies written by one role and read back by the other, crafted bodies that must be
// refused, and signatures and MACs checked by the openssl command and python3's hmac.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_x509_validator.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace handshake_messages_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Certificates and keys made once by the openssl command.
struct Pki {
    std::string dir;
    std::string ec_cert, ec_key, rsa_cert, rsa_key, ec2_cert, ec2_key;
    // Runs the command inside the scratch directory, so file names in it can be relative.
    std::string sh(const std::string &cmd) { return run_command("cd " + dir + " && " + cmd); }
    // Returns the whole file, or an empty string if it cannot be opened.
    std::string read(const std::string &name)
    {
        std::ifstream f(dir + "/" + name);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    }
};
// Created once before the first test of the suite and deleted after the last, so the tests share
// the same certificates and keys.
Pki *g_pki;

// Gives null for an unknown name. conn() checks for that; callers that assign the result directly
// rely on the name being in the table.
const vrix_cipher_suite *suite_named(const char *name)
{
    for (auto *s : vrix_all_cipher_suites) {
        if (std::strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

// Copies the bytes between the read and write cursors without moving either, so the message can be
// inspected and then handed to the other side.
Bytes body_of(vrix_connection *conn)
{
    const vrix_stuffer &io = conn->handshake.io;
    return Bytes(io.blob.data + io.read_cursor, io.blob.data + io.write_cursor);
}

// Wiping first drops the previous body and resets the cursors, so the reader sees exactly these
// bytes. An ASSERT here ends only this helper, not the calling test.
void set_body(vrix_connection *conn, const Bytes &body)
{
    ASSERT_EQ(vrix_stuffer_wipe(&conn->handshake.io), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, body.data(), uint32_t(body.size())), 0);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Supplies certificates per suite, and a config, connections and chains per test. Tests get
// connections from conn() and chains from chain(), which also register them for tear-down, so a
// test does not free them itself.
class HandshakeMessages : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = OmbrelTest::TempPattern("vrix-msgs-");
        g_pki = new Pki();
        // mkdtemp fills in the pattern in place and returns the same buffer; dir keeps its own
        // copy of the path.
        g_pki->dir = mkdtemp(tmpl.data());
        g_pki->sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
                  " -subj /CN=ec.test -days 2 -out ec.pem 2>/dev/null");
        g_pki->sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -subj /CN=rsa.test -days 2"
                  " -out rsa.pem 2>/dev/null");
        // A second P-256 pair, for the test that needs a private key that fits the curve but not
        // the certificate.
        g_pki->sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec2.key"
                  " -subj /CN=ec2.test -days 2 -out ec2.pem 2>/dev/null");
        // The bare public key, for the openssl signature checks in the tests.
        g_pki->sh("openssl x509 -in ec.pem -pubkey -noout > ec.pub");
        g_pki->ec2_cert = g_pki->read("ec2.pem");
        g_pki->ec2_key = g_pki->read("ec2.key");
        g_pki->ec_cert = g_pki->read("ec.pem");
        g_pki->ec_key = g_pki->read("ec.key");
        g_pki->rsa_cert = g_pki->read("rsa.pem");
        g_pki->rsa_key = g_pki->read("rsa.key");
    }
    static void TearDownTestSuite()
    {
        // The directory has to last until here, since several tests convert its certificates to
        // DER as they run.
        run_command("rm -rf " + g_pki->dir);
        delete g_pki;
        g_pki = nullptr;
    }

    void SetUp() override
    {
        TlsTest::SetUp();
        // The tables must be ready before conn() looks up suites and policies.
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
    }
    // Connections go first, because they hold the config and borrow chains; then the chains, and
    // the config last.
    void TearDown() override
    {
        for (auto *c : conns) {
            // Tests plant suites without setting up their keys, so the null suite is put back
            // before the connection is freed.
            c->secure->cipher_suite = &vrix_null_cipher_suite;
            // The chain is only borrowed: the fixture owns it, and several connections may point
            // to the same one.
            c->handshake_params.our_chain_and_key = nullptr;
            EXPECT_EQ(vrix_connection_free(c), 0);
        }
        for (auto *p : chains) {
            EXPECT_EQ(vrix_cert_chain_and_key_free(p), 0);
        }
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Creates a connection in the state a test needs, without a handshake. With no suite name the
    // connection keeps the suite it was created with. All three version fields get the same value;
    // tests about version mismatches change them afterwards.
    vrix_connection *conn(vrix_mode mode, const char *policy = "test_all", const char *suite = nullptr,
                          uint8_t version = VRIX_TLS12)
    {
        vrix_connection *c = vrix_connection_new(mode);
        EXPECT_NE(c, nullptr);
        // Registered at once, so the connection is freed even if a later step fails.
        conns.push_back(c);
        EXPECT_EQ(vrix_connection_set_config(c, config), 0);
        EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(c, policy));
        if (suite != nullptr) {
            // The table is const but the connection's field is not; the cast only bridges the
            // types.
            c->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named(suite));
            EXPECT_NE(c->secure->cipher_suite, nullptr) << suite;
        }
        c->actual_protocol_version = version;
        c->client_protocol_version = version;
        c->server_protocol_version = version;
        return c;
    }

    // Loads the EC or the RSA pair from the PEM text in memory. The result belongs to the fixture,
    // so a chain put into a connection or config must be treated there as borrowed.
    vrix_cert_chain_and_key *chain(bool ec)
    {
        vrix_cert_chain_and_key *p = vrix_cert_chain_and_key_new();
        EXPECT_NE(p, nullptr);
        chains.push_back(p);
        EXPECT_VRIX_OK(vrix_cert_chain_and_key_load_pem(p, (ec ? g_pki->ec_cert : g_pki->rsa_cert).c_str(),
                                                        (ec ? g_pki->ec_key : g_pki->rsa_key).c_str()));
        return p;
    }

    // A peer's validator that takes the chain as it is.
    static void trust_anything(vrix_connection *c)
    {
        // The validator set up with the connection is released before the same storage is
        // initialised again.
        EXPECT_EQ(vrix_x509_validator_wipe(&c->x509_validator), 0);
        EXPECT_EQ(vrix_x509_validator_init_no_x509_validation(&c->x509_validator), 0);
    }

    // The same transcript on both ends.
    static void transcript(std::initializer_list<vrix_connection *> cs, const Bytes &data)
    {
        // Feeds identical bytes to every connection. Finished and CertificateVerify values depend
        // on this transcript, so both ends must see the same data in the same order before either
        // message is made or checked.
        for (auto *c : cs) {
            // The blob type takes a non-const pointer, hence the cast.
            vrix_blob b = { const_cast<uint8_t *>(data.data()), uint32_t(data.size()), 0, 0 };
            ASSERT_EQ(vrix_conn_update_handshake_hashes(c, &b), 0);
        }
    }

    // One config for all connections of a test: a setting changed on it midway applies to those
    // created earlier too.
    vrix_config *config = nullptr;
    std::vector<vrix_connection *> conns;
    std::vector<vrix_cert_chain_and_key *> chains;
};

Bytes random_bytes(size_t n)
{
    Bytes b(n);
    vrix_blob blob = { b.data(), uint32_t(n), 0, 0 };
    EXPECT_EQ(vrix_get_public_random_data(&blob), 0);
    return b;
}

// ---- ServerHello and HelloRetryRequest ----

TEST_F(HandshakeMessages, ServerHelloBodyAndDowngradeSentinels)
{
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // The server could speak TLS 1.3 but runs TLS 1.2, which is what makes it mark its random.
    server->server_protocol_version = VRIX_TLS13;
    // The longest session id allowed, which fixes the offsets checked below.
    server->session_id_len = 32;
    std::memset(server->session_id, 0xAB, 32);
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_hello_send(server));
    Bytes body = body_of(server);
    // Version 3,3, the random, the session id, the suite and no compression; no extension block.
    ASSERT_EQ(body.size(), 2u + 32 + 1 + 32 + 2 + 1);
    EXPECT_EQ(body[0], 3);
    EXPECT_EQ(body[1], 3);
    // The last 8 of the 32 random bytes, which begin at offset 2. The value is the ASCII text
    // DOWNGRD followed by 01, the mark for TLS 1.2.
    EXPECT_EQ(to_hex(&body[2 + 24], 8), "444f574e47524401");
    // Version (2) and random (32) put the id's length at 34. The id fills 35 to 66, the suite 67
    // and 68, and compression is byte 69.
    EXPECT_EQ(body[34], 32);
    EXPECT_EQ(body[67], 0xC0);
    EXPECT_EQ(body[68], 0x2F);
    EXPECT_EQ(body[69], 0);
    EXPECT_TRUE(server->actual_protocol_version_established);

    // A TLS 1.2-only client takes the sentinel, a TLS 1.3-capable one calls it a downgrade.
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", nullptr, VRIX_TLS12);
    // Plants the random where the reader would have stored it, so the check can run without
    // parsing a ServerHello.
    std::memcpy(client->secrets.server_random, &body[2], 32);
    EXPECT_VRIX_OK(vrix_client_detect_downgrade_mechanism(client));
    // Only the client's own highest version changes; the same random is now proof that something
    // better was possible.
    client->client_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_FAIL(vrix_client_detect_downgrade_mechanism(client), VRIX_ERR_PROTOCOL_DOWNGRADE_DETECTED);
    // At TLS 1.1 the mark must end in 00. One that ends in 01 is therefore no match, until the
    // last byte is cleared below.
    client->server_protocol_version = VRIX_TLS11;
    EXPECT_VRIX_OK(vrix_client_detect_downgrade_mechanism(client));
    client->secrets.server_random[31] = 0;
    EXPECT_VRIX_FAIL(vrix_client_detect_downgrade_mechanism(client), VRIX_ERR_PROTOCOL_DOWNGRADE_DETECTED);

    // TLS 1.1 carries the other sentinel; a connection the server moved to TLS 1.2 none.
    server->actual_protocol_version = VRIX_TLS11;
    // TLS 1.1 cannot use a GCM suite, so a CBC one replaces it.
    server->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-RSA-AES128-SHA"));
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_hello_send(server));
    body = body_of(server);
    // The wire form of TLS 1.1 is 3,2.
    EXPECT_EQ(body[1], 2);
    EXPECT_EQ(to_hex(&body[2 + 24], 8), "444f574e47524400");
    for (int i = 0; i < 4; i++) {
        server->actual_protocol_version = VRIX_TLS12;
        // The server chose TLS 1.2 for this connection itself, so even a TLS 1.3-capable client
        // must not see a mark.
        server->handshake_params.sidelined_to_tls12 = 1;
        ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        EXPECT_VRIX_OK(vrix_server_hello_send(server));
        body = body_of(server);
        // Compares the seven bytes shared by both marks, so neither of them may appear.
        EXPECT_NE(to_hex(&body[2 + 24], 7), "444f574e475244");
    }
}

TEST_F(HandshakeMessages, ServerHelloRefusals)
{
    const Bytes random(32, 0x11);
    const Bytes suite = { 0xC0, 0x2F };
    // The name is more than a label: the loop searches it for the words TLS 1.2 client to choose
    // the client's version, so rewording that row changes what it tests. In the oversized block
    // row the length says 9 and one byte follows.
    struct Case {
        const char *name;
        Bytes body;
        int error;
    } cases[] = {
        { "session id of 33", concat({ { 3, 3 }, random, { 33 }, Bytes(33, 1), suite, { 0 } }), VRIX_ERR_BAD_MESSAGE },
        { "compression", concat({ { 3, 3 }, random, { 0 }, suite, { 1 } }), VRIX_ERR_BAD_MESSAGE },
        { "cut short", concat({ { 3, 3 }, random, { 0 }, suite }), VRIX_ERR_BAD_MESSAGE },
        { "extension block longer than the message", concat({ { 3, 3 }, random, { 0 }, suite, { 0 }, { 0, 9, 0 } }),
          VRIX_ERR_BAD_MESSAGE },
        { "retry claiming TLS 1.3 as legacy version", concat({ { 3, 4 }, Bytes(hello_retry_req_random, hello_retry_req_random + 32), { 0 }, { 0x13, 0x01 }, { 0 } }),
          VRIX_ERR_INVALID_HELLO_RETRY },
        { "retry to a TLS 1.2 client", concat({ { 3, 3 }, Bytes(hello_retry_req_random, hello_retry_req_random + 32), { 0 }, { 0x13, 0x01 }, { 0 } }),
          VRIX_ERR_INVALID_HELLO_RETRY },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server's version is still unknown, as it is before a ServerHello has been read.
        vrix_connection *client = conn(VRIX_CLIENT, "20251013", nullptr, VRIX_UNKNOWN_PROTOCOL_VERSION);
        client->client_protocol_version = std::strstr(c.name, "TLS 1.2 client") ? VRIX_TLS12 : VRIX_TLS13;
        client->server_protocol_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
        set_body(client, c.body);
        EXPECT_VRIX_FAIL(vrix_server_hello_recv(client), c.error);
    }

    // A second retry on one connection.
    vrix_connection *client = conn(VRIX_CLIENT, "20251013", nullptr, VRIX_TLS13);
    // Marks the handshake as having seen a retry already. The body below is otherwise an ordinary
    // retry, so the repetition is what gets refused.
    ASSERT_EQ(vrix_handshake_type_set_tls13_flag(client, VRIX_HS_HELLO_RETRY_REQUEST), 0);
    set_body(client, concat({ { 3, 3 }, Bytes(hello_retry_req_random, hello_retry_req_random + 32), { 0 }, { 0x13, 0x01 }, { 0 } }));
    EXPECT_VRIX_FAIL(vrix_server_hello_recv(client), VRIX_ERR_INVALID_HELLO_RETRY);
}

TEST_F(HandshakeMessages, RetryMustNameANewOfferedGroup)
{
    vrix_connection *client = conn(VRIX_CLIENT, "default", "TLS_AES_256_GCM_SHA384", VRIX_TLS13);
    const vrix_ecc_preferences *curves = nullptr;
    ASSERT_EQ(vrix_connection_get_ecc_preferences(client, &curves), 0);
    // The first curve plays the share already sent and the second the one asked for, so the policy
    // must offer at least two.
    ASSERT_GE(curves->count, 2);
    // The reader is called after parsing would have filled these fields: the client side holds the
    // group already sent, the server side the group the retry names.
    auto &kex = client->kex_params;
    kex.client_ecc_evp_params.negotiated_curve = curves->ecc_curves[0];

    // Neither a curve nor a KEM group, and the group already sent.
    EXPECT_VRIX_FAIL(vrix_server_hello_retry_recv(client), VRIX_ERR_INVALID_HELLO_RETRY);
    // Naming the group that was already sent would lead to the same ClientHello again.
    kex.server_ecc_evp_params.negotiated_curve = curves->ecc_curves[0];
    EXPECT_VRIX_FAIL(vrix_server_hello_retry_recv(client), VRIX_ERR_INVALID_HELLO_RETRY);
    // Another offered curve: the transcript restarts from the first ClientHello's digest.
    kex.server_ecc_evp_params.negotiated_curve = curves->ecc_curves[1];
    // Stands in for the first ClientHello, whose digest the accepted retry puts at the start of
    // the new transcript.
    transcript({ client }, Bytes(40, 0x01));
    // Filled so that the check below can see it cleared: the second ClientHello has to send its
    // extension requests afresh.
    client->extension_requests_sent[0] = 0xFF;
    EXPECT_VRIX_OK(vrix_server_hello_retry_recv(client));
    EXPECT_EQ(client->extension_requests_sent[0], 0);

    // A curve the client never offered.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "20251013"));
    // Fetched again, since the policy change above may select a different list.
    ASSERT_EQ(vrix_connection_get_ecc_preferences(client, &curves), 0);
    const vrix_ecc_named_curve *foreign = nullptr;
    // Picks the first curve that this policy does not list. The curve already sent is left out
    // too, so that the refusal cannot come from the repeated-group rule tested earlier.
    for (const vrix_ecc_named_curve *candidate : { &vrix_ecc_curve_secp521r1, &vrix_ecc_curve_secp384r1,
                                                   &vrix_ecc_curve_x25519, &vrix_ecc_curve_secp256r1 }) {
        bool listed = false;
        for (uint8_t i = 0; i < curves->count; i++) {
            listed = listed || curves->ecc_curves[i] == candidate;
        }
        if (!listed && foreign == nullptr && candidate != kex.client_ecc_evp_params.negotiated_curve) {
            foreign = candidate;
        }
    }
    ASSERT_NE(foreign, nullptr);
    kex.server_ecc_evp_params.negotiated_curve = foreign;
    EXPECT_VRIX_FAIL(vrix_server_hello_retry_recv(client), VRIX_ERR_INVALID_HELLO_RETRY);
    // Both curves were planted by hand with no keys behind them, so they are cleared before the
    // connection is freed.
    kex.server_ecc_evp_params.negotiated_curve = nullptr;
    kex.client_ecc_evp_params.negotiated_curve = nullptr;
}

TEST_F(HandshakeMessages, HelloRetryRequestBodyAndFreshSecondHello)
{
    vrix_connection *server = conn(VRIX_SERVER, "20251013", "TLS_AES_256_GCM_SHA384", VRIX_TLS13);
    // Puts the server in the state it has after reading a first ClientHello, with a request bit
    // pattern that must be gone afterwards.
    server->handshake.client_hello_received = 1;
    server->client_hello.parsed = 1;
    server->extension_requests_received[1] = 0x0F;
    transcript({ server }, Bytes(50, 0x22));
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_hello_retry_send(server));
    Bytes body = body_of(server);
    // The smallest possible body: 2 for the version, 32 for the random, 1 for an empty session id,
    // 2 for the suite and 1 for compression.
    ASSERT_GE(body.size(), 38u);
    // A retry is a ServerHello whose random is this fixed value; the client tells the two apart by
    // it.
    EXPECT_EQ(Bytes(body.begin() + 2, body.begin() + 34), Bytes(hello_retry_req_random, hello_retry_req_random + 32));
    EXPECT_EQ(body[0], 3);
    EXPECT_EQ(body[1], 3);
    // The second ClientHello must be received and parsed as a new message, so everything
    // remembered from the first is reset.
    EXPECT_FALSE(server->handshake.client_hello_received);
    EXPECT_FALSE(server->client_hello.parsed);
    EXPECT_EQ(server->extension_requests_received[1], 0);
}

// ---- ServerHelloDone and Finished ----

TEST_F(HandshakeMessages, ServerHelloDoneAndTls12Finished)
{
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // ServerHelloDone has no body, so even a single byte is an error.
    set_body(client, {});
    EXPECT_VRIX_OK(vrix_server_done_recv(client));
    set_body(client, { 0 });
    EXPECT_VRIX_FAIL(vrix_server_done_recv(client), VRIX_ERR_BAD_MESSAGE);

    // Both ends derive the same verify data from one master secret and transcript.
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // TLS 1.2 verify data is computed from the 48-byte master secret and the transcript, so both
    // sides get the same of each.
    Bytes master = random_bytes(48);
    for (auto *c : { client, server }) {
        std::memcpy(c->secrets.master_secret, master.data(), 48);
    }
    transcript({ client, server }, random_bytes(300));
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_finished_send(server));
    Bytes finished = body_of(server);
    ASSERT_EQ(finished.size(), 12u);
    // Once its Finished is written, the server's own direction uses the negotiated parameters.
    EXPECT_EQ(server->server, server->secure);

    // The reader compares against a value computed beforehand, so the client has to derive the
    // server's verify data first.
    ASSERT_EQ(vrix_prf_server_finished(client), 0);
    set_body(client, finished);
    EXPECT_VRIX_OK(vrix_server_finished_recv(client));
    Bytes flipped = finished;
    // A single flipped bit, with the length left at 12.
    flipped[5] ^= 0x10;
    set_body(client, flipped);
    EXPECT_VRIX_FAIL(vrix_server_finished_recv(client), VRIX_ERR_BAD_FINISHED);
    // With one byte too few the read itself fails, so the error is not the one for a wrong MAC.
    set_body(client, Bytes(finished.begin(), finished.begin() + 11));
    EXPECT_VRIX_FAIL(vrix_server_finished_recv(client), VRIX_ERR_NULL);

    // The client's Finished, the other way.
    ASSERT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_client_finished_send(client));
    Bytes client_finished = body_of(client);
    // Same secret and transcript, but each role has its own label in the derivation, so the two
    // values differ.
    EXPECT_NE(client_finished, finished);
    set_body(server, client_finished);
    EXPECT_VRIX_OK(vrix_client_finished_recv(server));
    client_finished[0] ^= 1;
    set_body(server, client_finished);
    EXPECT_VRIX_FAIL(vrix_client_finished_recv(server), VRIX_ERR_BAD_FINISHED);
}

TEST_F(HandshakeMessages, Tls13FinishedMacAgainstPythonHmac)
{
    // One suite for each hash: SHA-256 gives 32-byte keys and MACs, SHA-384 gives 48-byte ones.
    for (const char *suite : { "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384" }) {
        SCOPED_TRACE(suite);
        const bool sha384 = std::strstr(suite, "SHA384") != nullptr;
        const size_t len = sha384 ? 48 : 32;
        vrix_connection *server = conn(VRIX_SERVER, "test_all", suite, VRIX_TLS13);
        vrix_connection *client = conn(VRIX_CLIENT, "test_all", suite, VRIX_TLS13);
        Bytes key = random_bytes(len);
        Bytes messages = random_bytes(500);
        transcript({ client, server }, messages);
        for (auto *c : { client, server }) {
            // Both Finished keys get the same value on both ends. That makes one expected MAC
            // serve for either direction, as used at the end of the loop.
            std::memcpy(c->handshake.server_finished, key.data(), len);
            std::memcpy(c->handshake.client_finished, key.data(), len);
        }
        ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        EXPECT_VRIX_OK(vrix_tls13_server_finished_send(server));
        Bytes mac = body_of(server);
        const std::string hash = sha384 ? "sha384" : "sha256";
        // Python computes HMAC(key, Hash(messages)) independently of the library. The key and the
        // messages go in as two hex words on standard input.
        const std::string expected = split_lines(run_python(
                "import hmac,hashlib,sys\nk,m=sys.stdin.read().split()\n"
                "print(hmac.new(bytes.fromhex(k),hashlib." + hash + "(bytes.fromhex(m)).digest(),hashlib." + hash +
                        ").hexdigest())",
                to_hex(key) + " " + to_hex(messages)))[0];
        EXPECT_EQ(to_hex(mac), expected);

        set_body(client, mac);
        EXPECT_VRIX_OK(vrix_tls13_server_finished_recv(client));
        Bytes bad = mac;
        // Flips the top bit of the last byte, so a comparison that stops early would miss it.
        bad[len - 1] ^= 0x80;
        set_body(client, bad);
        EXPECT_VRIX_FAIL(vrix_tls13_server_finished_recv(client), VRIX_ERR_BAD_FINISHED);
        // One byte short and one byte long are both refused for their length, with a different
        // error from a MAC of the right length that does not match.
        set_body(client, Bytes(mac.begin(), mac.end() - 1));
        EXPECT_VRIX_FAIL(vrix_tls13_server_finished_recv(client), VRIX_ERR_SAFETY);
        set_body(client, concat({ mac, { 0 } }));
        EXPECT_VRIX_FAIL(vrix_tls13_server_finished_recv(client), VRIX_ERR_SAFETY);
        // An empty body gets a third error, which separates a missing MAC from one of the wrong
        // size.
        set_body(client, {});
        EXPECT_VRIX_FAIL(vrix_tls13_server_finished_recv(client), VRIX_ERR_BAD_MESSAGE);

        // The client's Finished is the same MAC under the client key.
        ASSERT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
        EXPECT_VRIX_OK(vrix_tls13_client_finished_send(client));
        // Equal only because the send and receive calls above left the transcript alone; a
        // Finished added to it would change this MAC.
        EXPECT_EQ(body_of(client), mac);
        set_body(server, mac);
        EXPECT_VRIX_OK(vrix_tls13_client_finished_recv(server));
        set_body(server, bad);
        EXPECT_VRIX_FAIL(vrix_tls13_client_finished_recv(server), VRIX_ERR_BAD_FINISHED);
    }
    // The TLS 1.3 functions check the negotiated version first, so a TLS 1.2 connection is refused
    // whatever its body holds.
    vrix_connection *tls12 = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    set_body(tls12, Bytes(32, 1));
    EXPECT_VRIX_FAIL(vrix_tls13_client_finished_recv(tls12), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_tls13_server_finished_send(tls12), VRIX_ERR_SAFETY);
}

// ---- TLS 1.3 CertificateVerify ----

TEST_F(HandshakeMessages, Tls13CertificateVerifyBothWays)
{
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    server->handshake_params.our_chain_and_key = chain(true);
    server->handshake_params.server_cert_sig_scheme = &vrix_ecdsa_sha256;
    Bytes messages = random_bytes(700);
    transcript({ client, server }, messages);

    // The signed content: 64 spaces, the context with its zero byte, the transcript hash.
    vrix_stuffer content {};
    EXPECT_VRIX_OK(vrix_tls13_generate_unsigned_cert_verify_content(server, &content, VRIX_SERVER));
    // 64 spaces, 33 characters of context text and its zero byte make 98; the SHA-256 transcript
    // hash adds 32.
    ASSERT_EQ(content.write_cursor, 98u + 32);
    // Copied out because the stuffer is freed on the next line, while the bytes are needed for
    // openssl further down.
    Bytes signed_content(content.blob.data, content.blob.data + content.write_cursor);
    EXPECT_EQ(vrix_stuffer_free(&content), 0);
    const std::string expected = split_lines(run_python(
            "import hashlib,sys\nm=bytes.fromhex(sys.stdin.read().strip())\n"
            "print((b' '*64+b'TLS 1.3, server CertificateVerify\\0'+hashlib.sha256(m).digest()).hex())",
            to_hex(messages)))[0];
    EXPECT_EQ(to_hex(signed_content), expected);

    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_send(server));
    Bytes body = body_of(server);
    // Two bytes of scheme and two of length come before the signature; ASSERT protects the
    // indexing below.
    ASSERT_GT(body.size(), 4u);
    // 0x0403 is the wire code for ECDSA on P-256 with SHA-256.
    EXPECT_EQ(body[0], 0x04);
    EXPECT_EQ(body[1], 0x03);
    ASSERT_EQ(size_t(body[2] << 8 | body[3]), body.size() - 4);

    // openssl checks the signature over that content with the certificate's key.
    Bytes signature(body.begin() + 4, body.end());
    // openssl reads the signature and the signed content from files; both are removed once the
    // check is done.
    std::string sig_path = write_temp_file(signature);
    std::string content_path = write_temp_file(signed_content);
    EXPECT_NE(run_command("openssl dgst -sha256 -verify " + g_pki->dir + "/ec.pub -signature " + sig_path + " " +
                          content_path)
                      .find("Verified OK"),
              std::string::npos);
    unlink(sig_path.c_str());
    unlink(content_path.c_str());

    // The client reads it with the server's key from its Certificate.
    int type = 0;
    vrix_blob der {};
    std::string pem = g_pki->ec_cert;
    // od turns the binary certificate into hex so that it survives being returned as text. leaf
    // backs the der blob, which is used again for a second connection, so it has to stay in scope.
    std::vector<uint8_t> leaf = from_hex(g_pki->sh("openssl x509 -in ec.pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    der = { leaf.data(), uint32_t(leaf.size()), 0, 0 };
    // The key is taken from the certificate first, then set up for the type found in it;
    // verification needs both steps.
    ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&client->handshake_params.server_public_key, &type, &der), 0);
    ASSERT_EQ(vrix_pkey_setup_for_type(&client->handshake_params.server_public_key, type), 0);
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_recv(client));

    // A bit of the signature, the wrong context (a server reading its own), an over-long length.
    Bytes bad = body;
    // Only a failure is asked for, not a particular code: the damage may break the signature's
    // encoding or just its value.
    bad[bad.size() - 3] ^= 1;
    set_body(client, bad);
    EXPECT_NE(vrix_tls13_cert_verify_recv(client), 0);
    Bytes longer = body;
    // The length now reaches one byte past the end of the message.
    longer[3] += 1;
    set_body(client, longer);
    EXPECT_VRIX_FAIL(vrix_tls13_cert_verify_recv(client), VRIX_ERR_BAD_MESSAGE);
    // A P-384 scheme does not fit a P-256 key.
    Bytes other_curve = body;
    // Turns 0x0403 into 0x0503, ECDSA on P-384. The scheme is refused for the key before the
    // signature matters.
    other_curve[0] = 0x05;
    set_body(client, other_curve);
    EXPECT_VRIX_FAIL(vrix_tls13_cert_verify_recv(client), VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
    // A server expects the client's context text in the signed content. It gets the right key and
    // the same transcript, so the context is the one thing that differs.
    vrix_connection *confused = conn(VRIX_SERVER, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    transcript({ confused }, messages);
    ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&confused->handshake_params.client_public_key, &type, &der), 0);
    ASSERT_EQ(vrix_pkey_setup_for_type(&confused->handshake_params.client_public_key, type), 0);
    set_body(confused, body);
    EXPECT_NE(vrix_tls13_cert_verify_recv(confused), 0) << "a server signature read with the client context";

    // Checking each signature before it leaves: a good one goes, one made with a key that is not
    // the certificate's is held back.
    ASSERT_EQ(vrix_config_set_verify_after_sign(config, VRIX_VERIFY_AFTER_SIGN_ENABLED), 0);
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_send(server));
    vrix_cert_chain_and_key *mismatched = chain(true);
    vrix_cert_chain_and_key *other = vrix_cert_chain_and_key_new();
    ASSERT_NE(other, nullptr);
    chains.push_back(other);
    ASSERT_EQ(vrix_cert_chain_and_key_load_pem(other, g_pki->ec2_cert.c_str(), g_pki->ec2_key.c_str()), 0);
    // Swapped after loading, so each load was given a matching pair. Both chains stay registered,
    // and each key is still freed once, with the chain that now holds it.
    std::swap(mismatched->private_key, other->private_key);
    server->handshake_params.our_chain_and_key = mismatched;
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_FAIL(vrix_tls13_cert_verify_send(server), VRIX_ERR_VERIFY_SIGNATURE);
    // With the check off, the same mismatched key produces a message that is sent, which shows
    // that the check alone held it back.
    ASSERT_EQ(vrix_config_set_verify_after_sign(config, VRIX_VERIFY_AFTER_SIGN_DISABLED), 0);
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_send(server)) << "unchecked, the signature goes";
}

// ---- Certificate and CertificateRequest ----

TEST_F(HandshakeMessages, ServerCertificateWrittenAndRead)
{
    for (uint8_t version : { VRIX_TLS12, VRIX_TLS13 }) {
        SCOPED_TRACE(int(version));
        const char *suite = version == VRIX_TLS13 ? "TLS_AES_128_GCM_SHA256" : "ECDHE-ECDSA-AES128-GCM-SHA256";
        vrix_connection *server = conn(VRIX_SERVER, "test_all", suite, version);
        vrix_connection *client = conn(VRIX_CLIENT, "test_all", suite, version);
        ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        // With no chain selected there is nothing to send, and the call fails instead of writing
        // an empty list.
        EXPECT_VRIX_FAIL(vrix_server_cert_send(server), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
        server->handshake_params.our_chain_and_key = chain(true);
        ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        EXPECT_VRIX_OK(vrix_server_cert_send(server));
        Bytes body = body_of(server);
        // TLS 1.3 puts a one-byte context length before the three-byte list total. The offsets
        // below add this prefix so that they fit both versions.
        const size_t prefix = version == VRIX_TLS13 ? 1 : 0;
        if (version == VRIX_TLS13) {
            EXPECT_EQ(body[0], 0);
        }
        // The total covers everything after itself.
        ASSERT_EQ(size_t(body[prefix] << 16 | body[prefix + 1] << 8 | body[prefix + 2]), body.size() - prefix - 3);

        // A validator that checks chains refuses what this one cannot check.
        set_body(client, body);
        // The certificate is self-signed and the client has no trust in it, so the default
        // validator must fail.
        EXPECT_NE(vrix_server_cert_recv(client), 0);
        EXPECT_EQ(client->handshake.io.read_cursor, 0u) << "a refused chain leaves the message unread";
        // Only the validator changes; the same bytes are accepted below.
        trust_anything(client);
        set_body(client, body);
        EXPECT_VRIX_OK(vrix_server_cert_recv(client));
        EXPECT_EQ(vrix_stuffer_data_available(&client->handshake.io), 0u);
        // The reader leaves the leaf's public key here for the later signature checks.
        EXPECT_NE(client->handshake_params.server_public_key.pkey, nullptr);

        // An RSA suite cannot take an ECDSA certificate.
        if (version == VRIX_TLS12) {
            // Only TLS 1.2 suites name an authentication type, which is why this check is limited
            // to that version.
            client->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-RSA-AES128-GCM-SHA256"));
            set_body(client, body);
            EXPECT_VRIX_FAIL(vrix_server_cert_recv(client), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
        }
        // Totals of 2 and beyond the message; a TLS 1.3 request context.
        Bytes short_total = body;
        // A total of 2 cannot hold even the three-byte length of one certificate.
        short_total[prefix] = 0, short_total[prefix + 1] = 0, short_total[prefix + 2] = 2;
        set_body(client, short_total);
        EXPECT_VRIX_FAIL(vrix_server_cert_recv(client), VRIX_ERR_BAD_MESSAGE);
        Bytes long_total = body;
        long_total[prefix + 2] += 1;
        set_body(client, long_total);
        EXPECT_VRIX_FAIL(vrix_server_cert_recv(client), VRIX_ERR_BAD_MESSAGE);
        if (version == VRIX_TLS13) {
            Bytes context = body;
            // A server's Certificate must carry an empty context during the handshake; this claims
            // one byte of it.
            context[0] = 1;
            set_body(client, context);
            EXPECT_VRIX_FAIL(vrix_server_cert_recv(client), VRIX_ERR_BAD_MESSAGE);
        }
    }
}

// Carries data both ways: answer and result tell the callback what to do, and the other fields
// record what it saw.
struct RequestSeen {
    std::vector<Bytes> names;
    vrix_cert_chain_and_key *answer = nullptr;
    int result = 0;
    int next_error = 0;
    int after_end_error = 0;
};

// Walks the list of authorities twice, rewinding after each pass, then optionally names a
// certificate. Its return value decides whether the handshake goes on.
int on_cert_request(vrix_connection *, void *ctx, vrix_certificate_request *request)
{
    auto *seen = static_cast<RequestSeen *>(ctx);
    vrix_certificate_authority_list *list = vrix_certificate_request_get_ca_list(request);
    uint8_t *name = nullptr;
    uint16_t length = 0;
    for (int pass = 0; pass < 2; pass++) {
        // Emptied for each pass, so what the test finds at the end comes from the second walk and
        // proves that the rewind works.
        seen->names.clear();
        while (vrix_certificate_authority_list_has_next(list)) {
            if (vrix_certificate_authority_list_next(list, &name, &length) < 0) {
                // Stops at the first bad entry and keeps its code. The value stays set, so the
                // probe past the end is skipped in both passes.
                seen->next_error = vrix_errno;
                break;
            }
            // Copies the bytes, because the pointer belongs to the library and the test looks at
            // the names after the callback has returned.
            seen->names.emplace_back(name, name + length);
        }
        if (seen->next_error == 0) {
            // Asks once more after the last entry, to record the error given for reading past the
            // end.
            seen->after_end_error = vrix_certificate_authority_list_next(list, &name, &length) == 0 ? 0 : vrix_errno;
        }
        vrix_certificate_authority_list_reread(list);
    }
    if (seen->answer != nullptr) {
        vrix_certificate_request_set_certificate(request, seen->answer);
    }
    return seen->result;
}

TEST_F(HandshakeMessages, CertificateRequestBothForms)
{
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // Two names, each with a two-byte length: 2 + 3 and 2 + 2 make 9 bytes.
    const Bytes authorities = { 0, 3, 'a', 'b', 'c', 0, 2, 'd', 'e' };
    // The config gets its own buffer for the list, already in wire form, and frees it with itself.
    ASSERT_EQ(vrix_realloc(&config->cert_authorities, uint32_t(authorities.size())), 0);
    std::memcpy(config->cert_authorities.data, authorities.data(), authorities.size());
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_cert_req_send(server));
    Bytes body = body_of(server);
    // A count of 2, then certificate types 1 (RSA signing) and 64 (ECDSA signing).
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 3), (Bytes { 2, 1, 64 }));
    // The last 11 bytes are a two-byte length of 9 and the list copied unchanged.
    EXPECT_EQ(Bytes(body.end() - 11, body.end()), concat({ { 0, 9 }, authorities }));
    ASSERT_EQ(vrix_config_enable_cert_req_dss_legacy_compat(config), 0);
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_cert_req_send(server));
    Bytes dss = body_of(server);
    // The compatibility setting adds type 2 (DSS) between the other two and raises the count to 3.
    EXPECT_EQ(Bytes(dss.begin(), dss.begin() + 4), (Bytes { 3, 1, 2, 64 }));

    // A client without certificates answers later with an empty list.
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_cert_req_recv(client));
    EXPECT_EQ(client->handshake_params.our_chain_and_key, nullptr);
    Bytes dss_only = body;
    // Leaves the count at 2 but makes both types DSS, so nothing the client can use remains.
    dss_only[1] = 2, dss_only[2] = 2;
    set_body(client, dss_only);
    EXPECT_VRIX_FAIL(vrix_cert_req_recv(client), VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    // A count of zero followed directly by the rest of the message: well formed, but it offers no
    // type.
    set_body(client, concat({ { 0 }, Bytes(body.begin() + 3, body.end()) }));
    EXPECT_VRIX_FAIL(vrix_cert_req_recv(client), VRIX_ERR_CERT_TYPE_UNSUPPORTED);

    // With a default certificate it is chosen, with its scheme.
    vrix_cert_chain_and_key *rsa = chain(false);
    // The config only borrows this chain; the pointer is cleared again near the end of the test.
    config->default_certs_by_type[VRIX_PKEY_TYPE_RSA] = rsa;
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_cert_req_recv(client));
    EXPECT_EQ(client->handshake_params.our_chain_and_key, rsa);
    EXPECT_EQ(client->handshake_params.client_cert_pkey_type, VRIX_PKEY_TYPE_RSA);
    ASSERT_NE(client->handshake_params.client_cert_sig_scheme, nullptr);
    // The request may lead to either RSA padding, so the test only rules out an ECDSA scheme.
    EXPECT_NE(client->handshake_params.client_cert_sig_scheme->sig_alg, VRIX_SIGNATURE_ECDSA);

    // The callback sees the authorities in order, twice through a reread.
    RequestSeen seen;
    // The config keeps the address of seen, so seen must outlive the later reads, and the test
    // resets it in place rather than making a new one.
    ASSERT_EQ(vrix_config_set_cert_request_callback(config, (vrix_generic_callback) (void (*)(void)) on_cert_request, &seen), 0);
    // Clears the choice made above, so that a certificate found later can only come from the
    // callback.
    client->handshake_params.our_chain_and_key = nullptr;
    set_body(client, body);
    // The callback returned success but named no certificate. The default RSA chain is still
    // configured and is not used instead, because a registered callback replaces the automatic
    // choice.
    EXPECT_VRIX_FAIL(vrix_cert_req_recv(client), VRIX_ERR_NO_CERT_FOUND);
    EXPECT_EQ(seen.next_error, 0);
    EXPECT_EQ(seen.after_end_error, VRIX_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(seen.names.size(), 2u);
    EXPECT_EQ(seen.names[0], (Bytes { 'a', 'b', 'c' }));
    EXPECT_EQ(seen.names[1], (Bytes { 'd', 'e' }));
    seen.answer = rsa;
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_cert_req_recv(client));
    EXPECT_EQ(client->handshake_params.our_chain_and_key, rsa);
    // A non-zero return cancels the handshake even though the callback also names a certificate.
    seen.result = 1;
    set_body(client, body);
    EXPECT_VRIX_FAIL(vrix_cert_req_recv(client), VRIX_ERR_CANCELLED);

    // An empty name in the list.
    seen = RequestSeen();
    // Replaces the list with one of 4 bytes: a name of length 0, then a length of 1 with nothing
    // behind it. The walk has to stop at the empty name.
    Bytes empty_name = concat({ Bytes(body.begin(), body.end() - 11), { 0, 4, 0, 0, 0, 1 } });
    set_body(client, empty_name);
    EXPECT_VRIX_FAIL(vrix_cert_req_recv(client), VRIX_ERR_NO_CERT_FOUND);
    EXPECT_EQ(seen.next_error, VRIX_ERR_BAD_MESSAGE);
    // The accessors accept null and report it through their result, and has_next simply answers
    // no.
    EXPECT_EQ(vrix_certificate_authority_list_next(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(vrix_certificate_authority_list_has_next(nullptr));
    // Tear-down frees the chains before the config, so the config must not keep a pointer to this
    // one.
    config->default_certs_by_type[VRIX_PKEY_TYPE_RSA] = nullptr;

    // TLS 1.3: a non-zero request context is refused.
    vrix_connection *client13 = conn(VRIX_CLIENT, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    // An empty context and an empty extension block; the next lines change only the context
    // length.
    Bytes body13 = { 0, 0, 0 };
    Bytes context = body13;
    context[0] = 1;
    set_body(client13, context);
    EXPECT_VRIX_FAIL(vrix_tls13_cert_req_recv(client13), VRIX_ERR_BAD_MESSAGE);
}

// ---- ServerKeyExchange ----

TEST_F(HandshakeMessages, ServerKeyExchangeSignedParams)
{
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-ECDSA-AES128-GCM-SHA256");
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "ECDHE-ECDSA-AES128-GCM-SHA256");
    server->handshake_params.our_chain_and_key = chain(true);
    server->handshake_params.server_cert_sig_scheme = &vrix_ecdsa_sha256;
    // Stands in for the curve that negotiation would have picked; the server generates its key on
    // it while sending.
    server->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_secp256r1;
    Bytes client_random = random_bytes(32), server_random = random_bytes(32);
    // The signature covers both randoms, so the two ends need the same pair.
    for (auto *c : { client, server }) {
        std::memcpy(c->secrets.client_random, client_random.data(), 32);
        std::memcpy(c->secrets.server_random, server_random.data(), 32);
    }
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_key_send(server));
    Bytes body = body_of(server);
    // Named curve P-256, a 65-byte point, the scheme, then the signature.
    ASSERT_GT(body.size(), 4u + 65 + 4);
    // 3 means a named curve, 0 23 is P-256 and 65 is the length of an uncompressed point: one
    // marker byte and two 32-byte coordinates.
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes { 3, 0, 23, 65 }));
    EXPECT_EQ(body[69], 0x04);
    EXPECT_EQ(body[70], 0x03);
    // The signed part is 4 + 65 = 69 bytes. The scheme sits at 69 and 70, the signature length at
    // 71 and 72, and the signature starts at 73.
    Bytes params(body.begin(), body.begin() + 69);
    Bytes signature(body.begin() + 73, body.end());
    ASSERT_EQ(size_t(body[71] << 8 | body[72]), signature.size());
    std::string sig_path = write_temp_file(signature);
    // What was signed is client random, server random and parameters, in this order; the scheme
    // and the length are not covered.
    std::string data_path = write_temp_file(concat({ client_random, server_random, params }));
    EXPECT_NE(run_command("openssl dgst -sha256 -verify " + g_pki->dir + "/ec.pub -signature " + sig_path + " " +
                          data_path)
                      .find("Verified OK"),
              std::string::npos);
    unlink(sig_path.c_str());
    unlink(data_path.c_str());

    // Frees the old key before loading a new one. The reader releases the key after a successful
    // read and the cases below switch key types, so this runs before each attempt.
    auto load_server_key = [&](vrix_connection *c, bool ec) {
        std::vector<uint8_t> leaf = from_hex(g_pki->sh(std::string("openssl x509 -in ") + (ec ? "ec" : "rsa") +
                                                       ".pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
        vrix_blob der = { leaf.data(), uint32_t(leaf.size()), 0, 0 };
        int type = 0;
        vrix_pkey_free(&c->handshake_params.server_public_key);
        ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&c->handshake_params.server_public_key, &type, &der), 0);
        ASSERT_EQ(vrix_pkey_setup_for_type(&c->handshake_params.server_public_key, type), 0);
    };
    load_server_key(client, true);
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_server_key_recv(client));
    // Read from the message: the test never set a curve on the client.
    EXPECT_EQ(client->kex_params.server_ecc_evp_params.negotiated_curve, &vrix_ecc_curve_secp256r1);
    EXPECT_NE(client->kex_params.server_ecc_evp_params.evp_pkey, nullptr);
    EXPECT_EQ(client->handshake_params.server_public_key.pkey, nullptr) << "the key is done with";

    // An error of -1 means that any failure will do. That fits the row that flips a bit inside the
    // point, where either the point or the signature may be rejected first.
    struct Case {
        const char *name;
        Bytes body;
        int error;
        bool rsa_key = false;
    } cases[] = {
        { "explicit curve", concat({ { 1 }, Bytes(body.begin() + 1, body.end()) }), VRIX_ERR_BAD_MESSAGE },
        { "empty signature", concat({ params, { 4, 3, 0, 0 } }), VRIX_ERR_SAFETY },
        { "signature longer than the message", concat({ params, { 4, 3, 0x10, 0 }, signature }), VRIX_ERR_BAD_MESSAGE },
        { "ECDSA scheme for an RSA key", body, VRIX_ERR_INVALID_SIGNATURE_ALGORITHM, true },
        { "params changed", concat({ Bytes(body.begin(), body.begin() + 10), { uint8_t(body[10] ^ 1) }, Bytes(body.begin() + 11, body.end()) }),
          -1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the peer key left by the previous read, so each case starts with empty parameters.
        vrix_ecc_evp_params_free(&client->kex_params.server_ecc_evp_params);
        load_server_key(client, !c.rsa_key);
        set_body(client, c.body);
        if (c.error == -1) {
            EXPECT_NE(vrix_server_key_recv(client), 0);
        } else {
            EXPECT_VRIX_FAIL(vrix_server_key_recv(client), c.error);
        }
    }
    // The last case may leave the key loaded, so it is freed by hand.
    vrix_pkey_free(&client->handshake_params.server_public_key);
}

TEST_F(HandshakeMessages, ServerKeyExchangeDheAndTls11)
{
    // DHE with an RSA certificate: p, g and Ys, then the scheme and the signature.
    const std::string dh_pem = run_command(
            "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 2>/dev/null | openssl dhparam");
    // The config parses the PEM text, which gives the server the group it needs for a DHE suite.
    ASSERT_EQ(vrix_config_add_dhparams(config, dh_pem.c_str()), 0) << vrix_strerror_name(vrix_errno);
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "DHE-RSA-AES128-GCM-SHA256");
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "DHE-RSA-AES128-GCM-SHA256");
    server->handshake_params.our_chain_and_key = chain(false);
    server->handshake_params.server_cert_sig_scheme = &vrix_rsa_pss_rsae_sha256;
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_key_send(server));
    Bytes body = body_of(server);
    // 256 bytes of p and the three two-byte lengths of p, g and Ys are the least there can be.
    ASSERT_GT(body.size(), 256u + 6);
    // The length of p, 256 bytes for a 2048-bit group.
    EXPECT_EQ(body[0] << 8 | body[1], 256);

    std::vector<uint8_t> leaf = from_hex(g_pki->sh("openssl x509 -in rsa.pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    vrix_blob der = { leaf.data(), uint32_t(leaf.size()), 0, 0 };
    int type = 0;
    ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&client->handshake_params.server_public_key, &type, &der), 0);
    ASSERT_EQ(vrix_pkey_setup_for_type(&client->handshake_params.server_public_key, type), 0);
    set_body(client, body);
    EXPECT_VRIX_OK(vrix_server_key_recv(client));
    ASSERT_NE(client->kex_params.server_dh_params, nullptr);
    // A value cut short.
    ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&client->handshake_params.server_public_key, &type, &der), 0);
    // Loaded a second time because the successful read above released the key.
    ASSERT_EQ(vrix_pkey_setup_for_type(&client->handshake_params.server_public_key, type), 0);
    // p takes 2 + 256 bytes, so cutting at 200 ends the message inside the first value.
    set_body(client, Bytes(body.begin(), body.begin() + 200));
    EXPECT_VRIX_FAIL(vrix_server_key_recv(client), VRIX_ERR_BAD_MESSAGE);
    vrix_pkey_free(&client->handshake_params.server_public_key);

    // TLS 1.1 has no scheme field; the signed data is the same.
    vrix_connection *server11 = conn(VRIX_SERVER, "test_all", "ECDHE-ECDSA-AES128-SHA", VRIX_TLS11);
    vrix_connection *client11 = conn(VRIX_CLIENT, "test_all", "ECDHE-ECDSA-AES128-SHA", VRIX_TLS11);
    server11->handshake_params.our_chain_and_key = chain(true);
    // The scheme is not sent at TLS 1.1, so both sides have to settle on the same one without
    // seeing it.
    server11->handshake_params.server_cert_sig_scheme = &vrix_ecdsa_sha1;
    server11->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_secp256r1;
    ASSERT_EQ(vrix_stuffer_wipe(&server11->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_key_send(server11));
    Bytes body11 = body_of(server11);
    // The parameters fill bytes 0 to 68 as before. With no scheme in between, the signature length
    // is at 69 and the signature starts at 71.
    EXPECT_EQ(size_t(body11[69] << 8 | body11[70]), body11.size() - 71) << "the length follows the point";
    std::vector<uint8_t> ec_leaf = from_hex(g_pki->sh("openssl x509 -in ec.pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    vrix_blob ec_der = { ec_leaf.data(), uint32_t(ec_leaf.size()), 0, 0 };
    ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&client11->handshake_params.server_public_key, &type, &ec_der), 0);
    ASSERT_EQ(vrix_pkey_setup_for_type(&client11->handshake_params.server_public_key, type), 0);
    set_body(client11, body11);
    EXPECT_VRIX_OK(vrix_server_key_recv(client11));
    // Nothing in the message says so: the client derived this scheme from the version and the key
    // type.
    EXPECT_EQ(client11->handshake_params.server_cert_sig_scheme, &vrix_ecdsa_sha1);
}

// ---- The client's Certificate and CertificateVerify ----

TEST_F(HandshakeMessages, ClientCertificateAndVerify)
{
    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    // Keeps chain validation out of the way, so the results below depend on the message and on the
    // client-auth setting.
    trust_anything(server);

    // No certificate: an empty list, and a server that requires one refuses it.
    ASSERT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_client_cert_send(client));
    // A zero context length and a three-byte list total of zero.
    EXPECT_EQ(body_of(client), (Bytes { 0, 0, 0, 0 }));
    ASSERT_EQ(vrix_connection_set_client_auth_type(server, VRIX_CERT_AUTH_REQUIRED), 0);
    set_body(server, { 0, 0, 0, 0 });
    EXPECT_VRIX_FAIL(vrix_client_cert_recv(server), VRIX_ERR_MISSING_CLIENT_CERT);
    // The same empty message is accepted once a certificate is only optional, and the handshake
    // type records that none came, which tells the server not to wait for a CertificateVerify.
    ASSERT_EQ(vrix_connection_set_client_auth_type(server, VRIX_CERT_AUTH_OPTIONAL), 0);
    set_body(server, { 0, 0, 0, 0 });
    EXPECT_VRIX_OK(vrix_client_cert_recv(server));
    EXPECT_TRUE(server->handshake.handshake_type & VRIX_HS_NO_CLIENT_CERT);
    // A context of one byte, which is refused during the handshake even though a certificate is
    // optional.
    set_body(server, { 1, 0, 0, 0 });
    EXPECT_VRIX_FAIL(vrix_client_cert_recv(server), VRIX_ERR_BAD_MESSAGE);

    // A chain: kept without its TLS 1.3 extensions, its key taken for the CertificateVerify.
    client->handshake_params.our_chain_and_key = chain(true);
    // Signing needs a chain and a scheme, which normally come from the server's request; here both
    // are set by hand.
    client->handshake_params.client_cert_sig_scheme = &vrix_ecdsa_sha256;
    ASSERT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_client_cert_send(client));
    Bytes body = body_of(client);
    set_body(server, body);
    EXPECT_VRIX_OK(vrix_client_cert_recv(server));
    std::vector<uint8_t> leaf = from_hex(g_pki->sh("openssl x509 -in ec.pem -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
    const vrix_blob &kept = server->handshake_params.client_cert_chain;
    // What is kept is the leaf behind its three-byte length. The two-byte extension field that
    // follows each TLS 1.3 certificate is gone.
    ASSERT_EQ(kept.size, leaf.size() + 3);
    EXPECT_EQ(Bytes(kept.data + 3, kept.data + kept.size), leaf);
    // The key type is remembered for checking the scheme in the CertificateVerify.
    EXPECT_EQ(server->handshake_params.client_cert_pkey_type, VRIX_PKEY_TYPE_ECDSA);

    Bytes messages = random_bytes(400);
    // Both ends are fed after the certificate step, and before the signature is made, so that they
    // hash the same transcript.
    transcript({ client, server }, messages);
    ASSERT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_send(client));
    Bytes verify = body_of(client);
    set_body(server, verify);
    EXPECT_VRIX_OK(vrix_tls13_cert_verify_recv(server));
    verify[verify.size() - 1] ^= 1;
    set_body(server, verify);
    EXPECT_NE(vrix_tls13_cert_verify_recv(server), 0);

    // TLS 1.2: the scheme, then a signature over the running transcript hash.
    vrix_connection *client12 = conn(VRIX_CLIENT, "test_all", "ECDHE-ECDSA-AES128-GCM-SHA256");
    vrix_connection *server12 = conn(VRIX_SERVER, "test_all", "ECDHE-ECDSA-AES128-GCM-SHA256");
    trust_anything(server12);
    // Two connections share this chain. That is fine because neither owns it: each pointer is
    // cleared at tear-down and the chain is freed once.
    client12->handshake_params.our_chain_and_key = client->handshake_params.our_chain_and_key;
    client12->handshake_params.client_cert_sig_scheme = &vrix_ecdsa_sha256;
    ASSERT_EQ(vrix_stuffer_wipe(&client12->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_client_cert_send(client12));
    set_body(server12, body_of(client12));
    EXPECT_VRIX_OK(vrix_client_cert_recv(server12));
    // TLS 1.2 signs the transcript itself, without the spaces and context text of TLS 1.3, so both
    // ends need the same messages before signing.
    transcript({ client12, server12 }, messages);
    ASSERT_EQ(vrix_stuffer_wipe(&client12->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_client_cert_verify_send(client12));
    Bytes verify12 = body_of(client12);
    EXPECT_EQ(verify12[0], 0x04);
    EXPECT_EQ(verify12[1], 0x03);
    set_body(server12, verify12);
    EXPECT_VRIX_OK(vrix_client_cert_verify_recv(server12));
    Bytes rsa_scheme = verify12;
    // 0x0401 is RSA PKCS#1 with SHA-256, which cannot go with the ECDSA key from the certificate.
    rsa_scheme[0] = 0x04, rsa_scheme[1] = 0x01;
    set_body(server12, rsa_scheme);
    EXPECT_VRIX_FAIL(vrix_client_cert_verify_recv(server12), VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
}

// ---- NewSessionTicket ----

TEST_F(HandshakeMessages, TicketLifetimes)
{
    // The config's lifetimes and the clock count nanoseconds, while the resulting ticket lifetime
    // is in seconds.
    const uint64_t hour = 3600ull * 1000000000ull;
    FakeClock clock;
    // Far enough from zero that the largest age below, 25 hours, can be subtracted without
    // wrapping.
    clock.now = 100 * hour;
    // The config keeps the address of clock, so clock must last as long as the time is read.
    ASSERT_EQ(vrix_config_set_wall_clock(config, FakeClock::read, &clock), 0);
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // The lifetime is the least of what remains of the key, the session lifetime and seven days.
    // Row 1: 12 + 12 - 10 = 14 hours, or 50400 seconds, under the 15-hour session. Row 2: 470
    // hours remain, so the seven-day limit of 604800 applies. Row 3: 1 hour is left. Row 4: the
    // key ends exactly now, which gives 0 and not an error.
    struct Case {
        uint64_t age_hours, encrypt_hours, decrypt_hours, session_hours;
        uint8_t version;
        uint32_t expected;
    } cases[] = {
        { 10, 12, 12, 15, VRIX_TLS12, 50400 },
        { 10, 240, 240, 480, VRIX_TLS12, 604800 },
        { 0, 1, 0, 15, VRIX_TLS12, 3600 },
        { 24, 12, 12, 15, VRIX_TLS12, 0 },
    };
    for (const auto &c : cases) {
        config->encrypt_decrypt_key_lifetime_in_nanos = c.encrypt_hours * hour;
        config->decrypt_key_lifetime_in_nanos = c.decrypt_hours * hour;
        config->session_state_lifetime_in_nanos = c.session_hours * hour;
        server->actual_protocol_version = c.version;
        // Starts at 1, so the row that expects 0 shows a real write.
        uint32_t lifetime = 1;
        EXPECT_VRIX_OK(vrix_generate_ticket_lifetime(server, clock.now - c.age_hours * hour, &lifetime));
        EXPECT_EQ(lifetime, c.expected) << c.age_hours;
    }
    uint32_t lifetime = 0;
    // A key introduced even one nanosecond in the future is refused, since its age would be
    // negative.
    EXPECT_VRIX_FAIL(vrix_generate_ticket_lifetime(server, clock.now + 1, &lifetime), VRIX_ERR_SAFETY);
    // The last row's settings still apply, a key life of 24 hours, so 25 hours is past the end.
    // Exactly 24 was accepted above.
    EXPECT_VRIX_FAIL(vrix_generate_ticket_lifetime(server, clock.now - 25 * hour, &lifetime), VRIX_ERR_SAFETY);
    // TLS 1.3 also keeps within the server's keying-material lifetime.
    server->actual_protocol_version = VRIX_TLS13;
    // With the last row's settings, 23 hours of key life and a 15-hour session would allow far
    // more than these 1000 seconds, so this limit decides.
    server->server_keying_material_lifetime = 1000;
    EXPECT_VRIX_OK(vrix_generate_ticket_lifetime(server, clock.now - hour, &lifetime));
    EXPECT_EQ(lifetime, 1000u);

    uint8_t four[4] = { 0x12, 0x34, 0x56, 0x78 };
    vrix_blob age = { four, 4, 0, 0 };
    uint32_t add = 0;
    EXPECT_VRIX_OK(vrix_generate_ticket_age_add(&age, &add));
    // The four bytes are read in network order, the first one highest.
    EXPECT_EQ(add, 0x12345678u);
    uint8_t two[2];
    vrix_blob nonce = { two, 2, 0, 0 };
    // The nonce is the ticket counter in two bytes, high byte first; 0x1234 shows the order, which
    // the small values cannot.
    for (uint16_t n : { 0, 1, 2, 0x1234 }) {
        EXPECT_VRIX_OK(vrix_generate_ticket_nonce(n, &nonce));
        EXPECT_EQ(two[0] << 8 | two[1], n);
    }
}

TEST_F(HandshakeMessages, Tls12TicketsEmptyUntilTicketsAreSealed)
{
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    server->session_ticket_status = 2;
    ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
    EXPECT_VRIX_OK(vrix_server_nst_send(server));
    // Four bytes of lifetime and a two-byte ticket length, all zero: the message is still sent,
    // but it carries no ticket.
    EXPECT_EQ(body_of(server), (Bytes { 0, 0, 0, 0, 0, 0 }));
    // An empty message does not count as a ticket sent.
    EXPECT_EQ(server->tickets_sent, 0);

    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // 0x1C20 is a lifetime hint of 7200 seconds; a two-byte length of 5 and the ticket follow.
    set_body(client, { 0, 0, 0x1C, 0x20, 0, 5, 1, 2, 3, 4, 5 });
    EXPECT_VRIX_OK(vrix_server_nst_recv(client));
    EXPECT_EQ(client->ticket_lifetime_hint, 7200u);
    ASSERT_EQ(client->client_ticket.size, 5u);
    EXPECT_EQ(client->client_ticket.data[4], 5);
    // An empty ticket leaves the one kept.
    set_body(client, { 0, 0, 0, 0, 0, 0 });
    // A server that has nothing new to give must not cost the client the ticket it already holds.
    EXPECT_VRIX_OK(vrix_server_nst_recv(client));
    EXPECT_EQ(client->client_ticket.size, 5u);
    // Claims 9 bytes of ticket where one follows.
    set_body(client, { 0, 0, 0, 0, 0, 9, 1 });
    EXPECT_VRIX_FAIL(vrix_server_nst_recv(client), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(HandshakeMessages, Tls13Tickets)
{
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    vrix_connection *server = conn(VRIX_SERVER, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    server->tickets_to_send = 2;
    // Starts as blocked, so the check below proves that the call resets it.
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_READ;
    EXPECT_VRIX_OK(vrix_tls13_server_nst_send(server, &blocked));
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_EQ(server->tickets_sent, 0);
    EXPECT_EQ(server->out.write_cursor, 0u) << "no ticket can be sealed yet: none is sent";
    vrix_connection *tls12 = conn(VRIX_SERVER, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    // The message has another layout in TLS 1.2, so the TLS 1.3 sender refuses the connection.
    EXPECT_VRIX_FAIL(vrix_tls13_server_nst_send(tls12, &blocked), VRIX_ERR_SAFETY);

    vrix_connection *client = conn(VRIX_CLIENT, "test_all", "TLS_AES_128_GCM_SHA256", VRIX_TLS13);
    Bytes resumption = random_bytes(32);
    // Planted directly, as no handshake derives it here; the session secret further down is
    // computed from it.
    std::memcpy(client->secrets.resumption_master_secret, resumption.data(), 32);
    // Unlike the other readers, this one takes its input as an argument, so the body goes into a
    // stuffer of its own and not into the handshake buffer.
    auto read = [&](vrix_connection *c, const Bytes &body) {
        vrix_blob blob = { const_cast<uint8_t *>(body.data()), uint32_t(body.size()), 0, 0 };
        vrix_stuffer in {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &blob), 0);
        return vrix_tls13_server_nst_recv(c, &in);
    };
    const Bytes ticket = { 0xAA, 0xBB, 0xCC };
    const Bytes nonce = { 0, 1 };
    // Layout: four-byte lifetime, four-byte age add, nonce with a one-byte length, ticket with a
    // two-byte length, empty extension block. The high byte of the ticket length is fixed at 0, so
    // tickets must stay under 256 bytes.
    auto message = [&](uint32_t lifetime, const Bytes &t) {
        return concat({ { uint8_t(lifetime >> 24), uint8_t(lifetime >> 16), uint8_t(lifetime >> 8), uint8_t(lifetime) },
                        { 1, 2, 3, 4 }, { 2 }, nonce, { 0, uint8_t(t.size()) }, t, { 0, 0 } });
    };
    // One second over the seven-day limit.
    EXPECT_VRIX_FAIL(read(client, message(604801, ticket)), VRIX_ERR_BAD_MESSAGE);
    EXPECT_VRIX_OK(read(client, message(0, ticket)));
    EXPECT_EQ(client->client_ticket.size, 0u) << "a withdrawn ticket is not kept";
    // Unlike TLS 1.2, a TLS 1.3 ticket may not be empty.
    EXPECT_VRIX_FAIL(read(client, message(600, {})), VRIX_ERR_SAFETY);
    // Only a client may receive a ticket, so the same valid message fails in the server role and,
    // below, on a TLS 1.2 connection.
    EXPECT_VRIX_FAIL(read(server, message(600, ticket)), VRIX_ERR_BAD_MESSAGE);
    vrix_connection *client12 = conn(VRIX_CLIENT, "test_all", "ECDHE-RSA-AES128-GCM-SHA256");
    EXPECT_VRIX_FAIL(read(client12, message(600, ticket)), VRIX_ERR_BAD_MESSAGE);

    // The per-ticket secret: HKDF-Expand-Label(resumption secret, "resumption", nonce, 32).
    vrix_blob nonce_blob = { const_cast<uint8_t *>(nonce.data()), 2, 0, 0 };
    // The result goes into the connection's own blob, which is then compared with a value computed
    // separately.
    EXPECT_VRIX_OK(vrix_generate_session_secret(client, &nonce_blob, &client->tls13_ticket_session_secret));
    // The info is the output length in two bytes, the label with its length and the nonce with its
    // length. The 32 bytes wanted are exactly one SHA-256 output, so a single HMAC with counter
    // byte 1 gives the whole expansion.
    const std::string expected = split_lines(run_python(
            "import hmac,hashlib,sys\ns,n=[bytes.fromhex(x) for x in sys.stdin.read().split()]\n"
            "label=b'tls13 resumption'\ninfo=(32).to_bytes(2,'big')+bytes([len(label)])+label+bytes([len(n)])+n\n"
            "print(hmac.new(s,info+b'\\x01',hashlib.sha256).hexdigest())",
            to_hex(resumption) + " " + to_hex(nonce)))[0];
    EXPECT_EQ(to_hex(client->tls13_ticket_session_secret.data, client->tls13_ticket_session_secret.size), expected);

    // Tickets switched off: the message is ignored.
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 0), 0);
    // This is the body refused earlier for its lifetime. It succeeds now, so the setting is
    // checked before the contents.
    EXPECT_VRIX_OK(read(client, message(604801, ticket)));
}

}  // namespace

}  // namespace handshake_messages_test
