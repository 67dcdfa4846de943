/*
 * Checks how a connection takes in encrypted records and alerts, from wire bytes to the caller's
 * buffer, the error code and the flags left behind. For the Receive tests, record() seals a
 * payload with the client, deliver() writes wire bytes into a socket pair, and vrix_recv() on the
 * server reads the other end. Records have to be delivered in the order they were sealed, because
 * TLS 1.2 authenticates an implicit sequence number. The Alerts tests need no socket: they hand
 * plaintext alerts straight to the alert code, or check which alert is queued, written or mapped
 * from an error.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_record.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace recv_test {

namespace {

// Gives seed, seed + 3, seed + 6 and so on, modulo 256, so a lost or shifted byte shows up in a
// comparison. bytes_of(5, 1) is 1, 4, 7, 10, 13.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = uint8_t(seed + 3 * i);
    }
    return v;
}

// A client writing TLS 1.2 AES-128-GCM records into a non-blocking socket pair, and a server
// reading them from the other end through its own descriptor.
class Receive : public TlsTest {
protected:
    int fds[2] = { -1, -1 };
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    vrix_config *config = nullptr;

    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        // Non-blocking, so a read with too little data returns at once with a blocked error; on a
        // blocking pair the partial-record tests would hang.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(vrix_connection_set_config(server, config), 0);
        uint8_t v[2] = { 0xC0, 0x2F };
        vrix_cipher_suite *suite = nullptr;
        ASSERT_EQ(vrix_cipher_suite_from_iana(v, 2, &suite), 0);
        std::vector<uint8_t> key = bytes_of(16, 1);
        vrix_blob k = { key.data(), 16, 0, 0 };
        // No handshake runs, so the state it would have left is set by hand on both ends.
        for (vrix_connection *c : { client, server }) {
            c->actual_protocol_version = VRIX_TLS12;
            c->server_protocol_version = VRIX_TLS12;
            c->secure->cipher_suite = suite;
            ASSERT_EQ(suite->record_alg->cipher->init(&c->secure->client_key), 0);
            // Records travel only from client to server, so both ends load the same bytes into
            // client_key: the writer for encryption, the reader for decryption.
            ASSERT_EQ(c == client ? suite->record_alg->cipher->set_encryption_key(&c->secure->client_key, &k)
                                  : suite->record_alg->cipher->set_decryption_key(&c->secure->client_key, &k),
                      0);
            // AES-GCM in TLS 1.2 builds its 12-byte nonce from these 4 implicit bytes and 8
            // explicit ones carried in the record, so both ends must hold the same 4.
            memcpy(c->secure->client_implicit_iv, "\x01\x02\x03\x04", 4);
            c->client = c->secure;
            ASSERT_EQ(vrix_connection_set_blinding(c, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        // Only the server gets a descriptor: the client's output is lifted from its out buffer by
        // record().
        ASSERT_EQ(vrix_connection_set_read_fd(server, fds[1]), 0);
    }
    void TearDown() override
    {
        // The connections go before the config because the server was set up to use it.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        close(fds[0]);
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // One record from the client, returned as its wire bytes.
    std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &payload)
    {
        vrix_blob b = { const_cast<uint8_t *>(payload.data()), (uint32_t) payload.size(), 0, 0 };
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return one.
        EXPECT_EQ(vrix_record_write(client, type, &b), 0) << vrix_strerror_name(vrix_errno);
        std::vector<uint8_t> out(client->out.blob.data, client->out.blob.data + client->out.write_cursor);
        // Empties the output buffer so the next call returns only its own record.
        EXPECT_EQ(vrix_stuffer_rewrite(&client->out), 0);
        return out;
    }
    void deliver(const std::vector<uint8_t> &bytes)
    {
        // A failed ASSERT ends only this helper, not the calling test.
        ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), (ssize_t) bytes.size());
    }
};

// A 300-byte payload makes 329 bytes on the wire: 5 of header, 8 of explicit nonce, 300 of
// ciphertext and 16 of tag. The first 328 reads must report a blocked read and keep what they have
// gathered; the last returns the whole payload.
TEST_F(Receive, RecordArrivingOneByteAtATimeIsAssembledWhole)
{
    std::vector<uint8_t> payload = bytes_of(300, 5);
    std::vector<uint8_t> wire = record(VRIX_TLS_APPLICATION_DATA, payload);
    std::vector<uint8_t> got(400);
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    for (size_t i = 0; i < wire.size(); i++) {
        deliver({ wire[i] });
        ssize_t n = vrix_recv(server, got.data(), (ssize_t) got.size(), &blocked);
        if (i + 1 < wire.size()) {
            ASSERT_EQ(n, -1) << i;
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << i << " " << vrix_strerror_name(vrix_errno);
            ASSERT_EQ(blocked, VRIX_BLOCKED_ON_READ);
        } else {
            ASSERT_EQ(n, 300) << vrix_strerror_name(vrix_errno);
            EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
        }
    }
    got.resize(300);
    EXPECT_EQ(got, payload);
    // Wire bytes are counted, not payload, and each one once, however many calls the record took.
    EXPECT_EQ(vrix_connection_get_wire_bytes_in(server), wire.size());
}

TEST_F(Receive, LargeRecordReadInPieces)
{
    std::vector<uint8_t> payload = bytes_of(100, 9);
    std::vector<uint8_t> wire = record(VRIX_TLS_APPLICATION_DATA, payload);
    deliver(wire);
    std::vector<uint8_t> got;
    uint8_t buf[40];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // 100 bytes through a 40-byte buffer: 40 leaves 60, 40 leaves 20, 20 leaves 0. The status says
    // blocked on read while plaintext remains, although the call succeeded, so the return value
    // decides success and not the status.
    struct Step {
        ssize_t n;
        uint32_t peek;
        vrix_blocked_status blocked;
    } steps[] = { { 40, 60, VRIX_BLOCKED_ON_READ }, { 40, 20, VRIX_BLOCKED_ON_READ }, { 20, 0, VRIX_NOT_BLOCKED } };
    for (const Step &s : steps) {
        ASSERT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), s.n) << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(vrix_peek(server), s.peek);
        EXPECT_EQ(blocked, s.blocked);
        got.insert(got.end(), buf, buf + s.n);
    }
    EXPECT_EQ(got, payload);
    // Size 0 touches nothing.
    EXPECT_EQ(vrix_recv(server, buf, 0, &blocked), 0);
}

// A connection wiped while a record is half read releases its buffers all the same.
TEST_F(Receive, WipeInTheMiddleOfARecord)
{
    deliver(record(VRIX_TLS_APPLICATION_DATA, bytes_of(100, 9)));
    uint8_t buf[40];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // Leaves 60 plaintext bytes pending, which the wipe has to discard.
    ASSERT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 40);
    EXPECT_VRIX_OK(vrix_connection_wipe(server));
    EXPECT_EQ(vrix_peek(server), 0u);
    EXPECT_EQ(server->buffer_in.blob.allocated, 0u);
}

TEST_F(Receive, MultiRecordReadsFollowTheConfiguration)
{
    // Both passes use one connection and key, so the setting takes effect between reads and the
    // second pass continues the record sequence of the first.
    for (bool multi : { false, true }) {
        ASSERT_EQ(vrix_config_set_recv_multi_record(config, multi), 0);
        std::vector<uint8_t> a = record(VRIX_TLS_APPLICATION_DATA, bytes_of(10, 1));
        std::vector<uint8_t> b = record(VRIX_TLS_APPLICATION_DATA, bytes_of(10, 2));
        deliver(a);
        deliver(b);
        // A partial third record is counted as buffered but not yet parsed.
        std::vector<uint8_t> c = record(VRIX_TLS_APPLICATION_DATA, bytes_of(10, 3));
        // Three bytes are less than the 5-byte header, so not even the length of c is known. With
        // multi-record reads on, the call takes a and b, runs dry here and must still return 20.
        deliver(std::vector<uint8_t>(c.begin(), c.begin() + 3));
        uint8_t buf[100];
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        ssize_t first = vrix_recv(server, buf, sizeof(buf), &blocked);
        EXPECT_EQ(first, multi ? 20 : 10) << vrix_strerror_name(vrix_errno);
        if (!multi) {
            EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 10);
        }
        // The rest joins the 3 bytes kept from the earlier reads, so c decrypts as one record.
        deliver(std::vector<uint8_t>(c.begin() + 3, c.end()));
        EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 10);
    }
    // Blocked after copying one record: the bytes already copied are returned.
    std::vector<uint8_t> a = record(VRIX_TLS_APPLICATION_DATA, bytes_of(10, 1));
    deliver(a);
    // Multi-record reading is still on from the last pass. Record a is in the socket, and counts
    // as buffered only once a read has pulled it into the connection.
    EXPECT_EQ(vrix_peek_buffered(server), 0u);
    uint8_t buf[100];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 10);
}

TEST_F(Receive, ChangeCipherSpecIsIgnoredAndCloseNotifyEndsTheStream)
{
    // The first read must pass over this record and go on to the data; returning 0 for it would
    // look like the end of the stream.
    deliver(record(VRIX_TLS_CHANGE_CIPHER_SPEC, { 1 }));
    deliver(record(VRIX_TLS_APPLICATION_DATA, bytes_of(5, 1)));
    // Level 1 is a warning, description 0 is close_notify.
    deliver(record(VRIX_TLS_ALERT, { 1, 0 }));
    uint8_t buf[100];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 5);
    EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(blocked, VRIX_NOT_BLOCKED);
    EXPECT_TRUE(vrix_atomic_flag_test(&server->close_notify_received));
    // The end is lasting: a further read gives 0 again.
    EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 0);
}

TEST_F(Receive, PeerClosingTheTransportIsClosed)
{
    close(fds[0]);
    // TearDown closes fds[0] again, so it gets a fresh descriptor; otherwise that close would act
    // on a number already given back.
    fds[0] = socket(AF_UNIX, SOCK_STREAM, 0);
    uint8_t buf[10];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // End of file without a close_notify is an error, unlike the 0 of an orderly end, so a caller
    // can notice a truncated stream.
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_CLOSED);
}

// A nested read on the same connection (here from inside the transport callback) is refused;
// a read that failed leaves no mark behind.
int nested_recv(void *ctx, uint8_t *buf, uint32_t len)
{
    // The test passes the reading connection as its own context, so the call below enters
    // vrix_recv a second time on it.
    auto *conn = static_cast<vrix_connection *>(ctx);
    uint8_t inner[4];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // Cleared so that the code checked below must come from the inner call.
    vrix_errno = 0;
    EXPECT_EQ(vrix_recv(conn, inner, sizeof(inner), &blocked), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_REENTRANCY);
    (void) buf;
    (void) len;
    // Set last, because the inner call may change errno. EAGAIN with -1 says no data is ready,
    // which the outer read reports as VRIX_ERR_IO_BLOCKED.
    errno = EAGAIN;
    return -1;
}

TEST_F(Receive, NestedReadIsRefusedAndAFailedReadLeavesNoMark)
{
    uint8_t buf[10];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    ASSERT_EQ(vrix_connection_set_recv_cb(server, nested_recv), 0);
    ASSERT_EQ(vrix_connection_set_recv_ctx(server, server), 0);
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_IO_BLOCKED);
    // Were the mark left set, later reads would be refused as nested.
    EXPECT_FALSE(server->recv_in_use);
    // Puts the socket back in place of the callback. It is empty, so the next read must fail as
    // blocked and not as re-entrant.
    ASSERT_EQ(vrix_connection_set_read_fd(server, fds[1]), 0);
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_IO_BLOCKED);
    deliver(record(VRIX_TLS_APPLICATION_DATA, bytes_of(3, 1)));
    EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 3);
}

// Alerts arriving on the receive path. A refused one ends the connection: nothing after it is
// read (the flags are cleared again to try the next case on the same keys).
TEST_F(Receive, AlertRecordsOfTheWrongSizeAreBadMessages)
{
    // An alert is exactly 2 bytes, a level and a description; these bodies have 1 and 3.
    for (std::vector<uint8_t> body : { std::vector<uint8_t>{ 2 }, std::vector<uint8_t>{ 2, 40, 0 } }) {
        deliver(record(VRIX_TLS_ALERT, body));
        deliver(record(VRIX_TLS_APPLICATION_DATA, bytes_of(3, 1)));
        uint8_t buf[10];
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_BAD_MESSAGE);
        EXPECT_FALSE(vrix_atomic_flag_test(&server->error_alert_received));
        EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_CLOSED);
        vrix_atomic_flag_clear(&server->read_closed);
        vrix_atomic_flag_clear(&server->write_closed);
        // The 3 bytes waited behind the bad alert: the read refused as closed did not consume
        // them.
        EXPECT_EQ(vrix_recv(server, buf, sizeof(buf), &blocked), 3);
    }
}

int g_deletes;
std::vector<uint8_t> g_deleted_id;
int count_delete(vrix_connection *, void *, const void *key, uint64_t key_size)
{
    g_deletes++;
    // Copied so the test can compare the key after the callback has returned.
    g_deleted_id.assign((const uint8_t *) key, (const uint8_t *) key + key_size);
    return 0;
}
int cache_store(vrix_connection *, void *, uint64_t, const void *, uint64_t, const void *, uint64_t) { return 0; }
int cache_retrieve(vrix_connection *, void *, const void *, uint64_t, void *, uint64_t *) { return 0; }

TEST_F(Receive, FatalAlertClosesAndDropsTheCachedSession)
{
    ASSERT_EQ(vrix_config_set_cache_store_callback(config, cache_store, nullptr), 0);
    ASSERT_EQ(vrix_config_set_cache_retrieve_callback(config, cache_retrieve, nullptr), 0);
    ASSERT_EQ(vrix_config_set_cache_delete_callback(config, count_delete, nullptr), 0);
    ASSERT_EQ(vrix_config_set_session_cache_onoff(config, 1), 0);
    // No handshake has set a session id, so one is planted; it is the key the delete callback
    // should receive.
    server->session_id_len = 3;
    memcpy(server->session_id, "\x0a\x0b\x0c", 3);
    // A global keeps its value between tests, so the count starts from zero here.
    g_deletes = 0;
    // Level 2 is fatal, description 40 is handshake_failure.
    deliver(record(VRIX_TLS_ALERT, { 2, 40 }));
    uint8_t buf[10];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_ALERT);
    EXPECT_EQ(g_deletes, 1);
    EXPECT_EQ(to_hex(g_deleted_id), "0a0b0c");
    EXPECT_EQ(vrix_connection_get_alert(server), 40);
    EXPECT_TRUE(vrix_atomic_flag_test(&server->error_alert_received));
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_CLOSED);
}

}  // namespace

namespace {

class Alerts : public TlsTest {};

// Places one alert record's plaintext in the connection's record buffer, as the receive path
// does before handing it over.
int feed_alert(vrix_connection *conn, std::vector<uint8_t> body)
{
    // Static, so the bytes stay valid for as long as the connection's buffer may refer to them.
    static std::vector<uint8_t> held;
    held = body;
    EXPECT_EQ(vrix_stuffer_free(&conn->in), 0);
    vrix_blob b = { held.data(), (uint32_t) held.size(), 0, 0 };
    EXPECT_EQ(vrix_stuffer_init_written(&conn->in, &b), 0);
    int rc = vrix_process_alert_fragment(conn);
    // Emptied once the result is saved in rc, so the next alert starts afresh.
    EXPECT_EQ(vrix_stuffer_free(&conn->in), 0);
    return rc;
}

TEST_F(Alerts, WarningsByVersionAndBehaviour)
{
    Config config;
    ASSERT_EQ(vrix_config_set_alert_behavior(config, VRIX_ALERT_IGNORE_WARNINGS), 0);
    {
        Conn conn(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS13;
        conn->actual_protocol_version_established = 1;
        // 90 is user_canceled, which TLS 1.3 still treats as a warning. Its bytes must leave
        // alert_in, or the next alert would count as a second one.
        EXPECT_VRIX_OK(feed_alert(conn, { 1, 90 }));
        EXPECT_EQ(vrix_stuffer_data_available(&conn->alert_in), 0u);
        // In TLS 1.3 the level does not decide: 40 is an error even when marked as a warning and
        // with warnings ignored by configuration.
        EXPECT_VRIX_FAIL(feed_alert(conn, { 1, 40 }), VRIX_ERR_ALERT);
        EXPECT_EQ(vrix_connection_get_alert(conn), 40);
        // The first error alert stays on record, and another is refused instead of replacing it.
        EXPECT_VRIX_FAIL(feed_alert(conn, { 1, 40 }), VRIX_ERR_ALERT_PRESENT);
    }
    {
        Conn conn(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS12;
        conn->actual_protocol_version_established = 1;
        EXPECT_VRIX_OK(feed_alert(conn, { 1, 100 }));
        // Changed in place on the shared config. The connection consults it when an alert arrives,
        // so the same warning, 100 (no_renegotiation), now fails.
        config->alert_behavior = VRIX_ALERT_FAIL_ON_WARNINGS;
        EXPECT_VRIX_FAIL(feed_alert(conn, { 1, 100 }), VRIX_ERR_ALERT);
        EXPECT_TRUE(vrix_atomic_flag_test(&conn->write_closed));
    }
    // close_notify ends only the peer's direction, whatever its level, so writing stays open.
    for (uint8_t level : { 1, 2 }) {
        Conn conn(VRIX_CLIENT);
        EXPECT_VRIX_OK(feed_alert(conn, { level, 0 }));
        EXPECT_TRUE(vrix_atomic_flag_test(&conn->read_closed));
        EXPECT_FALSE(vrix_atomic_flag_test(&conn->write_closed));
    }
    Conn conn(VRIX_CLIENT);
    // QUIC carries TLS alerts in its own frames, so an alert record is itself a bad message.
    conn->quic_enabled = 1;
    EXPECT_VRIX_FAIL(feed_alert(conn, { 2, 40 }), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(Alerts, QueuedAlertsAndWhatIsWritten)
{
    {
        // A new client's close_notify goes out in the clear, as a warning.
        Conn conn(VRIX_CLIENT);
        EXPECT_VRIX_OK(vrix_alerts_write_error_or_close_notify(conn));
        EXPECT_EQ(to_hex(conn->out.blob.data, conn->out.write_cursor), "15030300020100");
        EXPECT_TRUE(conn->alert_sent);
    }
    {
        Conn conn(VRIX_SERVER);
        conn->actual_protocol_version = VRIX_TLS12;
        EXPECT_VRIX_OK(vrix_queue_reader_unsupported_protocol_version_alert(conn));
        // The first error queued wins: 70 (0x46, protocol_version) goes out below, and this 40
        // does not replace it.
        EXPECT_VRIX_OK(vrix_queue_reader_handshake_failure_alert(conn));
        EXPECT_VRIX_OK(vrix_alerts_write_error_or_close_notify(conn));
        EXPECT_EQ(to_hex(conn->out.blob.data, conn->out.write_cursor), "15030300020246");
        // Warnings have a slot of their own, so this one is queued even after a fatal alert was
        // written.
        EXPECT_VRIX_OK(vrix_queue_reader_no_renegotiation_alert(conn));
        EXPECT_EQ(conn->reader_warning_out, 100);
        conn->actual_protocol_version = VRIX_SSLv3;
        Conn sslv3(VRIX_SERVER);
        sslv3->actual_protocol_version = VRIX_SSLv3;
        // SSLv3 has no no_renegotiation alert, so the call fails and queues a fatal
        // handshake_failure, 40, in its place.
        EXPECT_VRIX_FAIL(vrix_queue_reader_no_renegotiation_alert(sslv3), VRIX_ERR_BAD_MESSAGE);
        EXPECT_EQ(sslv3->reader_alert_out, 40);
    }
    EXPECT_VRIX_FAIL(vrix_queue_reader_handshake_failure_alert(nullptr), VRIX_ERR_NULL);
}

TEST_F(Alerts, ErrorsMapToAlertDescriptions)
{
    struct Case {
        int error;
        int alert;  // -1: no alert
    } cases[] = {
        { VRIX_ERR_IO, 80 }, { VRIX_ERR_BAD_MESSAGE, 10 }, { VRIX_ERR_MISSING_CLIENT_CERT, 116 },
        { VRIX_ERR_CERT_UNTRUSTED, 46 }, { VRIX_ERR_CERT_EXPIRED, 45 }, { VRIX_ERR_BAD_FINISHED, 51 },
        { VRIX_ERR_MISSING_EXTENSION, 109 }, { VRIX_ERR_NULL, 80 }, { VRIX_ERR_CIPHER_NOT_SUPPORTED, -1 },
        { VRIX_ERR_IO_BLOCKED, -1 }, { VRIX_ERR_CLOSED, -1 }, { VRIX_ERR_ALERT, -1 }, { VRIX_ERR_NO_ALERT, -1 },
    };
    for (const Case &c : cases) {
        uint8_t alert = 0;
        // -1 lies outside an alert's one-byte range. For these errors, such as a blocked read or
        // an alert from the peer, the lookup itself fails, so no alert is chosen.
        if (c.alert >= 0) {
            EXPECT_VRIX_OK(vrix_error_get_alert(c.error, &alert));
            EXPECT_EQ(alert, c.alert) << vrix_strerror_name(c.error);
        } else {
            EXPECT_VRIX_FAIL(vrix_error_get_alert(c.error, &alert), VRIX_ERR_NO_ALERT);
        }
    }
    EXPECT_VRIX_FAIL(vrix_error_get_alert(VRIX_ERR_BAD_MESSAGE, nullptr), VRIX_ERR_NULL);
}

}  // namespace

namespace {

class ReceiveRefusals : public Receive {};

// An SSLv2-format record is never application data; a post-handshake message cannot be taken
// until the post-handshake layer exists.
TEST_F(ReceiveRefusals, Sslv2AndPostHandshakeRecords)
{
    // Written raw, without record(). The high bit of 0x80 marks a two-byte SSLv2 header, and the
    // other 15 bits give the length, 5, which matches the bytes that follow.
    deliver({ 0x80, 0x05, 1, 3, 1, 0, 0 });
    uint8_t buf[10];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_BAD_MESSAGE);
    EXPECT_FALSE(server->recv_in_use);
}

TEST_F(ReceiveRefusals, PostHandshakeTicketToAServerClosesTheConnection)
{
    // Handshake type 4 is new_session_ticket, here with a 24-bit length of 0. Only servers send
    // it, so a server must refuse it.
    deliver(record(VRIX_TLS_HANDSHAKE, { 4, 0, 0, 0 }));
    uint8_t buf[10];
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_recv(server, buf, sizeof(buf), &blocked), VRIX_ERR_BAD_MESSAGE);
    EXPECT_TRUE(vrix_atomic_flag_test(&server->read_closed));
}

}  // namespace

}  // namespace recv_test
