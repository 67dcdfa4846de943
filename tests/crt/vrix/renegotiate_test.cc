// The client's reset for renegotiation: what it refuses and what it keeps.
#include <string.h>

#include "tls_fixture.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_renegotiate.h"
#include "vrix/vrix_stuffer.h"

namespace {

// Both callbacks fail if used, so a reset that needed the transport could not succeed.
int no_send(void *, const uint8_t *, uint32_t) { return -1; }
int no_recv(void *, uint8_t *, uint32_t) { return -1; }

class Renegotiate : public TlsTest {
protected:
    // An established TLS 1.2 client whose server announced secure renegotiation.
    static void establish(vrix_connection *conn, vrix_config *config)
    {
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS12;
        conn->client_protocol_version = VRIX_TLS12;
        conn->server_protocol_version = VRIX_TLS12;
        conn->secure_renegotiation = 1;
        // One parameter set serves both directions, as after a finished handshake; the reset test
        // follows this pointer to see where the old keys go.
        conn->client = conn->secure;
        conn->server = conn->secure;
    }
};

// Each block breaks one condition and leaves the others as establish() set them, so the error code
// points at that condition. The reset and the renegotiation call are checked separately because
// either can be called first.
TEST_F(Renegotiate, Refusals)
{
    Config config;
    uint8_t buf[16];
    ssize_t size = 0;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    {
        // A server may not start this, even with the secure renegotiation flag set.
        Conn server(VRIX_SERVER);
        establish(server, config);
        EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(server), VRIX_ERR_NO_RENEGOTIATION);
        EXPECT_VRIX_FAIL(vrix_renegotiate(server, buf, sizeof(buf), &size, &blocked), VRIX_ERR_NO_RENEGOTIATION);
    }
    {
        Conn client(VRIX_CLIENT);
        establish(client, config);
        // Without the peer's announcement the new handshake could not be tied to the old one, so
        // both calls refuse.
        client->secure_renegotiation = 0;
        EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(client), VRIX_ERR_NO_RENEGOTIATION);
        EXPECT_VRIX_FAIL(vrix_renegotiate(client, buf, sizeof(buf), &size, &blocked), VRIX_ERR_NO_RENEGOTIATION);
    }
    {
        Conn client(VRIX_CLIENT);
        establish(client, config);
        // No reset yet.
        EXPECT_VRIX_FAIL(vrix_renegotiate(client, buf, sizeof(buf), &size, &blocked), VRIX_ERR_INVALID_STATE);
        // The status is written even though the call fails, so a caller must look at the return
        // value first.
        EXPECT_EQ(blocked, VRIX_BLOCKED_ON_READ);
        // TLS 1.3 cannot renegotiate; the connection is left as it was.
        client->actual_protocol_version = VRIX_TLS13;
        // Kept to show that the refusal comes before any parameters are moved or replaced.
        vrix_crypto_parameters *secure = client->secure;
        EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(client), VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
        EXPECT_EQ(client->secure, secure);
        EXPECT_EQ(client->actual_protocol_version, VRIX_TLS13);
        // Output not yet sent.
        client->actual_protocol_version = VRIX_TLS12;
        ASSERT_EQ(vrix_stuffer_write_bytes(&client->out, buf, 10), 0);
        // A reset would drop these 10 unsent bytes, so it refuses, leaving them queued and the
        // renegotiation mark unset.
        EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(client), VRIX_ERR_INVALID_STATE);
        EXPECT_EQ(vrix_stuffer_data_available(&client->out), 10u);
        EXPECT_FALSE(client->handshake.renegotiation);
    }
    EXPECT_VRIX_FAIL(vrix_renegotiate_wipe(nullptr), VRIX_ERR_NULL);
    // The null connection is reported as an error even though the status pointer is null too.
    EXPECT_VRIX_FAIL(vrix_renegotiate(nullptr, buf, sizeof(buf), &size, nullptr), VRIX_ERR_NULL);
}

TEST_F(Renegotiate, ResetKeepsTheSessionAndTheTransport)
{
    Config config;
    Conn client(VRIX_CLIENT);
    establish(client, config);
    ASSERT_EQ(vrix_connection_set_send_cb(client, no_send), 0);
    ASSERT_EQ(vrix_connection_set_recv_cb(client, no_recv), 0);
    // Only the address matters: it is compared after the reset to show that the transport contexts
    // survive.
    int io_context = 0;
    client->send_io_context = &io_context;
    client->recv_io_context = &io_context;
    client->wire_bytes_in = 1234;
    client->wire_bytes_out = 5678;
    // TLS 1.2 Finished values are 12 bytes long. The renegotiation extension carries them to bind
    // the new handshake to the old, so the reset must keep them. The two fill bytes differ so that
    // a mix-up of the sides would show.
    client->handshake.finished_len = 12;
    memset(client->handshake.client_finished, 0xC1, 12);
    memset(client->handshake.server_finished, 0x5E, 12);
    client->session_id_len = 32;
    // Bytes of the next record already received but not yet read.
    const uint8_t pending[] = { 22, 3, 3, 0, 4 };
    ASSERT_EQ(vrix_stuffer_write_bytes(&client->buffer_in, pending, sizeof(pending)), 0);
    // Remembered before the reset, because client->secure points to a different set afterwards.
    vrix_crypto_parameters *secure = client->secure;

    EXPECT_VRIX_OK(vrix_renegotiate_wipe(client));
    EXPECT_TRUE(client->handshake.renegotiation);
    EXPECT_VRIX_OK(vrix_renegotiate_validate(client));
    // The old keys protect the new handshake in both directions, in the initial parameters'
    // place; the new handshake's keys go to a fresh secure set.
    EXPECT_EQ(client->initial, secure);
    EXPECT_EQ(client->client, secure);
    EXPECT_EQ(client->server, secure);
    // A null pointer would also differ from the old set, so it is ruled out before the comparison.
    ASSERT_NE(client->secure, nullptr);
    EXPECT_NE(client->secure, secure);
    EXPECT_EQ(client->wire_bytes_in, 1234u);
    EXPECT_EQ(client->wire_bytes_out, 5678u);
    EXPECT_EQ(client->handshake.finished_len, 12);
    EXPECT_EQ(client->handshake.client_finished[11], 0xC1);
    EXPECT_EQ(client->handshake.server_finished[0], 0x5E);
    EXPECT_EQ(client->actual_protocol_version, VRIX_TLS12);
    EXPECT_EQ(client->send_io_context, &io_context);
    EXPECT_EQ(client->recv_io_context, &io_context);
    EXPECT_TRUE(client->secure_renegotiation);
    // The old session's id is gone with the rest of the handshake state.
    EXPECT_EQ(client->session_id_len, 0);
    // ASSERT, so that memcmp below does not run over fewer bytes than it compares.
    ASSERT_EQ(vrix_stuffer_data_available(&client->buffer_in), sizeof(pending));
    // Compared from the read cursor, since unread bytes need not begin at the start of the buffer.
    EXPECT_EQ(memcmp(client->buffer_in.blob.data + client->buffer_in.read_cursor, pending, sizeof(pending)), 0);
}

}  // namespace
