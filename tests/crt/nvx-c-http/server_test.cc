// The HTTP/1.1 server listener driven by curl and python3 clients: keep-alive, bodies in both framings, HEAD,
// pipelined requests, unconfigured connections, release, slow clients and masked header traces.

#include "connection_test_util.h"

#include <nvx/common/string.h>
#include <nvx/io/tls_channel_handler.h>

#include <cstdio>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "TempFolder.h"

using namespace conn_test;

namespace {

/* One request served: collects the body and answers "<method> <path> <body bytes>". */
struct Served {
    // The method and path stay empty until on_request_done fills them. The body grows piece by
    // piece in on_request_body.
    std::string method;
    std::string path;
    std::string body;
    // The answer stream is built from a cursor over these bytes, so the string stays here
    // unchanged until on_destroy deletes the struct.
    std::string answer;
    // Both pointers start as null because on_destroy hands them to the release calls whether or
    // not on_request_done ever set them.
    nvx_http_message *response = nullptr;
    nvx_input_stream *answer_stream = nullptr;
};

/* A server on 127.0.0.1 with an ephemeral port whose handler answers every request as above. */
class Server {
  public:
    // Members are initialised before the constructor body runs, so a callback that fires as soon
    // as the listener exists finds the lock, the counters and configure_ ready.
    explicit Server(Net *net, bool configure = true, const nvx_http_server_timeouts *timeouts = nullptr,
                    const nvx_tls_connection_options *tls = nullptr)
        : configure_(configure) {
        nvx_socket_endpoint endpoint{};
        snprintf(endpoint.address, sizeof(endpoint.address), "127.0.0.1");
        // Port 0 lets the system pick a free port. The real number is read back from the listener
        // below, and the clients are given that one.
        endpoint.port = 0;
        nvx_http_server_options options{};
        options.record_size = sizeof(options);
        options.allocator = nvx_default_allocator();
        options.bootstrap = net->server();
        options.endpoint = &endpoint;
        options.socket_options = &net->socket_options;
        // The callbacks receive this object by address, so it must not move and must outlive the
        // listener. Release() ensures the second by waiting for the destroy callback.
        options.server_user_data = this;
        options.on_incoming_connection = OnIncomingConnection;
        options.timeouts = timeouts;
        options.tls_options = tls;
        options.on_destroy_complete = [](void *user_data) {
            auto *self = static_cast<Server *>(user_data);
            // The count and the notification happen under one hold of the lock, so Notify has
            // returned before another thread can take the lock and see the new count.
            std::lock_guard<std::mutex> guard(self->w.lock);
            self->destroy_calls++;
            self->w.Notify();
        };
        server = nvx_http_server_new(&options);
        // The ASSERT macros return from the function and cannot be used in a constructor. A failed
        // start is therefore only recorded here, and port becomes 0 instead of going through a
        // null server.
        EXPECT_NE(nullptr, server);
        port = server ? nvx_http_server_get_listener_endpoint(server)->port : 0;
    }
    ~Server() { Release(); }
    // Gives up the listener and blocks until it has been destroyed. A null server makes this a
    // no-op, so the destructor may follow an explicit call, or a test that released the server
    // itself.
    void Release() {
        if (!server) {
            return;
        }
        nvx_http_server_release(server);
        // The release call alone does not end things: the destroy callback still writes into this
        // object, so returning earlier would let it touch a dead Server.
        EXPECT_TRUE(w.Wait([&] { return destroy_calls > 0; }));
        server = nullptr;
    }

