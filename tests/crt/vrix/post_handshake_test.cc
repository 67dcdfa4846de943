// Post-handshake message assembly and dispatch, and the next-protocol message body.
#include <string.h>

#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_stuffer.h"

namespace {

// Feeds records (as decrypted record bodies) to a connection's post-handshake receiver.
class PostHandshake : public TlsTest {
protected:
    // Ties one connection to the bytes it reads. config is declared before conn, so it is
    // destroyed after it and outlives the connection that uses it.
    struct Peer {
        Config config;
        Conn conn;
        vrix_stuffer saved_in {};
        // Backs conn->in between calls. Each feed replaces it, so a message still being assembled
        // has to live in the connection's own post_handshake.in.
        std::vector<uint8_t> record;
        explicit Peer(vrix_mode mode, uint8_t version) : conn(mode)
        {
            // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the
            // function, which a constructor, or feed with its int result, does not allow.
            EXPECT_EQ(vrix_connection_set_config(conn, config), 0);
            conn->actual_protocol_version = version;
            saved_in = conn->in;
        }
        // Runs before the members are destroyed, so the connection is torn down with its own input
        // stuffer and not one pointing into record.
        ~Peer() { conn->in = saved_in; }
        // Hands one record to the receiver; returns its result and how much of the record it used.
        int feed(const std::string &hex, uint32_t *left = nullptr)
        {
            record = from_hex(hex);
            vrix_blob blob {};
            EXPECT_EQ(vrix_blob_init(&blob, record.data(), (uint32_t) record.size()), 0);
            EXPECT_EQ(vrix_stuffer_init(&conn->in, &blob), 0);
            // Initialising over the blob leaves nothing to read. Moving the write cursor to the
            // end makes the whole record available.
            EXPECT_EQ(vrix_stuffer_skip_write(&conn->in, (uint32_t) record.size()), 0);
            int rc = vrix_post_handshake_recv(conn);
            if (left != nullptr) {
                *left = vrix_stuffer_data_available(&conn->in);
            }
            return rc;
        }
    };
};

TEST_F(PostHandshake, MessagesAcrossAndWithinRecords)
{
    {
        // Two HelloRequests in one record (a client without a renegotiation callback ignores
        // them): both handled, the record used up.
        Peer peer(VRIX_CLIENT, VRIX_TLS12);
        // Starts at a value no case expects, so the 0 below must have come from feed.
        uint32_t left = 99;
        // Each message starts with a type byte and a three-byte length. Eight zero bytes are
        // therefore two type 0 messages with empty bodies.
        EXPECT_VRIX_OK(peer.feed("0000000000000000", &left));
        EXPECT_EQ(left, 0u);
    }
    {
        // A header split over records waits for its second half.
        Peer peer(VRIX_CLIENT, VRIX_TLS12);
        // Both halves go to the same Peer, since the first two header bytes are kept in the
        // connection. Blocked here means that more input is needed, not that the message is bad.
        EXPECT_VRIX_FAIL(peer.feed("0000"), VRIX_ERR_IO_BLOCKED);
        EXPECT_VRIX_OK(peer.feed("0000"));
    }
    {
        // A NewSessionTicket whose body spans three records is assembled by a client (tickets
        // are off here, so the complete message is accepted and dropped).
        Peer peer(VRIX_CLIENT, VRIX_TLS13);
        // Lengths here count hex digits, two a byte, so 600 digits make a 300-byte body.
        std::string body(2 * 300, 'a');
        // Type 4 with length 00012c, which is 300. This record carries the 4 header bytes and the
        // first 100 of the body.
        EXPECT_VRIX_FAIL(peer.feed("0400012c" + body.substr(0, 200)), VRIX_ERR_IO_BLOCKED);
        EXPECT_TRUE(peer.conn->post_handshake.in.owned);
        // 304 is the header's 4 bytes plus the body's 300: the buffer is sized for the whole
        // message from the first record on.
        EXPECT_EQ(peer.conn->post_handshake.in.blob.size, 304u);
        EXPECT_VRIX_FAIL(peer.feed(body.substr(200, 200)), VRIX_ERR_IO_BLOCKED);
        uint32_t left = 99;
        // The last 100 bytes are followed by an empty type 0 message, so the receiver has to go on
        // reading after the assembled one. RefusedMessages has that message refused in TLS 1.3,
        // but only after setting handshake_type.
        EXPECT_VRIX_OK(peer.feed(body.substr(400) + "00000000", &left));
        EXPECT_EQ(left, 0u);
        // Back over the fixed header buffer once the message is done.
        EXPECT_FALSE(peer.conn->post_handshake.in.owned);
    }
    {
        // A server does not buffer a body that spans records.
        Peer peer(VRIX_SERVER, VRIX_TLS13);
        // Length 2 with one body byte present. The client above got a blocked result for such a
        // gap, while the server fails at once.
        EXPECT_VRIX_FAIL(peer.feed("1800000200"), VRIX_ERR_BAD_MESSAGE);
    }
}

TEST_F(PostHandshake, RefusedMessages)
{
    // Each record is complete except the first, whose header alone is enough: length 010001 is
    // 65537, one more than 64 KiB. The two KeyUpdate rows differ in their reason: the first has a
    // valid request byte but the wrong version, the second the right version but a byte other than
    // 0 or 1.
    struct Case {
        const char *name;
        vrix_mode mode;
        uint8_t version;
        const char *record;
        int code;
    } cases[] = {
        { "longer than 64 KiB", VRIX_CLIENT, VRIX_TLS13, "04010001", VRIX_ERR_BAD_MESSAGE },
        { "post-handshake CertificateRequest", VRIX_CLIENT, VRIX_TLS13, "0d00000400000000", VRIX_ERR_BAD_MESSAGE },
        { "unknown type", VRIX_CLIENT, VRIX_TLS13, "6300000100", VRIX_ERR_BAD_MESSAGE },
        { "KeyUpdate below TLS 1.3", VRIX_CLIENT, VRIX_TLS12, "1800000100", VRIX_ERR_BAD_MESSAGE },
        { "KeyUpdate request byte 2", VRIX_SERVER, VRIX_TLS13, "1800000102", VRIX_ERR_BAD_MESSAGE },
        { "HelloRequest in TLS 1.3", VRIX_CLIENT, VRIX_TLS13, "00000000", VRIX_ERR_BAD_MESSAGE },
        { "ticket to a server", VRIX_SERVER, VRIX_TLS13, "0400000100", VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.mode, c.version);
        // The row is found by its name, so renaming it in the table without changing this line
        // drops the setting it depends on.
        if (std::string(c.name) == "HelloRequest in TLS 1.3") {
            peer.conn->handshake.handshake_type = 1;  // NEGOTIATED
        }
        EXPECT_VRIX_FAIL(peer.feed(c.record), c.code);
    }
}

TEST_F(PostHandshake, SendBelowTls13DoesNothing)
{
    Config config;
    Conn conn(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    conn->actual_protocol_version = VRIX_TLS12;
    // Starts as blocked, so the call must itself write the not-blocked status even though it has
    // nothing to send.
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_READ;
    EXPECT_VRIX_OK(vrix_post_handshake_send(conn, &blocked));
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_EQ(vrix_stuffer_data_available(&conn->out), 0u);
}

TEST_F(PostHandshake, NextProtocolBody)
{
    // The length byte, the name, the padding length byte and the padding together fill a multiple
    // of 32, giving 32 - (length + 2) % 32. A length of 30 already fills 32 bytes and still gets
    // 32 more, so padding is never 0.
    struct Padding {
        uint8_t length;
        uint8_t padding;
    } paddings[] = { { 2, 28 }, { 30, 32 }, { 0, 30 }, { 29, 1 }, { 255, 31 } };
    for (const Padding &p : paddings) {
        uint8_t out = 0;
        EXPECT_VRIX_OK(vrix_calculate_padding(p.length, &out));
        EXPECT_EQ(out, p.padding) << int(p.length);
        // The sum is done in int, so the largest name does not wrap: 255 + 2 + 31 is 288, or 9 *
        // 32.
        EXPECT_EQ((p.length + 2 + out) % 32, 0);
    }

    Config config;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    client->actual_protocol_version = VRIX_TLS12;
    strcpy(client->application_protocol, "h2");
    vrix_stuffer out {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    EXPECT_VRIX_OK(vrix_write_npn_protocol(client, &out));
    std::string body = to_hex(out.blob.data, out.write_cursor);
    // Name length 2, "h2", padding length 1c (28), then 28 zero bytes: 3 + 1 + 28 is 32.
    EXPECT_EQ(body, "026832" "1c" + std::string(56, '0'));
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // The 1b row is consistent in itself, 27 announced and 27 present, but a two-byte name calls
    // for 28. The cut-short rows announce more than they carry: 28 bytes of padding with 5
    // present, and a 10-byte name with 2.
    struct Case {
        const char *name;
        std::string hex;
        int code;
    } cases[] = {
        { "as written", body, 0 },
        { "non-zero padding byte", "026832" "1c" + std::string(54, '0') + "01", VRIX_ERR_SAFETY },
        { "byte after the padding", body + "00", VRIX_ERR_SAFETY },
        { "wrong padding length", "026832" "1b" + std::string(54, '0'), VRIX_ERR_SAFETY },
        { "padding cut short", "026832" "1c" + std::string(10, '0'), VRIX_ERR_BAD_MESSAGE },
        { "protocol cut short", "0a6832", VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so a protocol left by an earlier case cannot satisfy the
        // check.
        Conn server(VRIX_SERVER);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        std::vector<uint8_t> bytes = from_hex(c.hex);
        vrix_blob blob {};
        vrix_stuffer in {};
        ASSERT_EQ(vrix_blob_init(&blob, bytes.data(), (uint32_t) bytes.size()), 0);
        ASSERT_EQ(vrix_stuffer_init(&in, &blob), 0);
        ASSERT_EQ(vrix_stuffer_skip_write(&in, (uint32_t) bytes.size()), 0);
        if (c.code == 0) {
            EXPECT_VRIX_OK(vrix_read_npn_protocol(server, &in));
            EXPECT_STREQ(server->application_protocol, "h2");
        } else {
            EXPECT_VRIX_FAIL(vrix_read_npn_protocol(server, &in), c.code);
        }
    }

    // The message belongs to TLS 1.2 only.
    client->actual_protocol_version = VRIX_TLS13;
    // This client wrote the body without error as TLS 1.2, and only the version has changed since.
    EXPECT_VRIX_FAIL(vrix_next_protocol_send(client), VRIX_ERR_BAD_MESSAGE);
    Conn server(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_FAIL(vrix_next_protocol_recv(server), VRIX_ERR_BAD_MESSAGE);
}

}  // namespace
