#include <cstring>
#include <deque>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_quic_support.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_send.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

// One direction of an in-memory transport: an empty pipe would block.
struct Pipe {
    std::deque<uint8_t> bytes;
    std::vector<uint8_t> written;  // everything ever sent into this pipe

    static int send(void *ctx, const uint8_t *buf, uint32_t len)
    {
        auto *p = static_cast<Pipe *>(ctx);
        p->bytes.insert(p->bytes.end(), buf, buf + len);
        p->written.insert(p->written.end(), buf, buf + len);
        return int(len);
    }
    static int recv(void *ctx, uint8_t *buf, uint32_t len)
    {
        auto *p = static_cast<Pipe *>(ctx);
        if (p->bytes.empty()) {
            errno = EAGAIN;
            return -1;
        }
        uint32_t n = std::min<uint32_t>(len, uint32_t(p->bytes.size()));
        for (uint32_t i = 0; i < n; i++) {
            buf[i] = p->bytes.front();
            p->bytes.pop_front();
        }
        return int(n);
    }
    void feed(const std::vector<uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

std::vector<uint8_t> message(uint8_t type, uint32_t len, uint8_t fill = 0x5A)
{
    std::vector<uint8_t> m = { type, uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len) };
    m.resize(4 + len, fill);
    return m;
}

// The handshake handlers swapped for ones that write a small body marked with the message and
// consume whatever they are given; the loop, the framing and the transport are the real ones.
std::vector<std::vector<uint8_t>> *bodies_seen;

int writer(vrix_connection *conn)
{
    message_type_t m = vrix_conn_get_current_message_type(conn);
    std::vector<uint8_t> body(3 + m, uint8_t(0x40 + m));
    return vrix_stuffer_write_bytes(&conn->handshake.io, body.data(), uint32_t(body.size()));
}

int reader(vrix_connection *conn)
{
    message_type_t m = vrix_conn_get_current_message_type(conn);
    vrix_stuffer *io = &conn->handshake.io;
    if (bodies_seen != nullptr) {
        bodies_seen->emplace_back(io->blob.data + io->read_cursor, io->blob.data + io->write_cursor);
    }
    if (m == SERVER_HELLO && conn->mode == VRIX_CLIENT) {
        // No keys are agreed by these handlers: the version stays below 1.3 so that only the
        // loop and the framing run, under the TLS 1.3 table.
        conn->handshake.handshake_type = NEGOTIATED | FULL_HANDSHAKE;
        conn->actual_protocol_version = VRIX_TLS12;
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
    }
    if (m == CLIENT_HELLO && conn->mode == VRIX_SERVER) {
        conn->handshake.handshake_type = NEGOTIATED | FULL_HANDSHAKE;
        conn->actual_protocol_version = VRIX_TLS12;
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
    }
    return vrix_stuffer_skip_read(io, vrix_stuffer_data_available(io));
}

class Quic : public TlsTest {
protected:
    Pipe to_server, to_client;
    vrix_config *config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    std::vector<std::vector<uint8_t>> seen;
    bool scripted = false;

    void SetUp() override
    {
        TlsTest::SetUp();
        bodies_seen = &seen;
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_enable_quic(config), 0);
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        for (vrix_connection *c : { client, server }) {
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(vrix_connection_set_config(c, config), 0);
            ASSERT_EQ(vrix_connection_set_blinding(c, VRIX_SELF_SERVICE_BLINDING), 0);
            ASSERT_EQ(vrix_connection_set_send_cb(c, Pipe::send), 0);
            ASSERT_EQ(vrix_connection_set_recv_cb(c, Pipe::recv), 0);
        }
        ASSERT_EQ(vrix_connection_set_send_ctx(client, &to_server), 0);
        ASSERT_EQ(vrix_connection_set_recv_ctx(client, &to_client), 0);
        ASSERT_EQ(vrix_connection_set_send_ctx(server, &to_client), 0);
        ASSERT_EQ(vrix_connection_set_recv_ctx(server, &to_server), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        if (scripted) {
            EXPECT_EQ(vrix_handshake_test_reset_handlers(), 0);
        }
        bodies_seen = nullptr;
        TlsTest::TearDown();
    }

    void script_handlers()
    {
        scripted = true;
        for (int m = 0; m < APPLICATION_DATA; m++) {
            for (int mode : { 0, 1 }) {
                bool client_writes = m == CLIENT_HELLO || (m >= CLIENT_CERT && m <= CLIENT_FINISHED)
                        || m == END_OF_EARLY_DATA;
                bool writes = client_writes == (mode == VRIX_CLIENT);
                for (bool tls13 : { false, true }) {
                    ASSERT_EQ(vrix_handshake_test_set_handler(tls13, message_type_t(m), mode, writes ? writer : reader), 0);
                }
            }
        }
    }