    // Counts the outcome of an accept and, unless the test asked otherwise, configures the
    // connection for requests. A failure that comes with a null connection and a nonzero error
    // adds 0 to connections and 1 to connection_errors.
    static void OnIncomingConnection(nvx_http_server *, nvx_http_connection *connection, int error, void *user_data) {
        auto *self = static_cast<Server *>(user_data);
        {
            // The inner block ends the lock before the configure calls, so those are not made
            // while holding a lock that on_shutdown also takes.
            std::lock_guard<std::mutex> guard(self->w.lock);
            self->connections += connection != nullptr;
            self->connection_errors += error != 0;
        }
        if (!connection || !self->configure_) {
            return;
        }
        nvx_http_server_connection_options options{};
        options.record_size = sizeof(options);
        // The user data of the connection is the Server, which on_shutdown uses. OnIncomingRequest
        // ignores it, because a request gets a Served of its own.
        options.connection_user_data = self;
        options.on_incoming_request = OnIncomingRequest;
        options.on_shutdown = [](nvx_http_connection *, int, void *user_data) {
            auto *server = static_cast<Server *>(user_data);
            std::lock_guard<std::mutex> guard(server->w.lock);
            server->connection_shutdowns++;
            server->w.Notify();
        };
        EXPECT_EQ(0, nvx_http_connection_configure_server(connection, &options));
        // A connection can be configured once. The refusal is checked on every connection
        // configured here, so the tests that use this class exercise it in passing.
        EXPECT_EQ(-1, nvx_http_connection_configure_server(connection, &options));
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    }

    // Makes the stream for one incoming request and returns it to the connection. The new Served
    // belongs to that stream and is deleted in on_destroy, so pipelined requests on one connection
    // never share a body or an answer.
    static nvx_http_stream *OnIncomingRequest(nvx_http_connection *connection, void *) {
        auto *served = new Served();
        nvx_http_request_handler_options options{};
        options.record_size = sizeof(options);
        options.server_connection = connection;
        options.user_data = served;
        // A body may come in several calls, so the bytes are appended rather than assigned.
        // Returning 0 lets the stream go on.
        options.on_request_body = [](nvx_http_stream *, const nvx_byte_cursor *data, void *user_data) {
            static_cast<Served *>(user_data)->body.append(reinterpret_cast<const char *>(data->ptr), data->len);
            return 0;
        };
        // Runs once the request is complete, which is why the body size can be part of the answer.
        // A POST of 1048576 bytes to /u is answered "POST /u 1048576".
        options.on_request_done = [](nvx_http_stream *stream, void *user_data) {
            auto *served = static_cast<Served *>(user_data);
            nvx_byte_cursor method{};
            nvx_byte_cursor path{};
            nvx_http_stream_get_incoming_request_method(stream, &method);
            nvx_http_stream_get_incoming_request_uri(stream, &path);
            served->method.assign(reinterpret_cast<const char *>(method.ptr), method.len);
            served->path.assign(reinterpret_cast<const char *>(path.ptr), path.len);
            served->answer = served->method + " " + served->path + " " + std::to_string(served->body.size());
            served->response = nvx_http_message_new_response(nvx_default_allocator());
            nvx_http_message_set_response_status(served->response, 200);
            // The length comes from the answer text, not from the request body. HEAD /h gives
            // "HEAD /h 0", which is 9 bytes, and HeadGetsTheHeadOnly looks for that number.
            std::string length = std::to_string(served->answer.size());
            nvx_http_header header{nvx_byte_cursor_from_c_str("Content-Length"),
                                   nvx_byte_cursor_from_array(length.data(), length.size()), {}};
            nvx_http_message_add_header(served->response, header);
            // The answer holds only the size of the body. The digest lets a client test tell that
            // the bytes also arrived unaltered and in order.
            std::string digest = Sha256Hex(served->body);
            nvx_http_header sha{nvx_byte_cursor_from_c_str("X-Sha256"),
                                nvx_byte_cursor_from_array(digest.data(), digest.size()), {}};
            nvx_http_message_add_header(served->response, sha);
            served->answer_stream = nvx_input_stream_new_from_cursor(
                nvx_default_allocator(), nvx_byte_cursor_from_array(served->answer.data(), served->answer.size()));
            nvx_http_message_set_body_stream(served->response, served->answer_stream);
            EXPECT_EQ(0, nvx_http_stream_send_response(stream, served->response));
            // A stream takes one response. The second attempt must be refused without disturbing
            // the first, which the client still receives.
            EXPECT_EQ(-1, nvx_http_stream_send_response(stream, served->response));
            EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
            return 0;
        };
        // The handler's hold on the stream ends here whatever the error was, so a connection cut
        // in the middle of a request gives up its stream as well.
        options.on_complete = [](nvx_http_stream *stream, int, void *) { nvx_http_stream_release(stream); };
        // Last callback to use the Served. The message and the stream over the answer are released
        // before the string they were built from is deleted.
        options.on_destroy = [](void *user_data) {
            auto *served = static_cast<Served *>(user_data);
            nvx_http_message_release(served->response);
            nvx_input_stream_release(served->answer_stream);
            delete served;
        };
        return nvx_http_stream_new_server_request_handler(&options);
    }

