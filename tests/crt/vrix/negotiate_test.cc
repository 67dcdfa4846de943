/*
 * Drives vrix_negotiate through whole and broken handshakes with stub message handlers, so that
 * the message loop, record handling, blocking and error reporting run without real hello contents
 * or key agreement. A per-test script tells the stubs what to write, which handshake type to
 * choose and when to fail, and they record in it the messages they saw. The peer is either a
 * second connection or raw records the test writes into the socket. The stubs reach the script
 * through one global pointer, so setup must run before a connection is driven; tests that loop
 * over cases repeat teardown and setup.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_record.h"

namespace {

// What the swapped-in handlers saw and should do; one per test.
struct Script {
    std::vector<message_type_t> handled[2];  // by mode
    // Copied into handshake_type when the client reads the ServerHello and the server reads the
    // ClientHello; the bits decide which messages follow.
    uint32_t client_type_after_sh = NEGOTIATED | FULL_HANDSHAKE;
    uint32_t server_type_after_ch = NEGOTIATED | FULL_HANDSHAKE;
    uint32_t body_len = 3;
    bool tls13 = false;
    bool fail_ch = false;  // the ClientHello writer fails outright  // the ServerHello reader chooses the TLS 1.3 tables
    int async_left = 0;  // times the ClientHello writer reports a pending operation first
    int nested_result = 0;
    bool nest = false;
    int events = 0;
    int event_error = 0;
    bool check_bodies = false;  // readers check each body is the writer's, whole
    int bad_bodies = 0;
};
// Handlers get only the connection, so the running test's script is reached through this pointer.
// It points into the fixture and is null from TearDown until the next SetUp, so no stub may run in
// between.
Script *script;

// Stands in for the sending handlers. The scripted failures come before the message is recorded
// and before anything is written, so a failed or pending attempt leaves neither an entry in
// handled nor bytes in handshake.io, and a rerun starts from nothing.
int writer(vrix_connection *conn)
{
    message_type_t m = vrix_conn_get_current_message_type(conn);
    if (m == CLIENT_HELLO && script->nest) {
        vrix_blocked_status b;
        // nest is still set here, so it is the refusal of the inner call that keeps this from
        // recursing.
        script->nested_result = vrix_negotiate(conn, &b) < 0 ? vrix_errno : 0;
    }
    if (m == CLIENT_HELLO && script->fail_ch) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        return -1;
    }
    if (m == CLIENT_HELLO && script->async_left > 0) {
        script->async_left--;
        vrix_raise_at(VRIX_ERR_ASYNC_BLOCKED, VRIX_LOCATION);
        return -1;
    }
    script->handled[conn->mode].push_back(m);
    if (m == CLIENT_CHANGE_CIPHER_SPEC || m == SERVER_CHANGE_CIPHER_SPEC) {
        uint8_t one = 1;
        return vrix_stuffer_write_bytes(&conn->handshake.io, &one, 1);
    }
    // The fill byte tells the message: CLIENT_HELLO is 0, so its default body is 40 40 40 in hex.
    // The reader rebuilds the same bytes to compare.
    std::vector<uint8_t> body(script->body_len, uint8_t(0x40 + m));
    return vrix_stuffer_write_bytes(&conn->handshake.io, body.data(), uint32_t(body.size()));
}

// Stands in for the receiving handlers. Both ends share one script, so body_len describes what the
// peer wrote as well. Raw messages made by a test are filled with another byte, which is why the
// comparison is off unless check_bodies is set.
int reader(vrix_connection *conn)
{
    message_type_t m = vrix_conn_get_current_message_type(conn);
    script->handled[conn->mode].push_back(m);
    if (script->check_bodies) {
        struct vrix_stuffer *io = &conn->handshake.io;
        bool ccs = m == CLIENT_CHANGE_CIPHER_SPEC || m == SERVER_CHANGE_CIPHER_SPEC;
        std::vector<uint8_t> want = ccs ? std::vector<uint8_t> { 1 } : std::vector<uint8_t>(script->body_len, uint8_t(0x40 + m));
        uint32_t have = vrix_stuffer_data_available(io);
        if (have != want.size() || memcmp(io->blob.data + io->read_cursor, want.data(), have) != 0) {
            script->bad_bodies++;
        }
    }
    // The type is set by whichever end reads a hello: the server has it before it writes its
    // ServerHello, the client only after reading that one.
    if (m == CLIENT_HELLO && conn->mode == VRIX_SERVER) {
        conn->handshake.handshake_type = script->server_type_after_ch;
    }
    if (m == SERVER_HELLO && conn->mode == VRIX_CLIENT) {
        conn->handshake.handshake_type = script->client_type_after_sh;
        // No keys are agreed here: the version stays below 1.3 so that only the loop runs, not
        // the TLS 1.3 key schedule, whichever table is in force.
        conn->actual_protocol_version = VRIX_TLS12;
        if (script->tls13) {
            conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        }
    }
    return vrix_stuffer_skip_read(&conn->handshake.io, vrix_stuffer_data_available(&conn->handshake.io));
}

// Both connections share the config, so events counts for the pair, and event_error keeps only the
// latest error.
int on_event(vrix_connection *, void *, vrix_event_handshake *event)
{
    script->events++;
    script->event_error = event->error;
    return 0;
}

int failing_clock(void *, uint64_t *) { return -1; }

// Every handler of the TLS 1.2 table swapped: the writing role appends a small body, the reading
// role consumes it; the hellos choose the handshake type. Client and server on a socket pair;
// the raw end of a second pair lets a test play the peer byte by byte.
class Negotiate : public TlsTest {
protected:
    Script s;
    // Index 0 is the client's end and 1 the server's. A test that plays the server writes and
    // reads on fds[1] and leaves the server connection undriven meanwhile.
    int fds[2] = { -1, -1 };
    vrix_config *config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
    std::string last_error;

    void SetUp() override
    {
        TlsTest::SetUp();
        // Tests call SetUp again for each case, so the script is reset here; settings made before
        // the call are lost and must be made after it.
        s = Script();
        script = &s;
        for (int m = 0; m <= APPLICATION_DATA; m++) {
            if (m == APPLICATION_DATA) {
                continue;
            }
            for (int mode : { 0, 1 }) {
                // Relies on the enum placing the client's messages from CLIENT_CERT to
                // CLIENT_FINISHED together. An end writes when the sender matches its mode:
                // SERVER_CERT gives client_writes false, which equals the server's mode test, so
                // the server gets writer and the client reader.
                bool client_writes = m == CLIENT_HELLO || (m >= CLIENT_CERT && m <= CLIENT_FINISHED) || m == END_OF_EARLY_DATA;
                bool writes = client_writes == (mode == VRIX_CLIENT);
                // Both tables are swapped because the ServerHello reader can move a client to the
                // TLS 1.3 one in mid-handshake.
                for (bool tls13 : { false, true }) {
                    ASSERT_EQ(vrix_handshake_test_set_handler(tls13, message_type_t(m), mode, writes ? writer : reader), 0);
                }
            }
        }
        config = vrix_config_new_minimal();
        ASSERT_NE(config, nullptr);
        ASSERT_EQ(vrix_config_set_handshake_event(config, on_event), 0);
        ASSERT_EQ(vrix_config_set_subscriber(config, &s), 0);
        // Non-blocking, so that an end with nothing to read returns to the test as blocked, and
        // drain() can stop when the socket is empty.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        for (vrix_connection *c : { client, server }) {
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(vrix_connection_set_config(c, config), 0);
            ASSERT_EQ(vrix_connection_set_blinding(c, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
        ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
    }

    void TearDown() override
    {
        // The connections go before the config they were given, and the descriptors are closed
        // after both. Resetting the handlers takes the stubs out before script becomes null.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_config_free(config), 0);
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(vrix_handshake_test_reset_handlers(), 0);
        script = nullptr;
        TlsTest::TearDown();
    }

    // The server's end played by the test: raw bytes in, everything the client sent drained.
    void send_raw(const std::vector<uint8_t> &bytes)
    {
        // The write has to be taken whole by a non-blocking socket, so large messages are sent in
        // pieces with a client step between them.
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::vector<uint8_t> drain()
    {
        std::vector<uint8_t> all;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(fds[1], buf, sizeof buf)) > 0) {
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }
    static std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &body)
    {
        // Header of a TLS record: content type, version 3.3, then the body length in two bytes,
        // high byte first. A 300-byte body gives 1 and 44.
        std::vector<uint8_t> r = { type, 3, 3, uint8_t(body.size() >> 8), uint8_t(body.size()) };
        r.insert(r.end(), body.begin(), body.end());
        return r;
    }
    static std::vector<uint8_t> message(uint8_t type, uint32_t len)
    {
        // Handshake header: type and a three-byte length, so 65537 becomes 1, 0, 1. resize then
        // adds len filler bytes after these four.
        std::vector<uint8_t> m = { type, uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len) };
        m.resize(4 + len, 0x5A);
        return m;
    }

    // Client sends its hello; returns blocked on read.
    void client_hello_out()
    {
        vrix_blocked_status b;
        ASSERT_EQ(vrix_negotiate(client, &b), -1);
        ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED);
        ASSERT_EQ(b, VRIX_BLOCKED_ON_READ);
        drain();
    }

    int client_step(vrix_blocked_status *b)
    {
        int r = vrix_negotiate(client, b);
        // Blocked results are part of normal progress and leave last_error alone; for a real
        // failure the name and place are saved at once, before another call can replace them.
        if (r < 0 && vrix_error_get_type(vrix_errno) != VRIX_ERROR_TYPE_BLOCKED) {
            last_error = std::string(vrix_strerror_name(vrix_errno)) + " at " + _vrix_debug_info.location;
        }
        return r < 0 ? vrix_errno : 0;
    }
};

TEST_F(Negotiate, FullTls12HandshakeBetweenClientAndServer)
{
    bool done[2] = { false, false };
    // The bound turns a stalled handshake into a failed assertion. An end that is done first is
    // still called until the other finishes.
    for (int round = 0; round < 40 && !(done[0] && done[1]); round++) {
        for (vrix_connection *c : { client, server }) {
            vrix_blocked_status b;
            if (vrix_negotiate(c, &b) == 0) {
                done[c->mode] = true;
                EXPECT_EQ(b, VRIX_NOT_BLOCKED);
            } else {
                ASSERT_EQ(vrix_error_get_type(vrix_errno), VRIX_ERROR_TYPE_BLOCKED) << vrix_strerror(vrix_errno, "EN");
            }
        }
    }
    ASSERT_TRUE(done[0] && done[1]);
    std::vector<message_type_t> seq = { CLIENT_HELLO, SERVER_HELLO, SERVER_CERT, SERVER_HELLO_DONE, CLIENT_KEY,
                                        CLIENT_CHANGE_CIPHER_SPEC, CLIENT_FINISHED, SERVER_CHANGE_CIPHER_SPEC,
                                        SERVER_FINISHED };
    EXPECT_TRUE(vrix_handshake_is_complete(client));
    EXPECT_TRUE(vrix_connection_handshake_complete(server));
    EXPECT_STREQ(vrix_connection_get_last_message_name(client), "APPLICATION_DATA");
    // Each message is written by one end and read by the other, so both lists are equal and show
    // no handler running twice.
    EXPECT_EQ(s.handled[VRIX_CLIENT], seq);
    EXPECT_EQ(s.handled[VRIX_SERVER], seq);
    // Complete: another call only flushes; the event was delivered once.
    vrix_blocked_status b = VRIX_BLOCKED_ON_READ;
    EXPECT_EQ(vrix_negotiate(client, &b), 0);
    EXPECT_EQ(b, VRIX_NOT_BLOCKED);
    EXPECT_EQ(s.events, 2);
    EXPECT_EQ(s.event_error, 0);
}

TEST_F(Negotiate, SeveralMessagesInOneRecordAreAllHandled)
{
    client_hello_out();
    std::vector<uint8_t> body;
    // ServerHello, Certificate and ServerHelloDone, 9 bytes each, make one 27-byte handshake
    // record body. The loop has to keep the unread rest of the record between messages.
    for (uint8_t t : { 2, 11, 14 }) {
        auto m = message(t, 5);
        body.insert(body.end(), m.begin(), m.end());
    }
    send_raw(record(22, body));
    vrix_blocked_status b;
    // The client handles all three and writes its key exchange, CCS and Finished.
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_CHANGE_CIPHER_SPEC);
    std::vector<message_type_t> want = { CLIENT_HELLO, SERVER_HELLO, SERVER_CERT, SERVER_HELLO_DONE,
                                         CLIENT_KEY, CLIENT_CHANGE_CIPHER_SPEC, CLIENT_FINISHED };
    EXPECT_EQ(s.handled[VRIX_CLIENT], want);
}

TEST_F(Negotiate, MessageSplitAcrossRecordsIsHandledOnce)
{
    // 1, 2 and 3 cut inside the four-byte header, 4 cuts right after it, and 7 cuts after three of
    // the six body bytes.
    for (size_t split : { 1, 2, 3, 4, 7 }) {
        SCOPED_TRACE(split);
        TearDown();
        SetUp();
        client_hello_out();
        auto m = message(2, 6);
        send_raw(record(22, std::vector<uint8_t>(m.begin(), m.begin() + split)));
        vrix_blocked_status b;
        EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
        EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_HELLO);
        send_raw(record(22, std::vector<uint8_t>(m.begin() + split, m.end())));
        EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
        EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_CERT);
        EXPECT_EQ(s.handled[VRIX_CLIENT].size(), 2u);
    }
}

TEST_F(Negotiate, MessageLengthLimit)
{
    struct Case {
        uint32_t len;
        int err;
    } cases[] = { { 65536, VRIX_ERR_IO_BLOCKED }, { 65537, VRIX_ERR_BAD_MESSAGE } };
    for (auto c : cases) {
        SCOPED_TRACE(c.len);
        TearDown();
        SetUp();
        client_hello_out();
        auto m = message(2, c.len);
        vrix_blocked_status b;
        int err = 0;
        // Pieces of 16000 bytes stay below the 16384-byte record limit. The allowed message is
        // 65540 bytes with its header, so it takes five records; the client reads each before the
        // next is sent. The longer one may be refused as soon as its header is seen, hence the
        // break.
        for (size_t off = 0; off < m.size(); off += 16000) {
            size_t n = std::min<size_t>(16000, m.size() - off);
            send_raw(record(22, std::vector<uint8_t>(m.begin() + off, m.begin() + off + n)));
            err = client_step(&b);
            if (err != VRIX_ERR_IO_BLOCKED) {
                break;
            }
        }
        EXPECT_EQ(err, c.err);
        if (c.err == VRIX_ERR_IO_BLOCKED) {
            EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_CERT);
        }
    }
}

TEST_F(Negotiate, OutOfPlaceRecordsFail)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int err;
    } cases[] = {
        // A compatibility CCS (the value 1) before the ServerHello is dropped: another value is not.
        { "CCS of another value where a message is expected", record(20, { 2 }), VRIX_ERR_BAD_MESSAGE },
        // Unprotected application data never reaches the loop: the record layer refuses it.
        { "plaintext application data", record(23, { 1, 2, 3 }), VRIX_ERR_DECRYPT },
        { "empty handshake record", record(22, {}), VRIX_ERR_BAD_MESSAGE },
        { "wrong message type", record(22, message(11, 2)), VRIX_ERR_BAD_MESSAGE },
        { "unknown content type", record(30, { 1 }), VRIX_ERR_BAD_MESSAGE },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        client_hello_out();
        send_raw(c.bytes);
        vrix_blocked_status b;
        EXPECT_EQ(client_step(&b), c.err);
        // The blocked ClientHello step reported no event, so the single one belongs to this
        // failure and carries its code.
        EXPECT_EQ(s.events, 1);
        EXPECT_EQ(s.event_error, c.err);
        // The next call reports its own error, never the re-entry guard.
        EXPECT_NE(client_step(&b), VRIX_ERR_REENTRANCY);
    }
}

TEST_F(Negotiate, HelloRequestIgnoredByClientRejectedByServer)
{
    client_hello_out();
    std::vector<uint8_t> body = message(0, 0);
    auto sh = message(2, 4);
    // A HelloRequest is a header with no body. The ServerHello behind it in the same record shows
    // that dropping the first leaves the second readable.
    body.insert(body.end(), sh.begin(), sh.end());
    send_raw(record(22, body));
    vrix_blocked_status b;
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_CERT);
    EXPECT_EQ(s.handled[VRIX_CLIENT].size(), 2u);

    // A server waiting for a ClientHello.
    ASSERT_EQ(write(fds[0], record(22, message(0, 0)).data(), 9), 9);
    // client_hello_out() already drained the ClientHello from the server's socket, so the server
    // meets these 9 bytes, a record header of 5 and a message header of 4, while it still waits
    // for one.
    EXPECT_EQ(vrix_negotiate(server, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE);
}

TEST_F(Negotiate, ClientAuthenticationChecks)
{
    // Message 13 is CertificateRequest and 14 is ServerHelloDone. The rows are: a request the
    // client ruled out, a required request that does not come, and an optional one that changes
    // the handshake type.
    struct Case {
        vrix_cert_auth_type auth;
        uint32_t type;
        uint8_t after_cert;
        int err;
    } cases[] = {
        { VRIX_CERT_AUTH_NONE, NEGOTIATED | FULL_HANDSHAKE, 13, VRIX_ERR_UNEXPECTED_CERT_REQUEST },
        { VRIX_CERT_AUTH_REQUIRED, NEGOTIATED | FULL_HANDSHAKE | CLIENT_AUTH, 14, VRIX_ERR_MISSING_CERT_REQUEST },
        { VRIX_CERT_AUTH_OPTIONAL, NEGOTIATED | FULL_HANDSHAKE, 13, VRIX_ERR_IO_BLOCKED },
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.auth);
        TearDown();
        SetUp();
        ASSERT_EQ(vrix_connection_set_client_auth_type(client, c.auth), 0);
        s.client_type_after_sh = c.type;
        client_hello_out();
        std::vector<uint8_t> body;
        for (uint8_t t : { uint8_t(2), uint8_t(11), c.after_cert }) {
            auto m = message(t, 2);
            body.insert(body.end(), m.begin(), m.end());
        }
        send_raw(record(22, body));
        vrix_blocked_status b;
        EXPECT_EQ(client_step(&b), c.err);
        if (c.err == VRIX_ERR_IO_BLOCKED) {
            // Optional: the request turns client authentication on.
            EXPECT_TRUE(client->handshake.handshake_type & CLIENT_AUTH);
            EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_HELLO_DONE);
        }
    }
}

TEST_F(Negotiate, AsyncHandlerBlocksAndIsRerunAlone)
{
    s.async_left = 1;
    vrix_blocked_status b;
    EXPECT_EQ(client_step(&b), VRIX_ERR_ASYNC_BLOCKED);
    EXPECT_EQ(b, VRIX_BLOCKED_ON_APPLICATION_INPUT);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(s.events, 0);
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(b, VRIX_BLOCKED_ON_READ);
    // One record holding one message with one header.
    auto out = drain();
    std::vector<uint8_t> want_body = message(1, s.body_len);
    std::fill(want_body.begin() + 4, want_body.end(), uint8_t(0x40 + CLIENT_HELLO));
    // 5 for the record header, 4 for the message header and 3 for the body. A header written on
    // each attempt would make this longer.
    ASSERT_EQ(out.size(), 5 + want_body.size());
    EXPECT_EQ(out[0], 22);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5, out.end()), want_body);
    EXPECT_EQ(s.handled[VRIX_CLIENT].size(), 1u);
    EXPECT_EQ(s.events, 0);
}

TEST_F(Negotiate, NestedCallIsReentrancyAndClockFailureLeavesNoGuard)
{
    s.nest = true;
    vrix_blocked_status b;
    // Not client_hello_out(), which would drain the ClientHello that the server needs below.
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(s.nested_result, VRIX_ERR_REENTRANCY);
    s.nest = false;

    ASSERT_EQ(vrix_negotiate_test_set_clock(failing_clock), 0);
    // The clock failure ends the call early; the guard must be lifted on that path too, or the
    // next call would report reentrancy instead of working.
    EXPECT_EQ(vrix_negotiate(server, &b), -1);
    EXPECT_NE(vrix_errno, VRIX_ERR_REENTRANCY);
    ASSERT_EQ(vrix_negotiate_test_set_clock(nullptr), 0);
    EXPECT_EQ(vrix_negotiate(server, &b), -1);
    EXPECT_NE(vrix_errno, VRIX_ERR_REENTRANCY);
    // The ClientHello arrived and the server answered.
    ASSERT_FALSE(s.handled[VRIX_SERVER].empty());
    EXPECT_EQ(s.handled[VRIX_SERVER][0], CLIENT_HELLO);
}

TEST_F(Negotiate, UntilMessageStopsEarly)
{
    vrix_blocked_status b;
    // The stop comes before SERVER_HELLO is handled, so 0 here does not mean a finished handshake.
    EXPECT_EQ(vrix_negotiate_until_message(client, &b, SERVER_HELLO), 0);
    EXPECT_EQ(b, VRIX_NOT_BLOCKED);
    EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_HELLO);
    // The ClientHello was sent before the call returned.
    std::vector<uint8_t> sent = drain();
    ASSERT_EQ(sent.size(), 5u + 4 + 3);
    EXPECT_EQ(sent[0], 22);
    EXPECT_EQ(std::vector<uint8_t>(sent.end() - 3, sent.end()), std::vector<uint8_t>(3, 0x40));
    EXPECT_FALSE(vrix_handshake_is_complete(client));
    // The stopping point holds for that call alone; with the end back at APPLICATION_DATA a later
    // vrix_negotiate goes on to the finish.
    EXPECT_EQ(client->handshake.end_of_messages, APPLICATION_DATA);
    EXPECT_EQ(vrix_negotiate_until_message(nullptr, &b, SERVER_HELLO), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
}

TEST_F(Negotiate, Tls13OneByteChangeCipherSpecAnywhere)
{
    s.tls13 = true;
    s.client_type_after_sh = NEGOTIATED | FULL_HANDSHAKE;  // CH SH EE SC SCV SF CF APP
    client_hello_out();
    std::vector<uint8_t> all;
    auto add = [&](const std::vector<uint8_t> &r) { all.insert(all.end(), r.begin(), r.end()); };
    add(record(22, message(2, 3)));
    // EncryptedExtensions, Certificate, CertificateVerify and Finished, each with a one-byte CCS
    // in front, and one more after the last. Plain records pass because the ServerHello reader
    // keeps the version at 1.2.
    for (uint8_t t : { 8, 11, 15, 20 }) {
        add(record(20, { 1 }));
        add(record(22, message(t, 3)));
    }
    add(record(20, { 1 }));
    send_raw(all);
    vrix_blocked_status b;
    EXPECT_EQ(client_step(&b), 0) << last_error;
    EXPECT_TRUE(vrix_handshake_is_complete(client));
    auto out = drain();
    ASSERT_GE(out.size(), 9u);
    EXPECT_EQ(out[0], 22);
    EXPECT_EQ(out[5], 20);  // the client's Finished

    // A two-byte body is no change cipher spec.
    TearDown();
    SetUp();
    s.tls13 = true;
    client_hello_out();
    send_raw(record(22, message(2, 3)));
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    send_raw(record(20, { 1, 1 }));
    EXPECT_EQ(client_step(&b), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(Negotiate, CertificateStatusSkippedWhenNotSent)
{
    // The type makes the client expect a CertificateStatus after the Certificate. The server goes
    // straight to message 12, ServerKeyExchange, which must clear the OCSP bit instead of failing
    // as a wrong message.
    s.client_type_after_sh = NEGOTIATED | FULL_HANDSHAKE | VRIX_HS_OCSP_STATUS | VRIX_HS_TLS12_PERFECT_FORWARD_SECRECY;
    client_hello_out();
    std::vector<uint8_t> body;
    for (uint8_t t : { 2, 11, 12, 14 }) {
        auto m = message(t, 2);
        body.insert(body.end(), m.begin(), m.end());
    }
    send_raw(record(22, body));
    vrix_blocked_status b;
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED) << last_error;
    EXPECT_FALSE(client->handshake.handshake_type & VRIX_HS_OCSP_STATUS);
    EXPECT_EQ(vrix_conn_get_current_message_type(client), SERVER_CHANGE_CIPHER_SPEC);
}

TEST_F(Negotiate, Sslv2ClientHelloOnlyAsTheFirstMessage)
{
    // Message type 1, version 3.1, cipher specs 3 bytes, no session id, 16-byte challenge.
    std::vector<uint8_t> hello = { 0x01, 0x03, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x2f };
    hello.resize(hello.size() + 16, 0xAB);
    // The two-byte SSLv2 record header: the high bit set, then the length. The hello is 12 + 16 =
    // 28 bytes, so this is 80 1c in hex.
    std::vector<uint8_t> rec = { uint8_t(0x80), uint8_t(hello.size()) };
    rec.insert(rec.end(), hello.begin(), hello.end());
    ASSERT_EQ(write(fds[0], rec.data(), rec.size()), ssize_t(rec.size()));
    vrix_blocked_status b;
    EXPECT_EQ(vrix_negotiate(server, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno) << _vrix_debug_info.location;
    ASSERT_FALSE(s.handled[VRIX_SERVER].empty());
    EXPECT_EQ(s.handled[VRIX_SERVER][0], CLIENT_HELLO);
    EXPECT_TRUE(server->client_hello.sslv2);

    // At a client waiting for the ServerHello it is out of place.
    client_hello_out();
    send_raw(rec);
    EXPECT_EQ(client_step(&b), VRIX_ERR_BAD_MESSAGE);
}

struct CacheLog {
    int deletes = 0;
    std::vector<uint8_t> key;
};
int store_cb(vrix_connection *, void *, uint64_t, const void *, uint64_t, const void *, uint64_t) { return 0; }
int retrieve_cb(vrix_connection *, void *, const void *, uint64_t, void *, uint64_t *) { return 0; }
int delete_cb(vrix_connection *, void *ctx, const void *key, uint64_t size)
{
    auto *log = static_cast<CacheLog *>(ctx);
    log->deletes++;
    log->key.assign(static_cast<const uint8_t *>(key), static_cast<const uint8_t *>(key) + size);
    return 0;
}

TEST_F(Negotiate, FailedReceiveDeletesTheSessionFromTheCache)
{
    CacheLog log;
    config->use_session_cache = 1;
    config->cache_store = store_cb;
    config->cache_retrieve = retrieve_cb;
    ASSERT_EQ(vrix_config_set_cache_delete_callback(config, delete_cb, &log), 0);
    // A connection that may authenticate with a certificate is never cached; a client offers
    // one unless told otherwise.
    ASSERT_EQ(vrix_connection_set_client_auth_type(client, VRIX_CERT_AUTH_NONE), 0);
    // These four bytes are the key that the delete callback is expected to get.
    client->session_id_len = 4;
    memcpy(client->session_id, "\x01\x02\x03\x04", 4);
    client_hello_out();
    vrix_blocked_status b;
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(log.deletes, 0);  // blocked is no failure
    send_raw(record(22, message(11, 2)));
    EXPECT_EQ(client_step(&b), VRIX_ERR_BAD_MESSAGE);
    EXPECT_EQ(log.deletes, 1);
    EXPECT_EQ(log.key, (std::vector<uint8_t>{ 1, 2, 3, 4 }));
}

TEST_F(Negotiate, WriteFailureReportsThePeersAlertWhenOneIsWaiting)
{
    for (bool alert : { false, true }) {
        SCOPED_TRACE(alert);
        TearDown();
        SetUp();
        s.fail_ch = true;
        if (alert) {
            // Queued before the client's first call. The ClientHello writer still fails, but the
            // waiting alert gives the cause, so VRIX_ERR_ALERT takes the place of VRIX_ERR_SAFETY.
            send_raw(record(21, { 2, 40 }));  // fatal handshake_failure
        }
        vrix_blocked_status b;
        EXPECT_EQ(client_step(&b), alert ? VRIX_ERR_ALERT : VRIX_ERR_SAFETY) << last_error;
        EXPECT_EQ(s.events, 1);
    }
}

// Every write an end makes, passed on to its socket; optionally some calls would block.
struct WriteLog {
    int fd = -1;
    int calls = 0;
    int block_every = 0;  // every n-th call would block
    size_t max_chunk = SIZE_MAX;  // the socket takes at most this much per call
    std::vector<std::vector<uint8_t>> writes;

    static int send(void *ctx, const uint8_t *buf, uint32_t len)
    {
        auto *w = static_cast<WriteLog *>(ctx);
        w->calls++;
        // Blocked calls count too: with block_every 2 the calls 2, 4, 6 fail with EAGAIN and store
        // nothing.
        if (w->block_every > 0 && w->calls % w->block_every == 0) {
            errno = EAGAIN;
            return -1;
        }
        // A short write is reported by its count, and only the bytes taken are logged; the caller
        // has to offer the rest again.
        ssize_t n = write(w->fd, buf, std::min<size_t>(len, w->max_chunk));
        if (n > 0) {
            w->writes.emplace_back(buf, buf + n);
        }
        return int(n);
    }

    // The content types of the whole records in each write; a write that ends inside a record
    // shows as 0 at its end.
    std::vector<std::vector<int>> record_types() const
    {
        std::vector<std::vector<int>> all;
        for (const auto &w : writes) {
            std::vector<int> types;
            size_t at = 0;
            while (at + 5 <= w.size()) {
                size_t len = size_t(w[at + 3]) << 8 | w[at + 4];
                if (at + 5 + len > w.size()) {
                    break;
                }
                types.push_back(w[at]);
                at += 5 + len;
            }
            // Bytes left over mean the write ended inside a record: two whole records of types 22
            // and 20 with three more bytes give 22, 20, 0.
            if (at != w.size()) {
                types.push_back(0);
            }
            all.push_back(types);
        }
        return all;
    }
};

class Flights : public Negotiate {
protected:
    WriteLog log[2];

    void SetUp() override
    {
        // Has to come first: it makes the sockets and connections used below and resets the
        // script, which would undo check_bodies.
        Negotiate::SetUp();
        s.check_bodies = true;
        log[VRIX_CLIENT] = WriteLog();
        log[VRIX_SERVER] = WriteLog();
        log[VRIX_CLIENT].fd = fds[0];
        log[VRIX_SERVER].fd = fds[1];
        for (vrix_connection *c : { client, server }) {
            // Only sending is diverted; received bytes still come through the descriptor set by
            // the base class.
            ASSERT_EQ(vrix_connection_set_send_cb(c, WriteLog::send), 0);
            ASSERT_EQ(vrix_connection_set_send_ctx(c, &log[c->mode]), 0);
        }
    }

    // Both ends until done, as an event loop would drive them.
    void handshake()
    {
        bool done[2] = { false, false };
        for (int round = 0; round < 400 && !(done[0] && done[1]); round++) {
            for (vrix_connection *c : { client, server }) {
                vrix_blocked_status b;
                if (done[c->mode]) {
                    continue;
                }
                if (vrix_negotiate(c, &b) == 0) {
                    done[c->mode] = true;
                } else {
                    ASSERT_EQ(vrix_error_get_type(vrix_errno), VRIX_ERROR_TYPE_BLOCKED)
                            << vrix_strerror_name(vrix_errno) << " at " << _vrix_debug_info.location;
                }
            }
        }
        ASSERT_TRUE(done[0] && done[1]);
        std::vector<message_type_t> seq = { CLIENT_HELLO, SERVER_HELLO, SERVER_CERT, SERVER_HELLO_DONE, CLIENT_KEY,
                                            CLIENT_CHANGE_CIPHER_SPEC, CLIENT_FINISHED, SERVER_CHANGE_CIPHER_SPEC,
                                            SERVER_FINISHED };
        EXPECT_EQ(s.handled[VRIX_CLIENT], seq);
        EXPECT_EQ(s.handled[VRIX_SERVER], seq);
        EXPECT_EQ(s.bad_bodies, 0);
    }
};

// Each end's consecutive messages go out in one write once the turn passes to the peer.
TEST_F(Flights, EachFlightLeavesInOneWrite)
{
    handshake();
    using Types = std::vector<std::vector<int>>;
    // The first write is the ClientHello; the second joins key exchange, CCS and Finished, which
    // would be three writes if each were flushed alone.
    EXPECT_EQ(log[VRIX_CLIENT].record_types(), (Types { { 22 }, { 22, 20, 22 } }));
    EXPECT_EQ(log[VRIX_SERVER].record_types(), (Types { { 22, 22, 22 }, { 20, 22 } }));
}

// Messages too large to share the output: what is queued goes first, so the output stays the size
// of one record; a message longer than a record goes out as several, the last of them sharing
// the flight's final write.
TEST_F(Flights, LargeMessagesGoOutWithoutGrowingTheOutput)
{
    uint16_t fragment = 0, max_record = 0;
    ASSERT_EQ(vrix_record_max_write_payload_size(server, &fragment), 0);
    ASSERT_EQ(vrix_record_max_write_size(server, fragment, &max_record), 0);
    // A body of 0.6 records: one to a record, no two in one output; of 1.2: two records each.
    for (uint32_t body : { fragment * 6u / 10, fragment * 12u / 10 }) {
        SCOPED_TRACE(body);
        TearDown();
        SetUp();
        s.body_len = body;
        handshake();
        for (const WriteLog &l : log) {
            for (const auto &w : l.writes) {
                EXPECT_LE(w.size(), max_record);
            }
        }
        for (vrix_connection *c : { client, server }) {
            EXPECT_LE(c->out.blob.size, max_record);
        }
        // Server: hello, certificate, done; then change cipher spec and Finished.
        using Types = std::vector<std::vector<int>>;
        // In the first case the six-byte CCS record still fits beside a 0.6 Finished. In the
        // second, three messages give six writes, then the CCS leaves alone because the Finished
        // starts with a full record.
        Types want = body < fragment ? Types { { 22 }, { 22 }, { 22 }, { 20, 22 } }
                                     : Types { { 22 }, { 22 }, { 22 }, { 22 }, { 22 }, { 22 }, { 20 }, { 22 }, { 22 } };
        EXPECT_EQ(log[VRIX_SERVER].record_types(), want);
    }
}

// A transport that takes a little at a time and now and then would block: the queued flight goes
// out whole over several calls, in order, and both ends finish.
TEST_F(Flights, WritesThatBlockPartWayLoseNothing)
{
    for (int block_every : { 2, 3 }) {
        SCOPED_TRACE(block_every);
        TearDown();
        SetUp();
        // Each hello or certificate is then a 309-byte record, so the server's first flight of
        // three is 927 bytes and needs at least ten accepted calls of at most 100, with refused
        // calls in between.
        s.body_len = 300;
        for (WriteLog &l : log) {
            l.block_every = block_every;
            l.max_chunk = 100;
        }
        handshake();
    }
}

TEST_F(Negotiate, SeamsAndNullArguments)
{
    vrix_blocked_status b;
    EXPECT_EQ(vrix_negotiate(nullptr, &b), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_negotiate(client, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    // The null blocked pointer left no guard behind.
    EXPECT_EQ(client_step(&b), VRIX_ERR_IO_BLOCKED);
    EXPECT_EQ(vrix_connection_get_last_message_name(nullptr), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_handshake_test_set_handler(false, message_type_t(21), 0, writer), -1);
    EXPECT_EQ(vrix_always_fail_send(client), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_HANDSHAKE_UNREACHABLE);
    // Outside test mode the setter refuses a table, message and mode that SetUp was able to set.
    // The mode is switched on again because later tests install their handlers through it.
    ASSERT_EQ(vrix_in_unit_test_set(false), 0);
    EXPECT_EQ(vrix_handshake_test_set_handler(false, CLIENT_HELLO, 0, writer), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NOT_IN_TEST);
    ASSERT_EQ(vrix_in_unit_test_set(true), 0);
}

}  // namespace