    static int step(vrix_connection *c)
    {
        vrix_blocked_status b;
        return vrix_negotiate(c, &b) < 0 ? vrix_errno : 0;
    }
};

TEST_F(Quic, FlagsFollowTheConfigurationAndExcludeReceiveBuffering)
{
    EXPECT_TRUE(vrix_connection_is_quic_enabled(client));
    EXPECT_TRUE(vrix_connection_is_quic_enabled(server));
    EXPECT_FALSE(vrix_connection_is_quic_enabled(nullptr));
    // Read-ahead and QUIC exclude each other, whichever comes second.
    EXPECT_EQ(vrix_connection_set_recv_buffering(client, true), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_STATE);

    Conn plain(VRIX_CLIENT);
    EXPECT_FALSE(vrix_connection_is_quic_enabled(plain));
    ASSERT_EQ(vrix_connection_set_recv_buffering(plain, true), 0);
    EXPECT_EQ(vrix_connection_enable_quic(plain), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_STATE);
    ASSERT_EQ(vrix_connection_set_recv_buffering(plain, false), 0);
    EXPECT_EQ(vrix_connection_enable_quic(plain), 0);
    EXPECT_TRUE(vrix_connection_is_quic_enabled(plain));

    // Rebinding to a configuration without QUIC leaves it on.
    Config other;
    ASSERT_EQ(vrix_connection_set_config(client, other), 0);
    EXPECT_TRUE(vrix_connection_is_quic_enabled(client));
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);

    EXPECT_FALSE(vrix_connection_are_session_tickets_enabled(nullptr));
    EXPECT_FALSE(vrix_connection_are_session_tickets_enabled(plain));
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    EXPECT_TRUE(vrix_connection_are_session_tickets_enabled(client));
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 0), 0);
    EXPECT_FALSE(vrix_connection_are_session_tickets_enabled(client));
}

TEST_F(Quic, NullArgumentsAndTransportParameters)
{
    vrix_blocked_status b;
    uint8_t type = 0;
    const uint8_t *data = nullptr;
    uint16_t len = 7;
    EXPECT_EQ(vrix_config_enable_quic(nullptr), -1);
    EXPECT_EQ(vrix_connection_enable_quic(nullptr), -1);
    EXPECT_EQ(vrix_quic_read_handshake_message(nullptr, &type), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_quic_write_handshake_message(nullptr), -1);
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(nullptr, &b), -1);
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_connection_get_quic_transport_parameters(client, nullptr, &len), -1);
    EXPECT_EQ(vrix_connection_set_secret_callback(client, nullptr, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);

    // None received yet: an empty range.
    ASSERT_EQ(vrix_connection_get_quic_transport_parameters(client, &data, &len), 0);
    EXPECT_EQ(len, 0);
}