    // Public so that a test can release the listener itself. Such a test must then set this to
    // null, or the destructor would release it once more.
    nvx_http_server *server = nullptr;
    uint32_t port = 0;
    // The callbacks change the counters below only while holding w.lock, and waiting tests pass w
    // a predicate over them.
    Waiter w;
    int destroy_calls = 0;
    int connections = 0;
    int connection_errors = 0;
    int connection_shutdowns = 0;

  private:
    // When false, accepted connections are counted but left unconfigured.
    bool configure_;
};

std::string Url(uint32_t port, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

/* Sends raw bytes in one write and reads until the peer closes or the answers are in. */
std::string RawExchange(uint32_t port, const std::string &bytes, size_t expected_answers) {
    // The script reads with a 5 second timeout until it has seen the expected number of status
    // lines, then with 0.3 seconds. The short wait still collects the rest of the last answer, and
    // an answer too many would show up in the output as well.
    const char *script =
        "import socket,sys\n"
        "c=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
        "c.sendall(sys.argv[2].encode().decode('unicode_escape').encode('latin-1'))\n"
        "c.settimeout(5)\n"
        "d=b''\n"
        "while True:\n"
        "  if d.count(b'HTTP/1.1 ')>=int(sys.argv[3]): c.settimeout(0.3)\n"
        "  try: x=c.recv(65536)\n"
        "  except OSError: break\n"
        "  if not x: break\n"
        "  d+=x\n"
        "sys.stdout.write(d.decode('latin-1'))\n";
    int status = 0;
    std::string escaped;
    // Line ends travel as the two-character escapes \r and \n, which the script turns back with
    // unicode_escape. Other characters pass unchanged, so the input must not contain backslashes
    // of its own.
    for (char ch : bytes) {
        if (ch == '\r') {
            escaped += "\\r";
        } else if (ch == '\n') {
            escaped += "\\n";
        } else {
            escaped += ch;
        }
    }
    return RunCommand({"python3", "-c", script, std::to_string(port), escaped, std::to_string(expected_answers)}, &status);
}

// Returns a blocking, connected socket that the caller must close, or -1. A failed socket call
// ends in -1 too, because connect then fails on the bad descriptor.
int ConnectTo(uint32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Reads until the server closes; the time that took, or `limit` when it stayed open. */
std::chrono::milliseconds UntilClosed(int fd, std::chrono::milliseconds limit, std::string *read = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The limit itself is returned rather than the time spent, which may be slightly more, so
        // that tests can check for equality.
        if (spent >= limit) {
            return limit;
        }
        pollfd p{fd, POLLIN, 0};
        // Only the remaining time is waited for: with a limit of 40 ms and 15 ms spent, poll gets
        // 25 ms. A timeout or an interrupted call goes back to the check above, which decides
        // whether to stop.
        if (poll(&p, 1, static_cast<int>((limit - spent).count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // An orderly close gives 0 and a reset gives -1. Both count as closed.
        if (n <= 0) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        // The bytes have been taken off the socket even when nobody wants them. Left there, they
        // would make poll return at once each time and hide the close behind them.
        if (read) {
            read->append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace

TEST(Server, InvalidOptionsAreRefusedWithoutCallback) {
    LevelLog log(NVX_LL_ERROR);
    Net net;
    nvx_socket_endpoint endpoint{};
    nvx_http_server_options options{};
    options.record_size = sizeof(options);
    options.allocator = nvx_default_allocator();
    options.bootstrap = net.server();
    options.endpoint = &endpoint;
    options.socket_options = &net.socket_options;
    // Compared with the options the Server class builds, the callbacks and the address text are
    // left zeroed. The call must fail at once with a null server, the error code and a single log
    // line.
    EXPECT_EQ(nullptr, nvx_http_server_new(&options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(1u, log.Count("static: Invalid options, cannot create server."));
}

TEST(Server, CurlKeepsOneConnectionForTwoGets) {
    Net net;
    Server server(&net);
    int status = 0;
    // curl writes the -w text after each transfer. num_connects is 1 for the first URL and 0 for
    // the second, which shows that the second request reused the open connection.
    std::string out = RunCommand({"curl", "-s", "-w", " %{http_code} %{num_connects}\\n", Url(server.port, "/a"),
                                  Url(server.port, "/b")}, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("GET /a 0 200 1\nGET /b 0 200 0\n", out);
}

/* The server speaks HTTP/1.1 alone: an ALPN list naming h2, on the context or the connection, must not make it
 * agree to h2. curl offers h2 first and is served over HTTP/1.1. */
TEST(Server, TlsListenerNeverAgreesToH2) {
    Net net;
    const std::string folder = MakeLocalhostCertificate();
    ASSERT_FALSE(folder.empty());
    const std::string cert = ReadFile(folder + "/server.pem"), key = ReadFile(folder + "/server.key");
    struct Case {
        const char *name;
        const char *ctx_list;
        const char *connection_list;
    } cases[] = {
        {"context h2;http/1.1", "h2;http/1.1", nullptr},
        {"connection h2;http/1.1", nullptr, "h2;http/1.1"},
        {"context h2 alone", "h2", nullptr},
        {"no list", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_byte_cursor cert_cursor = nvx_byte_cursor_from_array(cert.data(), cert.size());
        nvx_byte_cursor key_cursor = nvx_byte_cursor_from_array(key.data(), key.size());
        nvx_tls_ctx_options ctx_options;
        ASSERT_EQ(0, nvx_tls_ctx_options_init_default_server(&ctx_options, nvx_default_allocator(), &cert_cursor, &key_cursor));
        // The list has to be in the options before the context is made from them. The list of a
        // single connection is set further down, after its options were initialised from the
        // context.
        if (c.ctx_list) {
            ASSERT_EQ(0, nvx_tls_ctx_options_set_alpn_list(&ctx_options, c.ctx_list));
        }
        nvx_tls_ctx *ctx = nvx_tls_server_ctx_new(nvx_default_allocator(), &ctx_options);
        ASSERT_NE(nullptr, ctx);
        nvx_tls_connection_options tls;
        nvx_tls_connection_options_init_from_ctx(&tls, ctx);
        if (c.connection_list) {
            ASSERT_EQ(0, nvx_tls_connection_options_set_alpn_list(&tls, nvx_default_allocator(), c.connection_list));
        }
        {
            // The inner block destroys the Server, and so waits for the listener's end, before the
            // TLS options and the context it was given are cleaned up.
            Server server(&net, true, nullptr, &tls);
            int status = -1;
            std::string out = RunCommand(
                {"curl", "-s", "--http2", "--cacert", folder + "/ca.pem", "--resolve",
                 "localhost:" + std::to_string(server.port) + ":127.0.0.1", "-w", " %{http_code} %{http_version}",
                 "https://localhost:" + std::to_string(server.port) + "/a"},
                &status);
            EXPECT_EQ(0, status);
            EXPECT_EQ("GET /a 0 200 1.1", out);
        }
        nvx_tls_connection_options_clean_up(&tls);
        nvx_tls_ctx_release(ctx);
        nvx_tls_ctx_options_clean_up(&ctx_options);
    }
    int status = -1;
    RunCommand({"/bin/rm", "-rf", folder}, &status);
}

TEST(Server, MebibyteBodiesInBothFramings) {
    Net net;
    Server server(&net);
    std::string body = Pattern(1048576);
    std::string path = OmbrelTest::TempPattern("nvx_http_body_");
    // mkstemp replaces the end of the template in place, so it needs the string's own writable
    // buffer. Afterwards path holds the real file name.
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
    close(fd);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "length");
        // "-D -" puts the response head on standard output in front of the body, so both can be
        // searched in one string. The empty "Expect:" stops curl from sending that header and
        // waiting for an interim answer.
        std::vector<std::string> args = {"curl", "-s", "-D", "-", "-H", "Expect:", "--data-binary", std::string("@") + path};
        if (chunked) {
            args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
        }
        args.push_back(Url(server.port, "/u"));
        int status = 0;
        std::string out = RunCommand(args, &status);
        EXPECT_EQ(0, status);
        // The blank line directly before the answer shows that the body follows the head, and the
        // number shows that the server counted all 1048576 bytes.
        EXPECT_NE(std::string::npos, out.find("\r\n\r\nPOST /u 1048576"));
        EXPECT_NE(std::string::npos, out.find("X-Sha256: " + Sha256Hex(body)));
    }
    unlink(path.c_str());
}

TEST(Server, HeadGetsTheHeadOnly) {
    Net net;
    Server server(&net);
    int status = 0;
    std::string out = RunCommand({"curl", "-sI", Url(server.port, "/h")}, &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0u, out.find("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(std::string::npos, out.find("Content-Length: 9\r\n"));
    // The first blank line must be the last four bytes of the output. If a body had been sent, the
    // blank line would lie further forward.
    EXPECT_EQ(out.size() - 4, out.find("\r\n\r\n"));
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
    Net net;
    Server server(&net);
    std::string out = RawExchange(server.port,
        "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\nGET /3 HTTP/1.1\r\nHost: x\r\n\r\n", 3);
    size_t first = out.find("GET /1 0");
    size_t second = out.find("GET /2 0");
    size_t third = out.find("GET /3 0");
    // Presence is asserted before order because npos is the largest size_t: a missing third answer
    // would otherwise pass as coming after the second.
    ASSERT_NE(std::string::npos, first) << out;
    ASSERT_NE(std::string::npos, second) << out;
    ASSERT_NE(std::string::npos, third) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST(Server, UnconfiguredConnectionIsClosed) {
    LevelLog log(NVX_LL_ERROR);
    Net net;
    Server server(&net, false);
    int status = 0;
    RunCommand({"curl", "-s", Url(server.port, "/a")}, &status);
    // curl exits with 52 for an empty reply and 56 for a failed receive. Which one it reports
    // depends on how the close reaches it, so both are accepted.
    EXPECT_TRUE(status == 52 || status == 56) << status;
    EXPECT_EQ(1u, log.Count("Caller failed to invoke nvx_http_connection_configure_server()"));
}

TEST(Server, ReleasingTwiceDestroysOnce) {
    LevelLog log;
    Net net;
    Server server(&net);
    /* The loop is held while both releases are made: the listener's end, which frees the server, can only run
     * after them (the second release of a server already freed would be the caller's fault, not this case). */
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // The task lives on this stack frame and waits on the gate, so the gate must be opened and the
    // destroy callback awaited before the test ends.
    nvx_task hold;
    nvx_task_init(
        &hold,
        [](nvx_task *, void *arg, nvx_task_status) { static_cast<std::shared_future<void> *>(arg)->wait(); },
        &gate,
        "hold_loop");
    nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_loop_at(net.group(), 0), &hold);
    nvx_http_server_release(server.server);
    nvx_http_server_release(server.server);
    go.set_value();
    EXPECT_TRUE(server.w.Wait([&] { return server.destroy_calls > 0; }));
    // Both releases were made by hand. Clearing the pointer keeps the destructor from making a
    // third.
    server.server = nullptr;
    EXPECT_EQ(1, server.destroy_calls);
    EXPECT_EQ(1u, log.Count("The server is already shutting down"));
}

TEST(Server, SlowClientDoesNotHoldOthersUp) {
    Net net;
    Server server(&net);
    Peer trickler({"client", std::to_string(server.port), "/slow"});
    int status = 0;
    // The slow client is started first. A server that finished one connection before turning to
    // the next would leave curl waiting for the slow head.
    std::string out = RunCommand({"curl", "-s", Url(server.port, "/fast")}, &status);
    EXPECT_EQ("GET /fast 0", out);
    /* The trickler is still sending its head while curl is done. */
    EXPECT_EQ("answered HTTP/1.1 200 OK", trickler.ReadLine());
}

/* A head sent a byte at a time is cut at the head timeout, counted from its first byte; others are served meanwhile. */
TEST(Server, SlowHeadIsClosedAtTheHeadTimeout) {
    Net net;
    /* Long enough for curl to start and be served on a loaded machine while the head trickles. */
    const nvx_http_server_timeouts timeouts{2000, 0};
    Server server(&net, true, &timeouts);
    const int slow = ConnectTo(server.port);
    ASSERT_NE(-1, slow);
    /* Silent before its first byte: no head timeout yet (and no idle timeout here). */
    EXPECT_EQ(std::chrono::milliseconds(2200), UntilClosed(slow, std::chrono::milliseconds(2200)));
    // The head is 252 bytes long. At one byte per 40 ms it takes about 10 seconds to send, far
    // beyond the timeout.
    const std::string head = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
    // Atomic because the test reads it while the thread is running. The two time points are plain
    // variables and may be read only after the join.
    std::atomic<bool> closed{false};
    std::chrono::steady_clock::time_point first_byte;
    std::chrono::steady_clock::time_point closed_at;
    std::thread trickler([&] {
        first_byte = std::chrono::steady_clock::now();
        for (char ch : head) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // the SIGPIPE could end the whole test process.
            if (send(slow, &ch, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            // Paces the bytes and watches for the close at the same time: less than 40 ms means
            // that the server hung up.
            if (UntilClosed(slow, std::chrono::milliseconds(40)) < std::chrono::milliseconds(40)) {
                break;
            }
        }
        closed_at = std::chrono::steady_clock::now();
        closed = true;
    });
    int status = 0;
    EXPECT_EQ("GET /fast 0", RunCommand({"curl", "-s", Url(server.port, "/fast")}, &status));
    EXPECT_FALSE(closed.load()) << "the normal client was served while the slow head went on";
    trickler.join();
    close(slow);
    const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(closed_at - first_byte);
    EXPECT_GE(lasted, std::chrono::milliseconds(2000));
    // A timeout that restarted with each byte would let the head run to its end, after about 10
    // seconds, and fail this bound.
    EXPECT_LT(lasted, std::chrono::milliseconds(9000)) << "the whole head takes over 9 s at this pace";
}

/* Idle before the first request and between requests: closed at the idle timeout; 0 keeps it open. */
TEST(Server, IdleConnectionsAreClosedAtTheIdleTimeout) {
    Net net;
    {
        const nvx_http_server_timeouts timeouts{0, 300};
        Server server(&net, true, &timeouts);
        const int silent = ConnectTo(server.port);
        ASSERT_NE(-1, silent);
        const auto lasted = UntilClosed(silent, std::chrono::milliseconds(5000));
        // The measurement starts only after connect has returned, when the server's idle clock may
        // already be running, so 50 ms of slack is left below the 300 ms timeout.
        EXPECT_GE(lasted, std::chrono::milliseconds(250));
        EXPECT_LT(lasted, std::chrono::milliseconds(5000));
        close(silent);

        const int kept = ConnectTo(server.port);
        const std::string request = "GET /once HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(request.size()), send(kept, request.data(), request.size(), MSG_NOSIGNAL));
        std::string answer;
        // The request does not ask for a close, so a result below the limit shows that the server
        // ended the kept connection after answering.
        EXPECT_LT(UntilClosed(kept, std::chrono::milliseconds(5000), &answer), std::chrono::milliseconds(5000));
        // rfind with position 0 can match only at the start, so this checks that the answer begins
        // with the status line.
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200 OK\r\n", 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find("GET /once 0"));
        close(kept);
    }
    {
        const nvx_http_server_timeouts unlimited{0, 0};
        Server server(&net, true, &unlimited);
        const int silent = ConnectTo(server.port);
        ASSERT_NE(-1, silent);
        // One second is more than three times the timeout of the first block, and the connection
        // must still be open.
        EXPECT_EQ(std::chrono::milliseconds(1000), UntilClosed(silent, std::chrono::milliseconds(1000)));
        close(silent);
    }
}

TEST(Server, IncomingCredentialsAreMaskedInTraces) {
    LevelLog log;
    Net net;
    Server server(&net);
    int status = 0;
    std::string out = RunCommand({"curl", "-s", "-H", "Authorization: Bearer SECRET", Url(server.port, "/a")}, &status);
    EXPECT_EQ("GET /a 0", out);
    EXPECT_EQ(1u, log.Count("Incoming header: Authorization: ***"));
    // The whole capture is searched, so the secret may not leak through another log line either.
    EXPECT_EQ(0u, log.Count("SECRET"));
}

TEST(ServerAndClients, EightThreadsShareConnections) {
    Net net(2);
    Server server(&net);
    constexpr int kConnections = 3;
    Client clients[kConnections];
    nvx_http_connection *connections[kConnections];
    for (int i = 0; i < kConnections; ++i) {
        connections[i] = clients[i].Open(&net, server.port, [](auto *o) {
            // The window starts at 4 bytes while the answer "POST /t 5" has 9, so the body cannot
            // arrive whole until the thread enlarges the window. Eight updates of 2 bytes bring it
            // to 20.
            o->manual_window_management = true;
            o->initial_window_size = 4;
        });
        ASSERT_NE(nullptr, connections[i]);
    }
    std::atomic<int> completed_once{0};
    std::atomic<int> refused{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // shared by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                Exchange post("POST", "/t", {{"Transfer-Encoding", "chunked"}});
                // Threads move on to another connection with each round, so several use the same
                // one at once. A start may be refused, for instance after a connection has closed,
                // and is then counted instead of awaited.
                if (post.Start(connections[(t + i) % kConnections]) != 0) {
                    refused++;
                    continue;
                }
                std::string piece = "hello";
                nvx_input_stream *data = nvx_input_stream_new_from_cursor(
                    nvx_default_allocator(), nvx_byte_cursor_from_array(piece.data(), piece.size()));
                nvx_http1_chunk_options chunk{data, piece.size(), nullptr, 0, nullptr, nullptr};
                nvx_http1_stream_write_chunk(post.stream, &chunk);
                nvx_input_stream_release(data);
                // A chunk of size 0 ends the chunked body. Without it the server would never see
                // the request as complete.
                chunk = {nullptr, 0, nullptr, 0, nullptr, nullptr};
                nvx_http1_stream_write_chunk(post.stream, &chunk);
                for (int u = 0; u < 8; ++u) {
                    nvx_http_stream_update_window(post.stream, 2);
                }
                // Exactly one of the exchanges is cancelled: thread 7 in round 6, on connection (7
                // + 6) % 3 = 1.
                if (t == 7 && i == 6) {
                    nvx_http_stream_cancel_default_error(post.stream);
                }
                post.WaitComplete(20000);
                std::lock_guard<std::mutex> guard(post.w.lock);
                // Completion must be reported exactly once, with or without an error. Only an
                // exchange that ended without an error has to carry the full answer.
                if (post.complete_calls == 1) {
                    completed_once++;
                    if (post.complete_error == 0 && post.body != "POST /t 5") {
                        bad++;
                    }
                } else {
                    bad++;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, bad.load());
    // 8 threads times 12 rounds make 96 exchanges, and each must have either completed once or
    // been refused. The next check rules out a run in which all were refused.
    EXPECT_EQ(96, completed_once.load() + refused.load());
    EXPECT_GT(completed_once.load(), 0);
    for (int i = 0; i < kConnections; ++i) {
        clients[i].Close();
    }
}
