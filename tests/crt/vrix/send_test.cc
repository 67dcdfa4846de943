// The application-data send path and shutdown, between a client and a server whose record keys
// are installed by hand, over an in-memory link or a socket pair.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_send.h"

namespace {

// Builds repeatable test data: with seed 3 the bytes run 3, 16, 29 and so on, modulo 256. Since 13
// is odd, the sequence repeats only after 256 bytes, so lost or reordered pieces show up in a
// comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = uint8_t(seed + i * 13);
    }
    return v;
}

// One direction of the link: bytes written by one side, read by the other. The writer may be
// refused (EAGAIN) or allowed only `budget` more bytes.
struct Lane {
    std::deque<uint8_t> bytes;
    bool refuse = false;
    // Makes send return 0, which is neither an error nor progress; it is checked before refuse and
    // budget.
    bool take_nothing = false;
    // SIZE_MAX means unlimited and is left untouched; any other value counts down as bytes are
    // accepted.
    size_t budget = SIZE_MAX;
    // Counts every call, including those that are refused or take nothing, so a test can tell
    // whether the library retried by itself.
    int sends = 0;
    // Runs at the start of a send, before any byte is accepted, which lets a test call back into
    // the library in the middle of a write.
    std::function<void()> on_send;
    static int send(void *ctx, const uint8_t *buf, uint32_t len)
    {
        auto *l = static_cast<Lane *>(ctx);
        l->sends++;
        if (l->on_send) {
            l->on_send();
        }
        if (l->take_nothing) {
            return 0;
        }
        if (l->refuse || l->budget == 0) {
            // errno has to be EAGAIN here, since that is what tells a transport that is merely
            // full from one that is broken.
            errno = EAGAIN;
            return -1;
        }
        // A write larger than the budget is cut short: with 200 left, a 500-byte write takes 200,
        // and the next one is refused with EAGAIN.
        size_t n = std::min((size_t) len, l->budget);
        if (l->budget != SIZE_MAX) {
            l->budget -= n;
        }
        l->bytes.insert(l->bytes.end(), buf, buf + n);
        return (int) n;
    }
    static int recv(void *ctx, uint8_t *buf, uint32_t len)
    {
        auto *l = static_cast<Lane *>(ctx);
        // An empty lane means nothing has arrived yet. Returning 0 instead would look like the
        // peer closing the stream.
        if (l->bytes.empty()) {
            errno = EAGAIN;
            return -1;
        }
        size_t n = std::min((size_t) len, l->bytes.size());
        std::copy(l->bytes.begin(), l->bytes.begin() + (long) n, buf);
        l->bytes.erase(l->bytes.begin(), l->bytes.begin() + (long) n);
        return (int) n;
    }
};

vrix_cipher_suite *suite_of(uint16_t value)
{
    // Suite values travel with the high byte first, so 0xC02F is looked up as the bytes C0 2F.
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
    return s;
}

// Keys of one direction into the connection's secure parameters; both ends get the same.
void install_keys(vrix_connection *conn, vrix_cipher_suite *suite, bool client_direction)
{
    vrix_crypto_parameters *p = conn->secure;
    p->cipher_suite = suite;
    const vrix_cipher *cipher = suite->record_alg->cipher;
    // Each direction gets its own seeds for key, MAC key and IV, so an end that used the other
    // direction's secrets would fail to read the records.
    std::vector<uint8_t> key = pattern(cipher->key_material_size, client_direction ? 1 : 2);
    std::vector<uint8_t> mac_key = pattern(20, client_direction ? 5 : 6);
    vrix_session_key *sk = client_direction ? &p->client_key : &p->server_key;
    vrix_blob k = { key.data(), (uint32_t) key.size(), 0, 0 };
    ASSERT_EQ(cipher->init(sk), 0);
    // The client writes in the client direction and the server in the other. For the server with
    // client_direction true this gives false == true, so it gets the decryption key.
    bool writing = (conn->mode == VRIX_CLIENT) == client_direction;
    ASSERT_EQ(writing ? cipher->set_encryption_key(sk, &k) : cipher->set_decryption_key(sk, &k), 0);
    // A composite cipher computes the MAC together with the encryption, so it needs the MAC key in
    // addition to its cipher key.
    if (cipher->kind == VRIX_COMPOSITE) {
        ASSERT_EQ(cipher->io.comp.set_mac_write_key(sk, mac_key.data(), (uint32_t) mac_key.size()), 0);
    }
    std::vector<uint8_t> iv = pattern(16, client_direction ? 7 : 8);
    memcpy(client_direction ? p->client_implicit_iv : p->server_implicit_iv, iv.data(), iv.size());
    vrix_hmac_state *mac = client_direction ? &p->client_record_mac : &p->server_record_mac;
    // Suites whose record algorithm names no HMAC leave the MAC state untouched.
    if (suite->record_alg->hmac_alg != VRIX_HMAC_NONE) {
        ASSERT_EQ(vrix_hmac_init(mac, suite->record_alg->hmac_alg, mac_key.data(), (uint32_t) mac_key.size()), 0);
    }
    // Both directions live in the same secure parameters; setting these pointers makes the
    // connection use them for that side's records.
    if (client_direction) {
        conn->client = p;
    } else {
        conn->server = p;
    }
}

