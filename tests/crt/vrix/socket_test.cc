/*
 * Checks the socket transport against real descriptors, then the timers and event callbacks
 * against hand-made ones. Loopback TCP runs in a single thread, with the kernel's buffers and
 * listen queue standing between the two ends, so no call has to wait for a second thread. The
 * socket test is one long sequence in which later steps depend on the TCP_NODELAY value and the
 * saved flag left by earlier ones. Timers read a scripted clock, and event callbacks count their
 * calls in a global that the test resets first.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_socket.h"
#include "vrix_test_support.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace socket_test {

namespace {

TEST(VrixSocket, TransportResults)
{
    // A read of 0 is an error of its own, while a write of 0 further down is accepted. For -1 the
    // result depends on errno, so errno is set right before each such call.
    EXPECT_VRIX_FAIL(vrix_io_check_read_result(0), 0x08000000);
    errno = EAGAIN;
    EXPECT_VRIX_FAIL(vrix_io_check_read_result(-1), 0x0C000000);
    errno = ECONNRESET;
    EXPECT_VRIX_FAIL(vrix_io_check_read_result(-1), 0x04000000);
    EXPECT_VRIX_OK(vrix_io_check_read_result(5));
    EXPECT_VRIX_OK(vrix_io_check_write_result(0));
    errno = EWOULDBLOCK;
    EXPECT_VRIX_FAIL(vrix_io_check_write_result(-1), VRIX_ERR_IO_BLOCKED);

    vrix_socket_read_context r = {-1, 1, 0, 0};
    uint8_t buf[4];
    // Cleared first so that the EBADF below must come from the read on descriptor -1.
    errno = 0;
    EXPECT_VRIX_FAIL(vrix_socket_read(&r, buf, 4), 0x18000032);
    EXPECT_EQ(errno, EBADF);
    vrix_socket_write_context w = {-1, 0, 0};
    EXPECT_VRIX_FAIL(vrix_socket_write(&w, buf, 4), VRIX_ERR_BAD_FD);
    EXPECT_EQ(errno, EBADF);
}

// A connected pair of TCP sockets on the loopback interface, closed when the object goes out of
// scope.
struct TcpPair {
    int client = -1, server = -1;
    TcpPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(bind(listener, (sockaddr *) &addr, sizeof addr), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        // The address was bound with port 0, so the kernel picked a free port; reading it back
        // tells the client where to connect.
        EXPECT_EQ(getsockname(listener, (sockaddr *) &addr, &len), 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // This completes before accept is called because the kernel queues the connection on the
        // listener. That is what lets one thread set up both ends.
        EXPECT_EQ(connect(client, (sockaddr *) &addr, sizeof addr), 0);
        server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~TcpPair()
    {
        close(client);
        // A test may close the server end itself and set it to -1 to keep it from being closed
        // again here.
        if (server >= 0) {
            close(server);
        }
    }
};

// Returns the current TCP_NODELAY value. If getsockopt fails, v stays -1, which matches neither of
// the values the tests compare with, 0 and 1.
int nodelay(int fd)
{
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    return v;
}

TEST(VrixSocket, LoopbackIoCorkAndRestore)
{
    TcpPair pair;
    int one = 1;
    // Turned on before the snapshot so that the saved value is 1 and differs from the 0 that
    // corking sets.
    ASSERT_EQ(setsockopt(pair.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    vrix_socket_write_context w = {pair.client, 0, 0};
    vrix_socket_read_context r = {pair.server, 1, 0, 0};
    vrix_connection conn = {};
    conn.send_io_context = &w;
    conn.recv_io_context = &r;
    conn.send = vrix_socket_write;
    conn.managed_send_io = 1;

    EXPECT_VRIX_OK(vrix_socket_write_restore(&conn));  // nothing saved: nothing done
    EXPECT_VRIX_OK(vrix_socket_write_snapshot(&conn));
    EXPECT_VRIX_OK(vrix_socket_read_snapshot(&conn));
    EXPECT_EQ(w.saved_value, 1);
    // Cork has not been called yet; the 1 follows from the snapshot just taken.
    EXPECT_EQ(vrix_socket_was_corked(&conn), 1);
    EXPECT_VRIX_OK(vrix_socket_write_cork(&conn));
    EXPECT_EQ(nodelay(pair.client), 0);
    EXPECT_VRIX_OK(vrix_socket_write_uncork(&conn));
    EXPECT_EQ(nodelay(pair.client), 1);
    // Corked again so that restore has something to undo: the option goes from 0 back to the saved
    // 1, and the saved flag is cleared.
    EXPECT_VRIX_OK(vrix_socket_write_cork(&conn));
    EXPECT_VRIX_OK(vrix_socket_write_restore(&conn));
    EXPECT_EQ(nodelay(pair.client), 1);
    EXPECT_EQ(w.saved, 0u);
    EXPECT_VRIX_OK(vrix_socket_write_cork(&conn));
    EXPECT_VRIX_OK(vrix_socket_write_restore(&conn));  // second restore does nothing
    EXPECT_EQ(nodelay(pair.client), 0);
    EXPECT_VRIX_OK(vrix_socket_read_restore(&conn));

    EXPECT_EQ(vrix_socket_write(&w, (const uint8_t *) "hello", 5), 5);
    uint8_t buf[8];
    // Asks for 8 bytes and gets the 5 available: a short read is returned as it is.
    EXPECT_EQ(vrix_socket_read(&r, buf, 8), 5);
    EXPECT_EQ(r.quickack, 0u);
    EXPECT_EQ(0, memcmp(buf, "hello", 5));

    // A zeroed connection has no managed send side, so there is no socket state to report.
    vrix_connection app_io = {};
    EXPECT_EQ(vrix_socket_was_corked(&app_io), 0);

    // The peer leaves: reads see end of stream, writes end in EPIPE and the process lives on.
    close(pair.server);
    // Keeps the destructor from closing this number again; the pipe opened below may be given the
    // same one.
    pair.server = -1;
    std::vector<uint8_t> chunk(65536, 1);
    int rc = 0;
    // The first writes can still succeed, since the kernel accepts data before it learns that the
    // peer is gone. The loop goes on until one fails, up to 100 chunks.
    for (int i = 0; i < 100 && rc >= 0; i++) {
        rc = vrix_socket_write(&w, chunk.data(), (uint32_t) chunk.size());
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_VRIX_FAIL(vrix_io_check_write_result(rc), VRIX_ERR_IO);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    vrix_socket_write_context pw = {fds[1], 0, 0};
    EXPECT_EQ(vrix_socket_write(&pw, (const uint8_t *) "ab", 2), 2);  // not a socket: plain write
    char got[2];
    EXPECT_EQ(read(fds[0], got, 2), 2);
    close(fds[0]);
    close(fds[1]);
}

// A clock that plays back a list: one value per reading, in order, with a negative value standing
// for a failed reading. The list must hold at least as many values as the test takes readings.
struct FakeClock {
    std::vector<int64_t> values;
    size_t next = 0;
    static int read(void *ctx, uint64_t *ns)
    {
        auto *c = static_cast<FakeClock *>(ctx);
        int64_t v = c->values[c->next++];
        if (v < 0) {
            return -1;
        }
        *ns = (uint64_t) v;
        return 0;
    }
};

TEST(VrixSocket, Timers)
{
    FakeClock clock{{100, 250, 300, -1}};
    vrix_config config = {};
    config.monotonic_clock = FakeClock::read;
    config.monotonic_clock_ctx = &clock;
    vrix_timer timer = {};
    uint64_t ns = 0;
    EXPECT_VRIX_OK(vrix_timer_start(&config, &timer));
    // Start read 100 and reset reads 250, giving 150. Reset also restarts the timer at 250, so the
    // reading of 300 below gives 50 and not 200.
    EXPECT_VRIX_OK(vrix_timer_reset(&config, &timer, &ns));
    EXPECT_EQ(ns, 150u);
    EXPECT_VRIX_OK(vrix_timer_elapsed(&config, &timer, &ns));
    EXPECT_EQ(ns, 50u);
    EXPECT_VRIX_FAIL(vrix_timer_elapsed(&config, &timer, &ns), 0x14000044);
    EXPECT_VRIX_FAIL(vrix_timer_start(nullptr, &timer), VRIX_ERR_NULL);
}

struct Subscriber {
    int handshakes = 0;
    int checkpoints = 0;
    // Starts as a non-null marker, so finding nullptr later proves that the callback ran and
    // stored what it was given.
    void *last_subscriber = reinterpret_cast<void *>(1);
    std::string last_name;
};
Subscriber g_sub;

int on_handshake(vrix_connection *, void *subscriber, vrix_event_handshake *)
{
    static_cast<Subscriber *>(subscriber)->handshakes++;
    return 0;
}

int on_checkpoint(vrix_connection *, void *subscriber, vrix_event_checkpoint *cp)
{
    // Counts in the global because the checkpoint test passes a null subscriber, which could not
    // be dereferenced.
    g_sub.checkpoints++;
    g_sub.last_subscriber = subscriber;
    g_sub.last_name = cp->name;
    EXPECT_GT(cp->timestamp, 0u);
    return 0;
}

TEST(VrixSocket, Events)
{
    g_sub = Subscriber();
    vrix_config config = {};
    vrix_connection conn = {};
    conn.config = &config;
    conn.actual_protocol_version = 34;
    vrix_cipher_suite suite = {};
    suite.name = "TLS_AES_128_GCM_SHA256";
    vrix_crypto_parameters secure = {};
    secure.cipher_suite = &suite;
    conn.secure = &secure;
    vrix_event_handshake event = {};
    event.group = "previous";
    EXPECT_VRIX_OK(vrix_event_handshake_populate(&conn, &event));
    EXPECT_EQ(event.protocol_version, 34);
    EXPECT_STREQ(event.cipher, "TLS_AES_128_GCM_SHA256");
    EXPECT_STREQ(event.group, "previous");  // no group: left as it was
    EXPECT_EQ(event.security_policy, nullptr);

    EXPECT_VRIX_OK(vrix_event_handshake_send(&conn, &event));  // no subscriber: nothing
    config.subscriber = &g_sub;
    config.on_handshake_event = on_handshake;
    EXPECT_VRIX_OK(vrix_event_handshake_send(&conn, &event));
    // Sending the same event again does not reach the subscriber, so the count stays at 1. The
    // earlier send without a subscriber did not use up that one delivery.
    EXPECT_VRIX_OK(vrix_event_handshake_send(&conn, &event));
    EXPECT_EQ(g_sub.handshakes, 1);

    config.subscriber = nullptr;
    config.timing_checkpoint_cb = on_checkpoint;
    EXPECT_VRIX_OK(vrix_event_checkpoint_send(&conn, "NEGOTIATE_START", 1));
    EXPECT_EQ(g_sub.checkpoints, 1);
    EXPECT_EQ(g_sub.last_subscriber, nullptr);
    EXPECT_EQ(g_sub.last_name, "NEGOTIATE_START");
    conn.config = nullptr;
    // Without a config a checkpoint is quietly skipped, while a handshake event is an error.
    EXPECT_VRIX_OK(vrix_event_checkpoint_send(&conn, "RECORD_READ", 1));
    EXPECT_VRIX_FAIL(vrix_event_handshake_send(&conn, &event), VRIX_ERR_NULL);
}

}  // namespace

}  // namespace socket_test
