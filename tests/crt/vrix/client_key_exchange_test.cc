/*
 * Runs both ends of a TLS 1.2 ClientKeyExchange in one process with no network. The fixture puts a
 * client and a server connection straight at that message, with equal randoms and suites, so no
 * earlier handshake message is needed. The client writes into its own handshake buffer, a helper
 * copies the body to the server's buffer, and the server's handler derives a master secret to
 * compare with the client's. One RSA certificate made by the openssl command serves the whole
 * suite, and a held key operation travels from the callback to the test through a file-level
 * pointer.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_async_pkey.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_prf.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace client_key_exchange_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty string and no error, so SetUp's assertion on the PEM
// load is the first check that follows.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns a self-signed RSA certificate and its key on disk. The files last only as long as the
// object, so tests read them while the suite's instance is alive.
struct RsaCert {
    OmbrelTest::TempFolder folder{"vrix-cke-"};  // removed with all it holds when the object goes
    std::string dir;
    RsaCert()
    {
        dir = folder.string();
        // The key is written without a passphrase so it can be loaded as plain PEM. Its 2048 bits
        // make each RSA ciphertext 256 bytes long, a size the tests rely on. Messages from openssl
        // are thrown away.
        run_command("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 30"
                    " -subj /CN=rsa 2>/dev/null");
    }
};
// Shared by the suite, so the key pair is generated once and not for each test.
RsaCert *g_rsa = nullptr;

// The operation captured by hold_callback, to be freed by the test. Whoever frees it must also set
// this to null, or TearDown frees it a second time.
vrix_async_pkey_op *pending_op = nullptr;
// Accepts the operation without performing it. The server's receive then stops with
// VRIX_ERR_ASYNC_BLOCKED until the test applies a result and calls the handler again.
int hold_callback(vrix_connection *, void *op)
{
    pending_op = static_cast<vrix_async_pkey_op *>(op);
    return 0;
}

class ClientKeyExchange : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (g_rsa == nullptr) {
            g_rsa = new RsaCert();
        }
    }
    static void TearDownTestSuite()
    {
        delete g_rsa;
        // Clearing the pointer lets SetUpTestSuite build a new certificate if the suite is run
        // again in the same process.
        g_rsa = nullptr;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        pending_op = nullptr;
        chain = vrix_cert_chain_and_key_new();
        std::string pem = slurp(g_rsa->dir + "/rsa.pem"), key = slurp(g_rsa->dir + "/rsa.key");
        ASSERT_EQ(vrix_cert_chain_and_key_load_pem(chain, pem.c_str(), key.c_str()), 0);
        config = vrix_config_new_minimal();
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(client, config), 0);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        for (vrix_connection *c : { client, server }) {
            // No hello messages are exchanged here, so the version and suite they would have
            // settled are set by hand on both ends.
            c->client_protocol_version = VRIX_TLS12;
            c->actual_protocol_version = VRIX_TLS12;
            c->secure->cipher_suite = suite(0x009C);  // TLS_RSA_WITH_AES_128_GCM_SHA256
            // Positioned at the ClientKeyExchange of a full TLS 1.2 handshake.
            c->handshake.handshake_type = NEGOTIATED | FULL_HANDSHAKE;
            // The position is searched for, so it follows the library's own message order. The
            // limit of 20 ends the loop with a failure if the sequence holds no CLIENT_KEY.
            for (c->handshake.message_number = 0; vrix_conn_get_current_message_type(c) != CLIENT_KEY;
                 c->handshake.message_number++) {
                ASSERT_LT(c->handshake.message_number, 20);
            }
            // Both connections get the same pair, client 0x00 to 0x1F and server 0x80 to 0x9F. The
            // randoms feed the master secret, so a difference between the ends would make the
            // secrets differ.
            for (int i = 0; i < 32; i++) {
                c->secrets.client_random[i] = uint8_t(i);
                c->secrets.server_random[i] = uint8_t(0x80 + i);
            }
        }
        server->handshake_params.our_chain_and_key = chain;
        // The client takes the server's public key from the first certificate of the chain,
        // standing in for the Certificate message.
        vrix_blob der = chain->cert_chain->head->raw;
        int type = -1;
        ASSERT_EQ(vrix_asn1der_to_public_key_and_type(&client->handshake_params.server_public_key, &type, &der), 0);
    }
    void TearDown() override
    {
        // Reached with an operation still held when a test stopped early, for example on a failed
        // assertion.
        if (pending_op != nullptr) {
            EXPECT_EQ(vrix_async_pkey_op_free(pending_op), 0);
        }
        // The connections go first, since they refer to the config and the chain freed below.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    static vrix_cipher_suite *suite(uint16_t value)
    {
        // The IANA value is split high byte first, as on the wire: 0xC02F becomes 0xC0, 0x2F.
        uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
        vrix_cipher_suite *s = nullptr;
        EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
        return s;
    }
    // A fresh ClientKeyExchange from the client (which releases the server's key once used).
    int client_sends()
    {
        // client_message copies from the start of this buffer, so bytes of an earlier message must
        // not remain in it.
        EXPECT_EQ(vrix_stuffer_wipe(&client->handshake.io), 0);
        if (client->handshake_params.server_public_key.pkey == nullptr) {
            vrix_blob der = chain->cert_chain->head->raw;
            int type = -1;
            EXPECT_EQ(vrix_asn1der_to_public_key_and_type(&client->handshake_params.server_public_key, &type, &der), 0);
        }
        return vrix_client_key_send(client);
    }
    // The client's message body moved into the server's handshake buffer.
    Bytes client_message()
    {
        vrix_stuffer *out = &client->handshake.io;
        // Takes the bytes from offset 0 to the write cursor. They hold the bare message body
        // without a handshake header, because the handlers are called directly.
        Bytes body(out->blob.data, out->blob.data + out->write_cursor);
        EXPECT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        EXPECT_EQ(vrix_stuffer_write_bytes(&server->handshake.io, body.data(), uint32_t(body.size())), 0);
        return body;
    }
    // Gives the server any bytes as its message. A failed assertion in here leaves only this
    // helper, and the calling test carries on.
    void put_body(const Bytes &body)
    {
        ASSERT_EQ(vrix_stuffer_wipe(&server->handshake.io), 0);
        ASSERT_EQ(vrix_stuffer_write_bytes(&server->handshake.io, body.data(), uint32_t(body.size())), 0);
    }
    static Bytes master(vrix_connection *c) { return Bytes(c->secrets.master_secret, c->secrets.master_secret + 48); }

    vrix_cert_chain_and_key *chain = nullptr;
    vrix_config *config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
};

TEST_F(ClientKeyExchange, RsaBothSidesAgreeOnTheMasterSecret)
{
    ASSERT_EQ(vrix_client_key_send(client), 0) << vrix_strerror_name(vrix_errno) << vrix_strerror_debug(vrix_errno, nullptr);
    Bytes body = client_message();
    // A 2-byte length, 0x0100 for 256, and then the RSA ciphertext.
    ASSERT_EQ(body.size(), 2u + 256u);
    EXPECT_EQ(body[0], 0x01);
    EXPECT_EQ(body[1], 0x00);
    ASSERT_EQ(vrix_client_key_recv(server), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_FALSE(server->rsa_failed);
    EXPECT_EQ(master(server), master(client));
    // Equality alone would also hold if neither side had computed anything.
    EXPECT_NE(master(server), Bytes(48, 0));
    // The pre-master secret does not outlive the key computation.
    EXPECT_EQ(Bytes(server->rsa_premaster_secret, server->rsa_premaster_secret + 48), Bytes(48, 0));
}

TEST_F(ClientKeyExchange, RsaFailuresAreHiddenUntilTheFinished)
{
    // A decrypted secret with another version, and one of the wrong length (an application's
    // result too): neither fails here; the failure flag is set and a random secret is used.
    ASSERT_EQ(client_sends(), 0);
    client_message();
    ASSERT_EQ(vrix_client_key_recv(server), 0);

    struct Case {
        const char *name;
        Bytes decrypted;
    };
    // The right length, but version 3,1 where the connection expects 3,3, so only the version
    // check can reject it.
    Bytes wrong_version(48, 0x44);
    wrong_version[0] = 3;
    wrong_version[1] = 1;
    for (const Case &c : std::vector<Case>{ { "wrong version", wrong_version }, { "47 bytes", Bytes(47, 0x44) },
                                            { "49 bytes", Bytes(49, 0x44) }, { "empty", Bytes() } }) {
        SCOPED_TRACE(c.name);
        // Flag and secret are cleared for each case; otherwise values left by the one before could
        // satisfy the checks.
        server->rsa_failed = 0;
        memset(server->rsa_premaster_secret, 0, 48);
        Bytes copy = c.decrypted;
        vrix_blob blob = { copy.data(), uint32_t(copy.size()), 0, 0 };
        // The false argument reports a decryption that worked, so the rejection has to come from
        // the content of the blob.
        EXPECT_VRIX_OK(vrix_rsa_client_key_recv_complete(server, false, &blob));
        EXPECT_TRUE(server->rsa_failed);
        Bytes premaster(server->rsa_premaster_secret, server->rsa_premaster_secret + 48);
        // The replacement still starts with the expected version 3,3; only the other 46 bytes are
        // random.
        EXPECT_EQ(premaster[0], 3);
        EXPECT_EQ(premaster[1], 3);
        EXPECT_NE(Bytes(premaster.begin() + 2, premaster.end()), Bytes(46, 0));
    }
    // A failed decryption reported by the key operation.
    server->rsa_failed = 0;
    Bytes fine(48, 0x55);
    fine[0] = 3;
    fine[1] = 3;
    vrix_blob blob = { fine.data(), 48, 0, 0 };
    // The blob is well formed here, so the reported failure alone sets the flag. The next call
    // passes the same blob with false and is accepted.
    EXPECT_VRIX_OK(vrix_rsa_client_key_recv_complete(server, true, &blob));
    EXPECT_TRUE(server->rsa_failed);
    server->rsa_failed = 0;
    EXPECT_VRIX_OK(vrix_rsa_client_key_recv_complete(server, false, &blob));
    EXPECT_FALSE(server->rsa_failed);

    // An undecryptable block: the handshake goes on with a secret the client does not know.
    ASSERT_EQ(client_sends(), 0);
    Bytes body = client_message();
    // Index 100 lies past the 2-byte length, inside the ciphertext. The message still parses, and
    // the damage shows only at decryption.
    body[100] ^= 0x5A;
    put_body(body);
    server->rsa_failed = 0;
    EXPECT_VRIX_OK(vrix_client_key_recv(server));
    EXPECT_NE(master(server), master(client));
}

TEST_F(ClientKeyExchange, RsaMessageLengths)
{
    struct Case {
        const char *name;
        Bytes body;
        int error;
    };
    // The first case announces 256 bytes and brings 3, the second announces none, and the third
    // ends halfway through the length field.
    for (const Case &c : std::vector<Case>{ { "length past the body", { 0x01, 0x00, 1, 2, 3 }, VRIX_ERR_BAD_MESSAGE },
                                            { "zero length", { 0x00, 0x00 }, VRIX_ERR_SAFETY },
                                            { "no length", { 0x01 }, VRIX_ERR_BAD_MESSAGE } }) {
        SCOPED_TRACE(c.name);
        put_body(c.body);
        EXPECT_VRIX_FAIL(vrix_client_key_recv(server), c.error);
    }
}

TEST_F(ClientKeyExchange, RsaThroughAnAsynchronousKeyOperation)
{
    ASSERT_EQ(vrix_config_set_async_pkey_callback(config, hold_callback), 0);
    ASSERT_EQ(client_sends(), 0);
    client_message();
    EXPECT_VRIX_FAIL(vrix_client_key_recv(server), VRIX_ERR_ASYNC_BLOCKED);
    ASSERT_NE(pending_op, nullptr);
    // The application answers with 47 bytes: a failed decryption, no error.
    const uint8_t short_result[47] = { 3, 3 };
    EXPECT_VRIX_OK(vrix_async_pkey_op_set_output(pending_op, short_result, sizeof short_result));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(pending_op, server));
    EXPECT_VRIX_OK(vrix_async_pkey_op_free(pending_op));
    pending_op = nullptr;
    EXPECT_TRUE(server->rsa_failed);
    // The handler runs again without reading the message again.
    EXPECT_VRIX_OK(vrix_stuffer_wipe(&server->handshake.io));
    EXPECT_VRIX_OK(vrix_client_key_recv(server));
    EXPECT_NE(master(server), master(client));
    // Back at its initial state, so the next exchange can start a new key operation.
    EXPECT_EQ(server->async_pkey_state, VRIX_ASYNC_NOT_INVOKED);

    // With the key performed by the library, both sides agree.
    server->rsa_failed = 0;
    ASSERT_EQ(client_sends(), 0);
    client_message();
    EXPECT_VRIX_FAIL(vrix_client_key_recv(server), VRIX_ERR_ASYNC_BLOCKED);
    // Here the library does the private key decryption itself, in place of the output set by hand
    // above.
    EXPECT_VRIX_OK(vrix_async_pkey_op_perform(pending_op, chain->private_key));
    EXPECT_VRIX_OK(vrix_async_pkey_op_apply(pending_op, server));
    EXPECT_VRIX_OK(vrix_async_pkey_op_free(pending_op));
    pending_op = nullptr;
    EXPECT_VRIX_OK(vrix_client_key_recv(server));
    EXPECT_FALSE(server->rsa_failed);
    EXPECT_EQ(master(server), master(client));
}

TEST_F(ClientKeyExchange, EcdheBothSidesAgree)
{
    for (vrix_connection *c : { client, server }) {
        // Replaces the RSA key transport suite from SetUp on both ends, which makes the same send
        // and receive calls take the ECDHE path.
        c->secure->cipher_suite = suite(0xC02F);  // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
        c->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_x25519;
    }
    ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&server->kex_params.server_ecc_evp_params), 0);
    // The client learns the server's point from its key exchange message.
    uint8_t point[64];
    vrix_blob point_blob = { point, sizeof point, 0, 0 };
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_init(&out, &point_blob), 0);
    ASSERT_EQ(vrix_ecc_evp_write_params_point(&server->kex_params.server_ecc_evp_params, &out), 0);
    // Covers only the bytes written, not the whole 64-byte scratch buffer, so the parser sees
    // exactly one point.
    vrix_blob written = { point, out.write_cursor, 0, 0 };
    ASSERT_EQ(vrix_ecc_evp_parse_params_point(&written, &client->kex_params.server_ecc_evp_params), 0);

    ASSERT_EQ(vrix_client_key_send(client), 0) << vrix_strerror_name(vrix_errno) << vrix_strerror_debug(vrix_errno, nullptr);
    Bytes body = client_message();
    EXPECT_EQ(body.size(), 33u);  // 1-byte length and a 32-byte point
    ASSERT_EQ(vrix_client_key_recv(server), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(master(server), master(client));
    // The ephemeral keys are gone once the secret is computed.
    EXPECT_EQ(server->kex_params.server_ecc_evp_params.evp_pkey, nullptr);
    EXPECT_EQ(client->kex_params.server_ecc_evp_params.evp_pkey, nullptr);
}

TEST_F(ClientKeyExchange, KemMessageChecks)
{
    vrix_blob other = {};
    // Only the connection's own shared_secret is accepted as the output blob. The next call passes
    // that one and fails later, because no KEM has been chosen.
    EXPECT_VRIX_FAIL(vrix_kem_client_key_recv(server, &other), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_kem_client_key_recv(server, &server->kex_params.kem_params.shared_secret), VRIX_ERR_NULL);
    server->kex_params.kem_params.kem = &vrix_mlkem_768;
    for (uint16_t length : { uint16_t(vrix_mlkem_768.ciphertext_length - 1), uint16_t(vrix_mlkem_768.ciphertext_length + 1) }) {
        // The length prefix agrees with the bytes that follow, so the refusal comes from the KEM's
        // fixed ciphertext size, missed by one byte on either side.
        Bytes body = { uint8_t(length >> 8), uint8_t(length) };
        body.resize(2 + length, 0);
        put_body(body);
        EXPECT_VRIX_FAIL(vrix_kem_client_key_recv(server, &server->kex_params.kem_params.shared_secret),
                         VRIX_ERR_BAD_MESSAGE);
    }
    server->kex_params.kem_params.kem = nullptr;
}

}  // namespace

}  // namespace client_key_exchange_test