// Puts the connection into the finished state without exchanging a message. It picks a full
// negotiated handshake and then advances the message number until the library itself reports
// completion, so no position is hard-coded here. The limit of 64 keeps a sequence that never
// completes from looping forever.
void complete_handshake(vrix_connection *conn)
{
    conn->handshake.handshake_type = NEGOTIATED | FULL_HANDSHAKE;
    for (int n = 0; n < 64 && !vrix_handshake_is_complete(conn); n++) {
        conn->handshake.message_number = n;
    }
    ASSERT_TRUE(vrix_handshake_is_complete(conn));
}

// Joins a client and a server through two lanes, one per direction. No handshake is run: a test
// that needs protected records calls keys() first, then sends on one side and reads the records
// back on the other.
class Send : public TlsTest {
protected:
    vrix_config *config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    Lane to_server;
    Lane to_client;

    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(server, nullptr);
        for (vrix_connection *c : { client, server }) {
            ASSERT_EQ(vrix_connection_set_config(c, config), 0);
            ASSERT_EQ(vrix_connection_set_blinding(c, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        // The lanes are crossed: what the client sends into to_server is what the server receives
        // from it, and to_client does the same the other way.
        ASSERT_EQ(vrix_connection_set_send_cb(client, Lane::send), 0);
        ASSERT_EQ(vrix_connection_set_send_ctx(client, &to_server), 0);
        ASSERT_EQ(vrix_connection_set_recv_cb(server, Lane::recv), 0);
        ASSERT_EQ(vrix_connection_set_recv_ctx(server, &to_server), 0);
        ASSERT_EQ(vrix_connection_set_send_cb(server, Lane::send), 0);
        ASSERT_EQ(vrix_connection_set_send_ctx(server, &to_client), 0);
        ASSERT_EQ(vrix_connection_set_recv_cb(client, Lane::recv), 0);
        ASSERT_EQ(vrix_connection_set_recv_ctx(client, &to_client), 0);
    }
    void TearDown() override
    {
        // The connections are freed before the config they were given, and the cipher suites are
        // cleaned up last.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Sets the version on both ends before installing both directions on each, four installs in
    // all. An ASSERT failing inside install_keys leaves only that function, so the test body would
    // still run on.
    void keys(uint16_t suite, uint8_t version)
    {
        for (vrix_connection *c : { client, server }) {
            c->actual_protocol_version = version;
            c->server_protocol_version = version;
            c->client_protocol_version = version;
            install_keys(c, suite_of(suite), true);
            install_keys(c, suite_of(suite), false);
        }
    }

    // The payload of every record waiting for `reader`, in order, with their content types.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> records_for(vrix_connection *reader, Lane &lane)
    {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
        // The lane must be the one that reader receives from, because the loop watches the lane
        // while the reads go through the connection.
        while (!lane.bytes.empty()) {
            uint8_t type = 0;
            int sslv2 = 0;
            if (vrix_read_full_record(reader, &type, &sslv2) != 0) {
                ADD_FAILURE() << vrix_strerror_name(vrix_errno);
                // Stopping here keeps a record that cannot be read from being tried again and
                // again while bytes remain in the lane.
                break;
            }
            // The payload lies between the read and write cursors of the input buffer. It is
            // copied out before the wipe below, which readies the connection for the next record.
            out.emplace_back(type, std::vector<uint8_t>(reader->in.blob.data + reader->in.read_cursor,
                                                        reader->in.blob.data + reader->in.write_cursor));
            EXPECT_EQ(vrix_record_wipe(reader), 0);
        }
        return out;
    }
    // Joins the payloads into one stream. A record of another type is reported as a failure, but
    // its bytes are still appended.
    std::vector<uint8_t> data_for(vrix_connection *reader, Lane &lane)
    {
        std::vector<uint8_t> all;
        for (auto &r : records_for(reader, lane)) {
            EXPECT_EQ(r.first, VRIX_TLS_APPLICATION_DATA);
            all.insert(all.end(), r.second.begin(), r.second.end());
        }
        return all;
    }
};

// In TLS 1.0 a CBC record takes its IV from the last cipher block of the record before it. The
// client therefore sends one byte in a record of its own, which changes the IV used for the
// remaining 99.
TEST_F(Send, Tls10CbcClientSplitsTheFirstRecordServerDoesNot)
{
    keys(0x002F, VRIX_TLS10);  // TLS_RSA_WITH_AES_128_CBC_SHA
    std::vector<uint8_t> data = pattern(100);
    // The status starts at a value the call should not leave behind, so the check proves that it
    // was written.
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_READ;
    EXPECT_EQ(vrix_send(client, data.data(), 100, &blocked), 100);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    auto records = records_for(server, to_server);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].second.size(), 1u);
    EXPECT_EQ(records[1].second.size(), 99u);
    std::vector<uint8_t> joined = records[0].second;
    joined.insert(joined.end(), records[1].second.begin(), records[1].second.end());
    EXPECT_EQ(joined, data);
    // The split is per call: a second call splits again.
    EXPECT_EQ(vrix_send(client, data.data(), 100, &blocked), 100);
    EXPECT_EQ(records_for(server, to_server).size(), 2u);

    EXPECT_EQ(vrix_send(server, data.data(), 100, &blocked), 100);
    records = records_for(client, to_client);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, data);
    // 5 bytes of header, then 100 bytes of data, a 20-byte SHA-1 MAC and a padding length byte:
    // 121, rounded up to 128 for 16-byte blocks. TLS 1.0 adds no explicit IV.
    EXPECT_EQ(vrix_connection_get_wire_bytes_out(server), 5u + 128u);
}