// Application data and alerts have no place in QUIC: the QUIC layer carries its own.
TEST_F(Quic, ApplicationDataIsRefused)
{
    vrix_blocked_status b;
    uint8_t buf[8] = { 0 };
    client->actual_protocol_version = VRIX_TLS13;
    EXPECT_EQ(vrix_send(client, buf, sizeof buf, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
    EXPECT_EQ(vrix_recv(client, buf, sizeof buf, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
}

// Every message crosses bare: type, 3-byte length, body, with no record header, in both
// directions, until both sides are done.
TEST_F(Quic, HandshakeMessagesCrossBare)
{
    script_handlers();
    ASSERT_EQ(step(client), VRIX_ERR_IO_BLOCKED);
    // The ClientHello is exactly the message the writer built.
    std::vector<uint8_t> ch = message(1, 3 + CLIENT_HELLO, uint8_t(0x40 + CLIENT_HELLO));
    EXPECT_EQ(to_server.written, ch);

    for (int round = 0; round < 10 && !(vrix_handshake_is_complete(client) && vrix_handshake_is_complete(server));
         round++) {
        int s = step(server);
        ASSERT_TRUE(s == 0 || s == VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(s);
        int c = step(client);
        ASSERT_TRUE(c == 0 || c == VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(c);
    }
    EXPECT_EQ(step(client), 0);
    EXPECT_EQ(step(server), 0);
    EXPECT_STREQ(vrix_connection_get_last_message_name(client), "APPLICATION_DATA");
    EXPECT_STREQ(vrix_connection_get_last_message_name(server), "APPLICATION_DATA");

    // The server's flight, parsed back as bare messages: each starts with its own header and
    // carries the body its writer built.
    const auto &w = to_client.written;
    size_t off = 0;
    int messages = 0;
    while (off < w.size()) {
        ASSERT_GE(w.size() - off, 4u);
        uint32_t len = uint32_t(w[off + 1]) << 16 | uint32_t(w[off + 2]) << 8 | w[off + 3];
        ASSERT_GE(w.size() - off - 4, len);
        ASSERT_GT(len, 3u);
        EXPECT_EQ(w[off + 4], uint8_t(0x40 + len - 3));
        off += 4 + len;
        messages++;
    }
    EXPECT_EQ(messages, 5);  // ServerHello, EncryptedExtensions, Certificate, CertificateVerify, Finished
    // The reader saw the body without the header.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::vector<uint8_t>(3 + CLIENT_HELLO, uint8_t(0x40 + CLIENT_HELLO)));
}

TEST_F(Quic, MessageTricklingInIsAssembledOverBlockedCalls)
{
    script_handlers();
    std::vector<uint8_t> ch = message(1, 300, 0x33);
    size_t blocked = 0;
    for (uint8_t byte : ch) {
        ASSERT_EQ(vrix_conn_get_current_message_type(server), CLIENT_HELLO);
        to_server.feed({ byte });
        ASSERT_EQ(step(server), VRIX_ERR_IO_BLOCKED);
        blocked++;
    }
    EXPECT_EQ(blocked, ch.size());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::vector<uint8_t>(300, 0x33));
    EXPECT_NE(vrix_conn_get_current_message_type(server), CLIENT_HELLO);
}

TEST_F(Quic, BodyLengthLimits)
{
    struct Case {
        uint32_t len;
        int err;
    } cases[] = {
        { 65535, VRIX_ERR_IO_BLOCKED },  // taken whole; the server then writes and waits
        { 65536, VRIX_ERR_BAD_MESSAGE },
        { 0xFFFFFF, VRIX_ERR_BAD_MESSAGE },
        { 0, VRIX_ERR_BAD_MESSAGE },  // nothing to deliver: refused rather than spun on
    };
    script_handlers();
    for (auto c : cases) {
        SCOPED_TRACE(c.len);
        Conn s(VRIX_SERVER);
        Pipe in, out;
        ASSERT_EQ(vrix_connection_set_config(s, config), 0);
        ASSERT_EQ(vrix_connection_set_blinding(s, VRIX_SELF_SERVICE_BLINDING), 0);
        ASSERT_EQ(vrix_connection_set_send_cb(s, Pipe::send), 0);
        ASSERT_EQ(vrix_connection_set_recv_cb(s, Pipe::recv), 0);
        ASSERT_EQ(vrix_connection_set_send_ctx(s, &out), 0);
        ASSERT_EQ(vrix_connection_set_recv_ctx(s, &in), 0);
        in.feed(message(1, c.len));
        EXPECT_EQ(step(s), c.err);
        if (c.err == VRIX_ERR_IO_BLOCKED) {
            EXPECT_NE(vrix_conn_get_current_message_type(s), CLIENT_HELLO);
            EXPECT_FALSE(out.written.empty());
        }
    }
}

// After the handshake only tickets are TLS's to handle; QUIC does its own key update.
TEST_F(Quic, PostHandshakeMessages)
{
    client->actual_protocol_version = VRIX_TLS13;
    vrix_blocked_status b = VRIX_NOT_BLOCKED;

    // A KeyUpdate, whole.
    to_client.feed({ 24, 0, 0, 1, 0 });
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_UNSUPPORTED_WITH_QUIC);

    // A ticket arriving in two parts: the first call blocks on read, the second takes it.
    std::vector<uint8_t> nst = message(4, 20, 0);
    to_client.feed(std::vector<uint8_t>(nst.begin(), nst.begin() + 6));
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(b, VRIX_BLOCKED_ON_READ);
    to_client.feed(std::vector<uint8_t>(nst.begin() + 6, nst.end()));
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, &b), 0);
    EXPECT_EQ(b, VRIX_NOT_BLOCKED);

    // With tickets on, a malformed ticket is the ticket reader's error, and the next message
    // starts clean.
    ASSERT_EQ(vrix_config_set_session_tickets_onoff(config, 1), 0);
    to_client.feed(message(4, 3, 1));
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE);
    to_client.feed({ 24, 0, 0, 1, 0 });
    EXPECT_EQ(vrix_recv_quic_post_handshake_message(client, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_UNSUPPORTED_WITH_QUIC);
}

}  // namespace
