/*
 * Drives the connection's transport layer through GoogleTest cases: receive and send callbacks,
 * managed sockets, corking, buffer sizes, crypto parameter sets and the kernel TLS entry points. A
 * Script object, passed as the callback context, decides what each simulated transport call
 * returns, so short counts, errno values and false counts can be staged exactly. Other cases use a
 * socketpair, or a real loopback connection to a child process, to check that socket options and
 * descriptors are handled properly. Many checks read connection fields directly, because a refused
 * call must leave cursors and settings as they were.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_socket.h"

namespace {

class VrixConnectionIo : public TlsTest {};

// A scripted peer: each call takes the next result; negative results set errno.
struct Script {
    // Runs in parallel with errnos: entry i of both describes call i. The errno entry is read only
    // when the result is negative, so the zeros beside other results are mere padding, but a
    // negative result needs an entry at its index.
    std::vector<int> results;
    std::vector<int> errnos;
    size_t calls = 0;
    // The counter advances even when the script has run out, so calls records every attempt. Past
    // the end the result is 0, which keeps an unexpected extra call from reading outside the
    // vectors.
    int next()
    {
        size_t i = calls++;
        if (i >= results.size()) {
            return 0;
        }
        if (results[i] < 0) {
            errno = errnos[i];
        }
        return results[i];
    }
};

// Writes at most len bytes but returns r unchanged. With r = 11 and len = 10 it fills ten bytes
// and still reports eleven, so a test can claim an overlong count without overrunning the buffer.
// A negative r skips the loop.
int scripted_recv(void *ctx, uint8_t *buf, uint32_t len)
{
    int r = static_cast<Script *>(ctx)->next();
    for (int i = 0; i < r && (uint32_t) i < len; i++) {
        buf[i] = (uint8_t) ('a' + i);
    }
    return r;
}

// The bytes are ignored, so the send tests judge progress by the returned count and by the
// stuffer's read cursor.
int scripted_send(void *ctx, const uint8_t *, uint32_t)
{
    return static_cast<Script *>(ctx)->next();
}

TEST_F(VrixConnectionIo, ReceiveRetriesInterruptedCallsAndRefusesOverlongCounts)
{
    Conn conn(VRIX_CLIENT);
    // Two interrupted calls and then five bytes. A single receive has to absorb both EINTR
    // results, which is why it returns 5 after three calls.
    Script peer { { -1, -1, 5 }, { EINTR, EINTR, 0 } };
    EXPECT_VRIX_OK(vrix_connection_set_recv_cb(conn, scripted_recv));
    EXPECT_VRIX_OK(vrix_connection_set_recv_ctx(conn, &peer));
    EXPECT_EQ(vrix_connection_recv_stuffer(&conn->buffer_in, conn, 10), 5);
    EXPECT_EQ(peer.calls, 3u);
    EXPECT_EQ(conn->buffer_in.write_cursor, 5u);

    // Claims 11 bytes for a request of 10. The write cursor must stay at 5, because advancing it
    // by the claimed count would expose bytes that were not received.
    Script liar { { 11 }, { 0 } };
    EXPECT_VRIX_OK(vrix_connection_set_recv_ctx(conn, &liar));
    EXPECT_VRIX_FAIL(vrix_connection_recv_stuffer(&conn->buffer_in, conn, 10), VRIX_ERR_SAFETY);
    EXPECT_EQ(conn->buffer_in.write_cursor, 5u);

    Script broken { { -1 }, { ECONNRESET } };
    EXPECT_VRIX_OK(vrix_connection_set_recv_ctx(conn, &broken));
    EXPECT_VRIX_FAIL(vrix_connection_recv_stuffer(&conn->buffer_in, conn, 10), VRIX_ERR_RECV_STUFFER_FROM_CONN);
    // The transport's errno has to survive the library's own error reporting, so that a caller can
    // still learn the cause.
    EXPECT_EQ(errno, ECONNRESET);

    // A result of 0 is passed through as a plain 0 and not turned into an error, so the caller has
    // to recognise the end of the stream itself.
    Script eof { { 0 }, { 0 } };
    EXPECT_VRIX_OK(vrix_connection_set_recv_ctx(conn, &eof));
    EXPECT_EQ(vrix_connection_recv_stuffer(&conn->buffer_in, conn, 10), 0);
    EXPECT_VRIX_OK(vrix_connection_set_recv_cb(conn, nullptr));
    EXPECT_VRIX_FAIL(vrix_connection_recv_stuffer(&conn->buffer_in, conn, 10), VRIX_ERR_NULL);
}

TEST_F(VrixConnectionIo, BrokenPipeStopsEverySendUntilANewWriteDescriptor)
{
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->out, reinterpret_cast<const uint8_t *>("abcdef"), 6));
    // Consumed across several sends: the first accepted send uses the EINTR and the 2, and the
    // next one meets EPIPE.
    Script peer { { -1, 2, -1 }, { EINTR, 0, EPIPE } };
    EXPECT_VRIX_OK(vrix_connection_set_send_cb(conn, scripted_send));
    EXPECT_VRIX_OK(vrix_connection_set_send_ctx(conn, &peer));
    // Six bytes are waiting and seven are requested. The request is refused before the callback
    // runs, so the script is still at its first entry.
    EXPECT_VRIX_FAIL(vrix_connection_send_stuffer(&conn->out, conn, 7), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_EQ(peer.calls, 0u);
    EXPECT_EQ(vrix_connection_send_stuffer(&conn->out, conn, 4), 2);  // a short write is returned as such
    EXPECT_EQ(conn->out.read_cursor, 2u);
    EXPECT_VRIX_FAIL(vrix_connection_send_stuffer(&conn->out, conn, 4), VRIX_ERR_SEND_STUFFER_TO_CONN);
    EXPECT_EQ(conn->write_fd_broken, 1u);
    // The earlier EPIPE set write_fd_broken. The next send gives the same error, and only the
    // unchanged call count shows that it stopped before reaching the transport.
    size_t calls = peer.calls;
    EXPECT_VRIX_FAIL(vrix_connection_send_stuffer(&conn->out, conn, 4), VRIX_ERR_SEND_STUFFER_TO_CONN);
    EXPECT_EQ(peer.calls, calls);

    Script liar { { 5 }, { 0 } };
    // Cleared by hand, since a set flag would refuse the send before the new script was consulted.
    // The script then claims 5 of 4 bytes, and the read cursor must stay at 2.
    conn->write_fd_broken = 0;
    EXPECT_VRIX_OK(vrix_connection_set_send_ctx(conn, &liar));
    EXPECT_VRIX_FAIL(vrix_connection_send_stuffer(&conn->out, conn, 4), VRIX_ERR_SAFETY);
    EXPECT_EQ(conn->out.read_cursor, 2u);

    // Marked broken again to show that setting a new write descriptor clears the flag, as well as
    // installing the library's own write function and marking the send side as managed.
    conn->write_fd_broken = 1;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_VRIX_OK(vrix_connection_set_write_fd(conn, fds[0]));
    EXPECT_EQ(conn->write_fd_broken, 0u);
    EXPECT_EQ(conn->managed_send_io, 1u);
    EXPECT_EQ(conn->send, vrix_socket_write);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(VrixConnectionIo, ApplicationCallbacksReplaceAndReleaseTheLibrarysContexts)
{
    Conn conn(VRIX_SERVER);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_VRIX_OK(vrix_connection_set_read_fd(conn, fds[0]));
    int fd = -1;
    EXPECT_VRIX_OK(vrix_connection_get_read_fd(conn, &fd));
    EXPECT_EQ(fd, fds[0]);
    EXPECT_VRIX_OK(vrix_connection_set_recv_cb(conn, scripted_recv));
    EXPECT_EQ(conn->managed_recv_io, 0u);
    EXPECT_EQ(conn->recv_io_context, nullptr);  // the freed context is never handed to the new callback
    // A descriptor can be read back only while that side is managed. Receiving has just passed to
    // the application and sending was never given a descriptor, so both getters fail, and corking
    // is refused too.
    EXPECT_VRIX_FAIL(vrix_connection_get_read_fd(conn, &fd), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_FAIL(vrix_connection_get_write_fd(conn, &fd), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_FAIL(vrix_connection_use_corked_io(conn), VRIX_ERR_CORK_SET_ON_UNMANAGED);

    EXPECT_VRIX_OK(vrix_connection_set_write_fd(conn, fds[1]));
    // Setting just the context also ends managed sending. The send callback becomes null, because
    // the library's own function must not run with a context it did not create. The application
    // has to supply a callback before it can send.
    EXPECT_VRIX_OK(vrix_connection_set_send_ctx(conn, &fd));
    EXPECT_EQ(conn->managed_send_io, 0u);
    EXPECT_EQ(conn->send, nullptr);
    EXPECT_EQ(conn->send_io_context, &fd);
    // The receive side is unmanaged here as well, so this error also shows that the null output
    // pointer is noticed before the state is checked.
    EXPECT_VRIX_FAIL(vrix_connection_get_read_fd(conn, nullptr), VRIX_ERR_NULL);

    // Corked with only the send side managed: a wipe restores what it owns and succeeds.
    EXPECT_VRIX_OK(vrix_connection_set_write_fd(conn, fds[1]));
    EXPECT_VRIX_OK(vrix_connection_use_corked_io(conn));
    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    EXPECT_EQ(conn->managed_send_io, 0u);

    // The highest threshold accepted, 8192 * 1024. One more is refused, and the timeout of 4
    // passed with it must not be stored either: both fields keep the values from the first call.
    EXPECT_VRIX_OK(vrix_connection_set_dynamic_record_threshold(conn, 8388608, 3));
    EXPECT_VRIX_FAIL(vrix_connection_set_dynamic_record_threshold(conn, 8388609, 4),
                     VRIX_ERR_INVALID_DYNAMIC_THRESHOLD);
    EXPECT_EQ(conn->dynamic_record_resize_threshold, 8388608u);
    EXPECT_EQ(conn->dynamic_record_timeout_threshold, 3);
    close(fds[0]);
    close(fds[1]);
}

int sockopt(int fd, int level, int name)
{
    // If getsockopt fails, v stays -1, which differs from the 0 and 1 the tests expect, so a
    // failed query cannot pass for a real setting.
    int v = -1;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// A python3 peer listens on loopback, prints its port, and prints what it receives.
TEST_F(VrixConnectionIo, ManagedSocketReachesAPeerAndWipeRestoresTheSocket)
{
    // Binding to port 0 lets the system pick a free port. The port is flushed at once, since
    // output to a pipe would otherwise stay buffered while accept waits. The peer prints its data
    // only after its connection reaches end of stream.
    FILE *peer = popen("/usr/bin/python3 -c \""
                       "import socket, sys\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen(1)\n"
                       "print(s.getsockname()[1], flush=True)\n"
                       "c, _ = s.accept()\n"
                       "data = b''\n"
                       "while True:\n"
                       "    chunk = c.recv(100)\n"
                       "    if not chunk: break\n"
                       "    data += chunk\n"
                       "print(data.decode())\n"
                       "\"",
                       "r");
    ASSERT_NE(peer, nullptr);
    char line[64] = {};
    // Blocks until the port arrives. The peer prints it after listen, so the connect below cannot
    // come too early.
    ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t) atoi(line));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Both options get known values before the connection takes the descriptor, which gives the
    // wipe a definite state to restore.
    int one = 1, lowat = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat), 0);

    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_fd(conn, fd));
    int got = -1;
    EXPECT_VRIX_OK(vrix_connection_get_write_fd(conn, &got));
    EXPECT_EQ(got, fd);
    EXPECT_VRIX_OK(vrix_connection_use_corked_io(conn));
    EXPECT_EQ(vrix_connection_is_managed_corked(conn), 1);
    // Corking shows up here as TCP_NODELAY going from 1 to 0. The wipe later has to bring it back
    // to 1.
    EXPECT_VRIX_OK(vrix_socket_write_cork(conn));
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    // Changed directly on the socket, behind the connection's back. The wipe must put back 1, not
    // keep 64.
    int changed = 64;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &changed, sizeof changed), 0);

    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->out, reinterpret_cast<const uint8_t *>("hello"), 5));
    EXPECT_EQ(vrix_connection_send_stuffer(&conn->out, conn, 5), 5);

    // Has to come before close, because restoring the options needs an open descriptor. The
    // descriptor stays usable after the wipe, as the two queries show.
    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    EXPECT_EQ(sockopt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(sockopt(fd, SOL_SOCKET, SO_RCVLOWAT), 1);
    EXPECT_EQ(conn->managed_send_io, 0u);
    EXPECT_EQ(conn->send, nullptr);
    // Ends the stream for the peer, which leaves its receive loop and prints. Without this the
    // reading loop below would wait forever.
    close(fd);

    std::string received;
    char buf[64];
    while (fgets(buf, sizeof buf, peer) != nullptr) {
        received += buf;
    }
    // The pipe has been read to its end, so the peer is not held up writing, and 0 means that it
    // exited normally. The final newline in the text comes from print, not from the connection.
    EXPECT_EQ(pclose(peer), 0);
    EXPECT_EQ(received, "hello\n");
}

TEST_F(VrixConnectionIo, BuffersFragmentLengthsAndByteCounters)
{
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->out, reinterpret_cast<const uint8_t *>("ab"), 2));
    EXPECT_VRIX_OK(vrix_connection_dynamic_free_out_buffer(conn));  // off: kept
    EXPECT_GT(conn->out.blob.size, 0u);
    EXPECT_VRIX_OK(vrix_connection_prefer_throughput(conn));
    EXPECT_EQ(conn->max_outgoing_fragment_length, 16384);
    EXPECT_EQ(conn->out.blob.size, 16384u + 1029u);  // grown to the largest record
    EXPECT_VRIX_OK(vrix_connection_prefer_low_latency(conn));
    EXPECT_EQ(conn->max_outgoing_fragment_length, 1435);
    EXPECT_EQ(conn->out.blob.size, 16384u + 1029u);  // never shrunk here

    // Code 2 of the TLS maximum fragment length extension stands for 1024 bytes, and it caps the
    // 16384 that this preference would otherwise choose. The codes end at 4, so 5 is refused.
    conn->negotiated_mfl_code = 2;
    EXPECT_VRIX_OK(vrix_connection_prefer_throughput(conn));
    EXPECT_EQ(conn->max_outgoing_fragment_length, 1024);
    conn->negotiated_mfl_code = 5;
    EXPECT_VRIX_FAIL(vrix_connection_prefer_throughput(conn), VRIX_ERR_SAFETY);

    EXPECT_VRIX_OK(vrix_connection_set_dynamic_buffers(conn, true));
    EXPECT_VRIX_OK(vrix_connection_dynamic_free_out_buffer(conn));  // two bytes unread: kept
    EXPECT_GT(conn->out.blob.size, 0u);
    // Consumes the two pending bytes. With nothing unread the buffer can be released, and it
    // remains growable so that a later write can allocate it again.
    EXPECT_VRIX_OK(vrix_stuffer_skip_read(&conn->out, 2));
    EXPECT_VRIX_OK(vrix_connection_dynamic_free_out_buffer(conn));
    EXPECT_EQ(conn->out.blob.size, 0u);
    EXPECT_TRUE(conn->out.growable);
    EXPECT_VRIX_OK(vrix_connection_dynamic_free_in_buffer(conn));

    conn->wire_bytes_in = 10;
    conn->wire_bytes_out = 20;
    EXPECT_EQ(vrix_connection_get_wire_bytes_in(conn), 10u);
    EXPECT_EQ(vrix_connection_get_wire_bytes_out(conn), 20u);
    // With kernel sending enabled the getter returns 0, although the field still holds 20.
    conn->ktls_send_enabled = 1;
    EXPECT_EQ(vrix_connection_get_wire_bytes_out(conn), 0u);
    // A null connection yields 0, which looks the same as a connection that has read nothing.
    EXPECT_EQ(vrix_connection_get_wire_bytes_in(nullptr), 0u);

    // Receive buffering is refused while QUIC is on. The same request succeeds once the flag is
    // cleared.
    conn->quic_enabled = 1;
    EXPECT_VRIX_FAIL(vrix_connection_set_recv_buffering(conn, true), VRIX_ERR_INVALID_STATE);
    conn->quic_enabled = 0;
    EXPECT_VRIX_OK(vrix_connection_set_recv_buffering(conn, true));
}

TEST_F(VrixConnectionIo, CryptoParametersSwitchPerSideAndWipeKeepsTheirObjects)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    // Different marks on the two sequence numbers show which side a switch resets. A client moves
    // only its own direction to the secure set and zeroes that counter: 5 becomes 0 while the
    // server's 6 remains.
    client->secure->client_sequence_number[7] = 5;
    client->secure->server_sequence_number[7] = 6;
    EXPECT_VRIX_OK(vrix_crypto_parameters_switch(client));
    EXPECT_EQ(client->client, client->secure);
    EXPECT_EQ(client->server, client->initial);
    EXPECT_EQ(client->secure->client_sequence_number[7], 0);
    EXPECT_EQ(client->secure->server_sequence_number[7], 6);
    // A second switch must not reset the counter again, since that would repeat sequence numbers
    // under the same keys. The 7 has to survive.
    client->secure->client_sequence_number[7] = 7;
    EXPECT_VRIX_OK(vrix_crypto_parameters_switch(client));  // already switched: nothing
    EXPECT_EQ(client->secure->client_sequence_number[7], 7);

    EXPECT_VRIX_OK(vrix_crypto_parameters_switch(server));
    EXPECT_EQ(server->server, server->secure);
    EXPECT_EQ(server->client, server->initial);

    vrix_crypto_parameters *p = client->secure;
    // The three context pointers are saved to show that a wipe clears the contents but reuses the
    // allocated objects. The IV byte and the sequence number, 1 and 7 beforehand, must both read 0
    // afterwards.
    EVP_CIPHER_CTX *cipher_ctx = p->client_key.evp_cipher_ctx;
    EVP_AEAD_CTX *aead_ctx = p->server_key.evp_aead_ctx;
    EVP_MD_CTX *mac_ctx = p->client_record_mac.inner.digest.ctx;
    ASSERT_NE(cipher_ctx, nullptr);
    ASSERT_NE(aead_ctx, nullptr);
    ASSERT_NE(mac_ctx, nullptr);
    p->client_implicit_iv[0] = 1;
    EXPECT_VRIX_OK(vrix_crypto_parameters_wipe(p));
    EXPECT_EQ(p->client_key.evp_cipher_ctx, cipher_ctx);
    EXPECT_EQ(p->server_key.evp_aead_ctx, aead_ctx);
    EXPECT_EQ(p->client_record_mac.inner.digest.ctx, mac_ctx);
    EXPECT_EQ(p->client_record_mac.alg, VRIX_HMAC_NONE);
    EXPECT_EQ(p->client_implicit_iv[0], 0);
    EXPECT_EQ(p->client_sequence_number[7], 0);
    EXPECT_STREQ(p->cipher_suite->name, "TLS_NULL_WITH_NULL_NULL");

    // p still points to a live set, so allocation is refused instead of overwriting the only
    // pointer passed in. Freeing through a pointer that holds null is accepted, whereas wiping
    // null is an error.
    EXPECT_VRIX_FAIL(vrix_crypto_parameters_new(&p), VRIX_ERR_SAFETY);
    vrix_crypto_parameters *none = nullptr;
    EXPECT_VRIX_OK(vrix_crypto_parameters_free(&none));
    EXPECT_VRIX_FAIL(vrix_crypto_parameters_wipe(nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixConnectionIo, KernelTlsIsReportedUnsupported)
{
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_FAIL(vrix_connection_ktls_enable_send(conn), VRIX_ERR_KTLS_UNSUPPORTED_PLATFORM);
    EXPECT_VRIX_FAIL(vrix_connection_ktls_enable_recv(conn), VRIX_ERR_KTLS_UNSUPPORTED_PLATFORM);
    EXPECT_VRIX_FAIL(vrix_connection_ktls_enable_send(nullptr), VRIX_ERR_NULL);
    EXPECT_EQ(conn->ktls_send_enabled, 0u);

    // 99 and VRIX_NOT_BLOCKED differ from the values expected below, which proves that both
    // outputs are written even though the call fails.
    size_t sent = 99;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_sendfile(conn, 0, 0, 10, &sent, &blocked), VRIX_ERR_KTLS_UNSUPPORTED_CONN);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(blocked, VRIX_BLOCKED_ON_WRITE);
    EXPECT_VRIX_FAIL(vrix_sendfile(conn, 0, 0, 10, &sent, nullptr), VRIX_ERR_NULL);

    Config config;
    EXPECT_VRIX_OK(vrix_config_ktls_enable_unsafe_tls13(config));
    EXPECT_EQ(config->ktls_tls13_enabled, 1u);

    auto sendmsg_cb = [](void *, const void *) -> ssize_t { return 0; };
    auto setsockopt_cb = [](int, int, int, const void *, uint32_t) { return 0; };
    int ctx = 0;
    EXPECT_VRIX_OK(vrix_ktls_set_sendmsg_cb(conn, sendmsg_cb, &ctx));
    // Replacing the kernel callbacks is allowed only in test mode. The setter that succeeded a
    // moment ago now fails with the same arguments.
    vrix_in_unit_test_set(false);
    EXPECT_VRIX_FAIL(vrix_ktls_set_sendmsg_cb(conn, sendmsg_cb, &ctx), VRIX_ERR_NOT_IN_TEST);
    EXPECT_VRIX_FAIL(vrix_ktls_set_setsockopt_cb(setsockopt_cb), VRIX_ERR_NOT_IN_TEST);
    EXPECT_VRIX_FAIL(vrix_ktls_set_recvmsg_cb(conn, [](void *, void *) -> ssize_t { return 0; }, &ctx),
                     VRIX_ERR_NOT_IN_TEST);
    // Turned back on, so that the null callback is judged by itself. The checks above are
    // non-fatal, so this line is reached even if one of them fails.
    vrix_in_unit_test_set(true);
    EXPECT_VRIX_FAIL(vrix_ktls_set_setsockopt_cb(nullptr), VRIX_ERR_NULL);
}

}  // namespace