TEST_F(Send, Tls12RecordsCarryAtMostTheMaximumPayload)
{
    keys(0xC02F, VRIX_TLS12);  // ECDHE-RSA-AES128-GCM-SHA256
    ASSERT_EQ(vrix_connection_prefer_throughput(client), 0);
    std::vector<uint8_t> data = pattern(40000);
    vrix_blocked_status blocked;
    EXPECT_EQ(vrix_send(client, data.data(), (ssize_t) data.size(), &blocked), 40000);
    auto records = records_for(server, to_server);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].second.size(), 16384u);
    // 40000 bytes fill two records of 16384 and leave 7232 for the third.
    EXPECT_EQ(records[2].second.size(), 40000u - 2 * 16384u);
    // Each record goes out in a send call of its own.
    EXPECT_EQ(to_server.sends, 3);
}

TEST_F(Send, RefusedWritesAreRetriedWithTheSameData)
{
    keys(0xC02F, VRIX_TLS12);
    std::vector<uint8_t> data = pattern(100);
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    to_server.refuse = true;
    vrix_errno = 0;
    // The record has already been built when the transport refuses it, so it stays in the
    // connection's buffer. The call still returns -1, because none of the data has gone out.
    EXPECT_EQ(vrix_send(client, data.data(), 100, &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_WRITE);
    EXPECT_TRUE(to_server.bytes.empty());
    // A retry with less than was already taken is a caller error.
    EXPECT_EQ(vrix_send(client, data.data(), 50, &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);  // the buffered record cannot go out yet
    to_server.refuse = false;
    // The full 100 is reported now, although these bytes were taken from the caller during the
    // first, refused call.
    EXPECT_EQ(vrix_send(client, data.data(), 100, &blocked), 100);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    // The record protected before the refusal is sent once, not protected again.
    EXPECT_EQ(data_for(server, to_server), data);
}

TEST_F(Send, TransportThatTakesNothingIsBlockedNotSpunOn)
{
    keys(0xC02F, VRIX_TLS12);
    std::vector<uint8_t> data = pattern(10);
    vrix_blocked_status blocked;
    to_server.take_nothing = true;
    EXPECT_VRIX_FAIL((int) vrix_send(client, data.data(), 10, &blocked), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_WRITE);
    // One attempt is enough: a transport that takes nothing is treated as blocked, and the library
    // returns instead of trying again.
    EXPECT_EQ(to_server.sends, 1);
    to_server.take_nothing = false;
    EXPECT_EQ(vrix_send(client, data.data(), 10, &blocked), 10);
    EXPECT_EQ(data_for(server, to_server), data);
}

TEST_F(Send, PartialWriteReportsWhatWentOut)
{
    keys(0xC02F, VRIX_TLS12);
    ASSERT_EQ(vrix_connection_prefer_throughput(client), 0);
    std::vector<uint8_t> data = pattern(40000);
    vrix_blocked_status blocked;
    // The link takes the first record and part of the second.
    to_server.budget = 5 + 16384 + 24 + 1000;
    ssize_t first = vrix_send(client, data.data(), (ssize_t) data.size(), &blocked);
    // Only data whose whole record went out is counted, so the 1000 bytes of the second record
    // already on the link are not reported.
    EXPECT_EQ(first, 16384);
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_WRITE);
    // Retrying with fewer bytes than the second record already holds is refused.
    to_server.budget = SIZE_MAX;
    vrix_errno = 0;
    // The second record already holds 16384 bytes of the caller's data, so a retry offering 100
    // cannot cover it.
    EXPECT_EQ(vrix_send(client, data.data() + first, 100, &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SEND_SIZE);
    EXPECT_EQ(vrix_send(client, data.data() + first, (ssize_t) data.size() - first, &blocked),
              (ssize_t) data.size() - first);
    // The cut record is continued from where it stopped; if it had been restarted, the server
    // could not have decrypted the stream.
    EXPECT_EQ(data_for(server, to_server), data);
}

TEST_F(Send, ArgumentsAndStates)
{
    keys(0xC02F, VRIX_TLS12);
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_WRITE;
    uint8_t byte = 1;
    // An empty send succeeds, resets the blocked status and puts no empty record on the wire.
    EXPECT_EQ(vrix_send(client, &byte, 0, &blocked), 0);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_TRUE(to_server.bytes.empty());

    std::vector<uint8_t> a = pattern(10), b = pattern(20, 9);
    iovec iov[2] = { { a.data(), a.size() }, { b.data(), b.size() } };
    // The two vectors hold 10 + 20 = 30 bytes. An offset of 30 is the end and sends nothing, while
    // 31 is past it and is an error. An offset of 15 skips all of a and 5 bytes of b, which leaves
    // 15 to send.
    struct Case {
        ssize_t count;
        ssize_t offset;
        ssize_t result;
        int code;
    } cases[] = {
        { 0, 0, 0, 0 },
        { 0, 1, -1, VRIX_ERR_INVALID_ARGUMENT },
        { 2, 30, 0, 0 },
        { 2, 31, -1, VRIX_ERR_INVALID_ARGUMENT },
        { 2, -1, -1, VRIX_ERR_INVALID_ARGUMENT },
        { 2, 15, 15, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " offset " << c.offset);
        // Cleared for each case, since a successful call is expected to leave the code at 0.
        vrix_errno = 0;
        EXPECT_EQ(vrix_sendv_with_offset(client, iov, c.count, c.offset, &blocked), c.result);
        EXPECT_EQ(vrix_errno, c.code);
    }
    // The offset reaches into the second vector: its last 15 bytes went out.
    EXPECT_EQ(data_for(server, to_server), std::vector<uint8_t>(b.begin() + 5, b.end()));

    EXPECT_VRIX_FAIL(vrix_send(nullptr, &byte, 1, &blocked), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_send(client, &byte, 1, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_send(client, nullptr, 1, &blocked), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_flush(client, nullptr), VRIX_ERR_NULL);

    // A send from inside the send callback is refused, and the outer send still completes.
    int nested = 0;
    to_server.on_send = [&] {
        vrix_blocked_status inner;
        nested = (int) vrix_send(client, &byte, 1, &inner);
        EXPECT_EQ(vrix_errno, VRIX_ERR_REENTRANCY);
    };
    EXPECT_EQ(vrix_send(client, &byte, 1, &blocked), 1);
    EXPECT_EQ(nested, -1);
    // The callback refers to locals of this test and would nest another send into each later one,
    // so it is removed at once.
    to_server.on_send = nullptr;

    client->quic_enabled = 1;
    EXPECT_VRIX_FAIL(vrix_send(client, &byte, 1, &blocked), VRIX_ERR_UNSUPPORTED_WITH_QUIC);
    client->quic_enabled = 0;
}

TEST_F(Send, DynamicRecordSizingKeepsTheBurstStartSmall)
{
    keys(0xC02F, VRIX_TLS12);
    ASSERT_EQ(vrix_connection_set_dynamic_record_threshold(client, 3000, 1), 0);
    // The payload size the library uses for small records is asked for rather than written down
    // here, so the test follows the library's own figure.
    uint16_t small = 0;
    ASSERT_EQ(vrix_record_min_write_payload_size(client, &small), 0);
    ASSERT_EQ(vrix_connection_prefer_throughput(client), 0);
    std::vector<uint8_t> data = pattern(8000);
    vrix_blocked_status blocked;
    EXPECT_EQ(vrix_send(client, data.data(), 8000, &blocked), 8000);
    auto records = records_for(server, to_server);
    size_t sent = 0;
    for (auto &r : records) {
        // sent is the total before this record, so a record that starts below the threshold must
        // be small even if it ends beyond it.
        if (sent < 3000) {
            EXPECT_LE(r.second.size(), small);
        }
        sent += r.second.size();
    }
    EXPECT_EQ(sent, 8000u);
    // Past the threshold the rest went as one record.
    EXPECT_GT(records.back().second.size(), small);
}

TEST_F(Send, PendingWarningAlertFollowsTheBufferedRecords)
{
    keys(0xC02F, VRIX_TLS12);
    std::vector<uint8_t> data = pattern(10);
    vrix_blocked_status blocked;
    to_server.refuse = true;
    // The refusal leaves a finished data record in the output buffer, which the alert must not
    // overtake.
    EXPECT_EQ(vrix_send(client, data.data(), 10, &blocked), -1);
    // Set by hand in place of the reading side, which would queue this warning for the writer to
    // send.
    client->reader_warning_out = 100;  // no_renegotiation
    to_server.refuse = false;
    EXPECT_VRIX_OK(vrix_flush(client, &blocked));
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    auto records = records_for(server, to_server);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, VRIX_TLS_APPLICATION_DATA);
    EXPECT_EQ(records[0].second, data);
    EXPECT_EQ(records[1].first, VRIX_TLS_ALERT);
    // An alert is two bytes, the level and the description: 1 is warning and 100 is the queued
    // value.
    EXPECT_EQ(records[1].second, std::vector<uint8_t>({ 1, 100 }));
    // The pending value is cleared once sent, so another flush would not repeat the alert.
    EXPECT_EQ(client->reader_warning_out, 0);
}

// Shutdown over a socket pair, so that the wait for the peer's close_notify is real I/O.
class Shutdown : public Send {
protected:
    int fds[2] = { -1, -1 };
    void SetUp() override
    {
        // The base class connects the lanes first; setting the descriptors afterwards moves both
        // connections onto the sockets.
        Send::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
        ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
    }
    void TearDown() override
    {
        // The connections are freed while their descriptors are still open, so freeing them cannot
        // touch a closed or reused descriptor.
        Send::TearDown();
        close(fds[0]);
        close(fds[1]);
    }
    // Takes what is waiting on the socket with a single read. The socket does not block, so the
    // result is empty when nothing was sent, which several tests use to prove silence.
    std::vector<uint8_t> raw_from(int fd)
    {
        std::vector<uint8_t> out(4096);
        ssize_t n = read(fd, out.data(), out.size());
        out.resize(n > 0 ? (size_t) n : 0);
        return out;
    }
};

TEST_F(Shutdown, DuringTheHandshakeSendsCloseNotifyAndWaitsForNothing)
{
    vrix_blocked_status blocked = VRIX_BLOCKED_ON_WRITE;
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_TRUE(vrix_connection_check_io_status(client, VRIX_IO_CLOSED));
    // A plaintext warning-level close_notify.
    std::vector<uint8_t> wire = raw_from(fds[1]);
    // The record is a 5-byte header followed by the two alert bytes, the level at index 5 and the
    // description at index 6.
    ASSERT_EQ(wire.size(), 7u);
    EXPECT_EQ(wire[0], VRIX_TLS_ALERT);
    EXPECT_EQ(wire[5], 1);
    EXPECT_EQ(wire[6], 0);
    // Repeating it sends nothing more and succeeds.
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
    EXPECT_TRUE(raw_from(fds[1]).empty());
    uint8_t byte = 0;
    EXPECT_VRIX_FAIL(vrix_send(client, &byte, 1, &blocked), VRIX_ERR_CLOSED);
}

TEST_F(Shutdown, AfterALocalErrorSendsTheFatalAlertInstead)
{
    // The alert is queued by hand, as a failed handshake step would leave it.
    client->reader_alert_out = 40;  // handshake_failure
    vrix_blocked_status blocked;
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
    std::vector<uint8_t> wire = raw_from(fds[1]);
    ASSERT_EQ(wire.size(), 7u);
    // Level 2 is fatal. The call succeeds and closes the connection without waiting for an answer
    // from the peer.
    EXPECT_EQ(wire[5], 2);
    EXPECT_EQ(wire[6], 40);
    EXPECT_TRUE(vrix_connection_check_io_status(client, VRIX_IO_CLOSED));
}

TEST_F(Shutdown, BlindingDelayPausesItAndReceivedAlertSilencesIt)
{
    FakeClock clock;
    ASSERT_EQ(vrix_config_set_monotonic_clock(config, FakeClock::read, &clock), 0);
    // The delay counts from write_timer on the fake clock. At the same instant no time has passed,
    // so the shutdown is paused and nothing is written.
    client->delay = 10;
    client->write_timer = clock.now;
    vrix_blocked_status blocked;
    EXPECT_VRIX_FAIL(vrix_shutdown(client, &blocked), VRIX_ERR_SHUTDOWN_PAUSED);
    EXPECT_TRUE(raw_from(fds[1]).empty());
    // Exactly the full delay is enough; the clock need not move past it.
    clock.now += 10;
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
    EXPECT_EQ(raw_from(fds[1]).size(), 7u);

    // With the flag set as if the peer had sent an error alert, the server closes without writing
    // anything.
    vrix_atomic_flag_set(&server->error_alert_received);
    EXPECT_VRIX_OK(vrix_shutdown(server, &blocked));
    EXPECT_TRUE(raw_from(fds[0]).empty());
    EXPECT_TRUE(vrix_connection_check_io_status(server, VRIX_IO_CLOSED));
}

TEST_F(Shutdown, AfterTheHandshakeWaitsForThePeersCloseNotify)
{
    keys(0xC02F, VRIX_TLS12);
    complete_handshake(client);
    complete_handshake(server);
    vrix_blocked_status blocked;
    std::vector<uint8_t> data = pattern(300);
    // Sent before the shutdown starts, so that the client has unread application data ahead of the
    // server's close_notify.
    EXPECT_EQ(vrix_send(server, data.data(), 300, &blocked), 300);

    // Our close_notify goes out; the peer's has not come: blocked on read.
    vrix_errno = 0;
    EXPECT_EQ(vrix_shutdown(client, &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_READ);
    EXPECT_FALSE(vrix_connection_check_io_status(client, VRIX_IO_WRITABLE));

    // The server reads the close_notify and answers with its own.
    std::vector<uint8_t> buf(64);
    // A result of 0 means end of data: the server has seen the client's close_notify, so its own
    // shutdown below need not wait.
    EXPECT_EQ(vrix_recv(server, buf.data(), (ssize_t) buf.size(), &blocked), 0);
    EXPECT_VRIX_OK(vrix_shutdown(server, &blocked));

    // The data still in flight is dropped, then the close_notify ends the wait.
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_TRUE(vrix_connection_check_io_status(client, VRIX_IO_CLOSED));
    EXPECT_VRIX_OK(vrix_shutdown(client, &blocked));
}

TEST_F(Shutdown, SidelineSwitch)
{
    // Starts as true so that the false below has to come from the call.
    bool sidelined = true;
    EXPECT_VRIX_OK(vrix_connection_was_sidelined(server, &sidelined));
    EXPECT_FALSE(sidelined);
    EXPECT_VRIX_FAIL(vrix_connection_was_sidelined(server, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_config_enable_tls12_sideline(nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_config_enable_tls12_sideline(config));
    EXPECT_TRUE(config->tls12_sideline_enabled);
}

}  // namespace
