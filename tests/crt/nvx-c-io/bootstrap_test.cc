// Client and server bootstraps against python3 peers on 127.0.0.1 with injected lookups: the first
// address to connect wins, failures are counted to one report, requests that cannot start report nothing.

#include "bootstrap_test_util.h"

#include <nvx/io/socket_channel_handler.h>

#include <platform/securetransport.h>
#include <platform/security.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TempFolder.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the python3
// child inherits the environment.
extern char **environ;

using namespace io_test;

namespace {

/* A port of 127.0.0.1 that nothing listens on. */
uint32_t ClosedPort() {
    nvx_socket socket{};
    InitListening(&socket, NVX_SOCKET_IPV4, "127.0.0.1", 1);
    nvx_socket_endpoint bound{};
    EXPECT_EQ(0, nvx_socket_get_bound_address(&socket, &bound));
    // The listener existed only to learn a port number. Once it is closed, a connect to that port
    // is refused as long as no other process takes it.
    nvx_socket_close(&socket);
    nvx_socket_clean_up(&socket);
    return bound.port;
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The bytes start 0, 131, 6. The product alone would repeat every 256 bytes, so i / 977
        // shifts the sequence now and then: byte 977 is 244 instead of 243. A lost or swapped
        // block therefore shows up in a comparison.
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

TEST(ClientBootstrap, FirstAddressToConnectGetsTheChannelAndAMebibyteEchoesIntact) {
    CapturingLogger log(NVX_LL_TRACE);
    PythonPeer peer("echo", "127.0.0.1");
    FakeDns dns{{{"::1", NVX_ADDRESS_RECORD_TYPE_AAAA}, {"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    std::string received;
    {
        // The network lives in an inner block. Its end comes before the log is counted, so late
        // messages are included.
        ClientNet net(&dns);
        ClientConnection connection;
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "r7.test", peer.port(), &socket_options);
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        ASSERT_NE(nullptr, connection.channel);
        /* The IPv6 attempt is refused; it is recorded against the host and reports nothing. */
        log.WaitFor("recording bad address ::1.");

        const std::string sent = Pattern(1 << 20);
        // Channel work has to run on the channel's own event loop, so the write is sent there
        // instead of being made from the test thread.
        connection.OnLoop([&] { connection.collector.Write(sent); });
        connection.collector.WaitForBytes(sent.size());
        received = connection.collector.Data();
        EXPECT_TRUE(received == sent) << "echoed bytes differ";
        connection.OnLoop([&] { nvx_channel_shutdown(connection.channel, 0); });
        EXPECT_EQ(0, connection.WaitShutdown());
        std::lock_guard<std::mutex> guard(connection.collector.lock);
        for (int error : connection.collector.write_errors) {
            EXPECT_EQ(0, error);
        }
        // The 1048576 bytes go out in 64 messages, 16384 bytes each on average, and the completion
        // of each must have been reported.
        EXPECT_EQ(64u, connection.collector.write_errors.size());
    }
    // The refused IPv6 attempt must not turn into a second report: one success, no failure and a
    // single clean-up of the shared arguments.
    EXPECT_EQ(1u, log.Count("setup succeeded: bootstrapping."));
    EXPECT_EQ(0u, log.Count("Last attempt failed"));
    EXPECT_EQ(0u, log.Count("Connection failed with error_code"));
    EXPECT_EQ(1u, log.Count("destroying client connection args"));
    EXPECT_EQ(received.size(), size_t{1} << 20);
    /* Four fragments a tick at most, each read into a pool message of one fragment at most. */
    EXPECT_EQ(std::vector<size_t>{4 * g_nvx_channel_max_fragment_size},
              log.Amounts("Socket handler created with max_read_size of "));
    std::vector<size_t> reads = log.Amounts(": read ", " from socket");
    // Without this check the loop below would pass even if no read had been logged.
    EXPECT_FALSE(reads.empty());
    for (size_t read : reads) {
        EXPECT_LE(read, g_nvx_channel_max_fragment_size);
    }
    // A tick may add up several reads, so its limit is the full four fragments and not just one.
    for (size_t tick : log.Amounts("total read on this tick ")) {
        EXPECT_LE(tick, 4 * g_nvx_channel_max_fragment_size);
    }
}

TEST(ClientBootstrap, EveryAttemptRefusedGivesOneSetupCallbackAndNoShutdown) {
    CapturingLogger log(NVX_LL_DEBUG);
    FakeDns dns{{{"::1", NVX_ADDRESS_RECORD_TYPE_AAAA}, {"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    // Declared outside the inner block so that its counters can still be read after the network
    // and its threads are gone.
    ClientConnection connection;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "r7.test", ClosedPort(), &socket_options);
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        // The error is checked by number and by name, which also pins the value of the constant.
        EXPECT_EQ(0x0417, connection.WaitSetup());
        EXPECT_EQ(NVX_IO_SOCKET_CONNECTION_REFUSED, connection.setup_error);
        EXPECT_EQ(nullptr, connection.channel);
    }
    /* Every thread has ended: nothing more can arrive. */
    EXPECT_EQ(1, connection.setup_calls);
    EXPECT_EQ(0, connection.shutdown_calls);
    // Both addresses are recorded as bad, but the connection failure is logged once, after the
    // last attempt.
    EXPECT_EQ(1u, log.Count("recording bad address ::1."));
    EXPECT_EQ(1u, log.Count("recording bad address 127.0.0.1."));
    EXPECT_EQ(1u, log.Count("Connection failed with error_code"));
}

TEST(ClientBootstrap, RequestsThatCannotStartFailAtOnceWithoutACallback) {
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientNet net(&dns);
    // A second network supplies an event loop that does not belong to the bootstrap under test.
    ClientNet other(&dns);
    ClientConnection connection;
    nvx_socket_options ipv4 = StreamOptions(NVX_SOCKET_IPV4);
    nvx_socket_options local = StreamOptions(NVX_SOCKET_LOCAL);
    // A name exactly as long as the limit is already too long.
    const std::string long_path(NVX_ADDRESS_MAX_LEN, 'p');

    struct Case {
        const char *name;
        const nvx_socket_options *socket_options;
        const char *host;
        nvx_event_loop *loop;
        int error;
    } cases[] = {
        {"loop of another group", &ipv4, "r7.test", nvx_event_loop_group_get_loop_at(other.group(), 0), 0x0493},
        {"local path of 104 bytes", &local, long_path.c_str(), nullptr, NVX_IO_SOCKET_INVALID_ADDRESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto options = connection.Options(net.bootstrap(), c.host, 80, c.socket_options);
        options.requested_event_loop = c.loop;
        // These faults are found before anything is started, so the caller learns of them from the
        // return value and must not wait for a callback.
        EXPECT_EQ(-1, nvx_client_bootstrap_new_socket_channel(&options));
        EXPECT_EQ(c.error, nvx_last_error());
    }
    EXPECT_EQ(NVX_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH, 0x0493);
    EXPECT_EQ(0, connection.setup_calls);
}

TEST(ClientBootstrap, SetupCallbackRunsOnTheRequestedLoop) {
    PythonPeer peer("echo", "127.0.0.1");
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    ClientNet net(&dns, 2);
    // Loop 0 is tried with a connection that succeeds and loop 1 with one that is refused, so the
    // thread rule is checked for both outcomes.
    for (size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        nvx_event_loop *loop = nvx_event_loop_group_get_loop_at(net.group(), index);
        ClientConnection connection;
        connection.add_collector = false;
        bool on_loop = false;
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "r7.test", index == 0 ? peer.port() : ClosedPort(), &socket_options);
        options.requested_event_loop = loop;
        // The bootstrap passes a single user pointer, so the probe carries the connection along
        // with what the callback has to check. It sits on the stack and must live until the last
        // callback has run.
        struct Probe {
            ClientConnection *connection;
            nvx_event_loop *loop;
            bool *on_loop;
        } probe{&connection, loop, &on_loop};
        options.user_data = &probe;
        options.setup_callback = [](nvx_client_bootstrap *b, int error, nvx_channel *channel, void *user_data) {
            auto *p = static_cast<Probe *>(user_data);
            *p->on_loop = nvx_event_loop_thread_is_callers_thread(p->loop);
            // The call is passed on only after on_loop has been written, because WaitSetup may let
            // the test thread go on to read it.
            ClientConnection::OnSetup(b, error, channel, p->connection);
        };
        options.shutdown_callback = [](nvx_client_bootstrap *b, int error, nvx_channel *channel, void *user_data) {
            ClientConnection::OnShutdown(b, error, channel, static_cast<Probe *>(user_data)->connection);
        };
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        int error = connection.WaitSetup();
        EXPECT_TRUE(on_loop);
        if (index == 0) {
            ASSERT_EQ(0, error);
            EXPECT_EQ(loop, nvx_channel_get_event_loop(connection.channel));
            connection.OnLoop([&] { nvx_channel_shutdown(connection.channel, 0); });
            // The shutdown callback still reads the probe, so it has to finish before this round's
            // variables go away.
            connection.WaitShutdown();
        } else {
            EXPECT_EQ(NVX_IO_SOCKET_CONNECTION_REFUSED, error);
        }
    }
}

}  // namespace

namespace {

/* An echo peer answers the ClientHello with itself: no TLS server, so the handshake fails once. */
TEST(ClientBootstrap, TlsToAPeerSpeakingNoTlsEndsInOneSetupCallbackWithItsError) {
    // The log separates the two ways of failing: the TLS session must be set up without error and
    // fail later, during the negotiation.
    CapturingLogger log(NVX_LL_DEBUG);
    PythonPeer peer("echo", "127.0.0.1");
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(nvx_default_allocator(), &ctx_options);
    ASSERT_NE(nullptr, ctx);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);
    ClientConnection connection;
    {
        ClientNet net(&dns);
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = connection.Options(net.bootstrap(), "r7.test", peer.port(), &socket_options);
        options.tls_options = &tls;
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        EXPECT_EQ(0x0405, connection.WaitSetup());
        EXPECT_EQ(NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE, connection.setup_error);
    }
    EXPECT_EQ(1, connection.setup_calls);
    // The channel was never handed to the caller, so its end is reported through the setup
    // callback and not as a shutdown.
    EXPECT_EQ(0, connection.shutdown_calls);
    EXPECT_EQ(0u, log.Count(": failed to initialize an SSL Context."));
    EXPECT_EQ(1u, log.Count(": negotiation failed with OSStatus "));
    // The network that used these options is gone by now. They are then taken down in the reverse
    // order of their making.
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
}

}  // namespace

namespace {

/* A python3 client that connects to 127.0.0.1:port, sends the text and closes; returns its exit status. */
int PythonClientSends(uint32_t port, const std::string &text) {
    const char *script = "import socket,sys\n"
                         "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                         "s.sendall(sys.argv[2].encode())\n"
                         "s.close()\n";
    std::string port_text = std::to_string(port);
    const char *argv[] = {"/usr/bin/python3", "-c", script, port_text.c_str(), text.c_str(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ));
    // Starts at -1 so that a waitpid call that fails is not taken for a clean exit.
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

/* A server bootstrap over its own group, and what its callbacks reported. */
struct Server {
    Latch group_gone;
    // The latch is set once the group has shut down, and the destructor waits for it.
    nvx_shutdown_callback_options group_shutdown{[](void *l) { static_cast<Latch *>(l)->Set(); }, &group_gone};
    nvx_event_loop_group *group = nullptr;
    nvx_server_bootstrap *bootstrap = nullptr;
    std::mutex lock;
    std::condition_variable cv;
    // The error codes are kept in lists, so one comparison with {0} checks both that there was a
    // single report and that it was a success.
    std::vector<int> listener_setup;
    std::vector<int> incoming;
    std::vector<int> shutdowns;
    bool destroyed = false;
    // There is one collector for the whole server, so it can serve one accepted channel per Server
    // object.
    Collector collector{SIZE_MAX};

    Server() {
        group = nvx_event_loop_group_new_default(nvx_default_allocator(), 2, &group_shutdown);
        bootstrap = nvx_server_bootstrap_new(nvx_default_allocator(), group);
    }
    ~Server() {
        // The bootstrap goes first because it works on the group. The wait at the end keeps the
        // lock and the lists alive while the loops may still run callbacks.
        nvx_server_bootstrap_release(bootstrap);
        nvx_event_loop_group_release(group);
        group_gone.Wait();
    }
    nvx_server_socket_channel_bootstrap_options Options(const char *host, const nvx_socket_options *socket_options) {
        nvx_server_socket_channel_bootstrap_options options{};
        options.bootstrap = bootstrap;
        options.host_name = host;
        // The system picks the port, so a test has to ask the listener for its address before a
        // client can connect.
        options.port = 0;
        options.socket_options = socket_options;
        options.incoming_callback = [](nvx_server_bootstrap *, int error, nvx_channel *channel, void *user_data) {
            auto *self = static_cast<Server *>(user_data);
            if (error == 0) {
                // The handler is put at the end of the channel before the connection is recorded,
                // so a test that sees an entry in incoming can rely on the collector being in
                // place. On an error there is no slot to set up.
                nvx_channel_slot *slot = nvx_channel_slot_new(channel);
                nvx_channel_slot_insert_end(channel, slot);
                nvx_channel_slot_set_handler(slot, &self->collector.handler);
                self->collector.slot = slot;
            }
            std::lock_guard<std::mutex> guard(self->lock);
            self->incoming.push_back(error);
            self->cv.notify_all();
        };
        options.shutdown_callback = [](nvx_server_bootstrap *, int error, nvx_channel *, void *user_data) {
            auto *self = static_cast<Server *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock);
            self->shutdowns.push_back(error);
            self->cv.notify_all();
        };
        options.destroy_callback = [](nvx_server_bootstrap *, void *user_data) {
            auto *self = static_cast<Server *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock);
            self->destroyed = true;
            self->cv.notify_all();
        };
        options.user_data = this;
        return options;
    }
    // Options() does not install this callback, so the listener can be tested with and without it.
    static void OnListenerSetup(nvx_server_bootstrap *, int error, void *user_data) {
        auto *self = static_cast<Server *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->listener_setup.push_back(error);
        self->cv.notify_all();
    }
    // The predicate runs with the lock held, so it may read the lists directly and must not lock
    // again. It is checked before the first sleep, so an event that has already happened is not
    // missed. There is no timeout.
    void WaitFor(const std::function<bool()> &done) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, done);
    }
};

TEST(ServerBootstrap, APythonClientsHelloArrivesOnAnAcceptedChannel) {
    for (bool with_setup_callback : {true, false}) {
        SCOPED_TRACE(with_setup_callback);
        Server server;
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = server.Options("127.0.0.1", &socket_options);
        if (with_setup_callback) {
            options.setup_callback = Server::OnListenerSetup;
        }
        nvx_socket *listener = nvx_server_bootstrap_new_socket_listener(&options);
        ASSERT_NE(nullptr, listener);
        nvx_socket_endpoint bound{};
        ASSERT_EQ(0, nvx_socket_get_bound_address(listener, &bound));
        ASSERT_NE(0u, bound.port);
        // Only the first round has a setup callback to wait for. In the second, a valid listener
        // with a bound port is all there is to go on.
        if (with_setup_callback) {
            server.WaitFor([&] { return !server.listener_setup.empty(); });
            EXPECT_EQ(std::vector<int>{0}, server.listener_setup);
        }

        EXPECT_EQ(0, PythonClientSends(bound.port, "hello"));
        server.collector.WaitForBytes(5);
        EXPECT_EQ("hello", server.collector.Data());
        /* The client's close ends the channel, which is reported after the connection was. */
        server.WaitFor([&] { return !server.shutdowns.empty(); });
        EXPECT_EQ(std::vector<int>{0}, server.incoming);
        EXPECT_EQ(1u, server.shutdowns.size());

        // The listener's end is reported later by the destroy callback. The wait keeps the server
        // alive until then and lets the last check see the final count of setup reports.
        nvx_server_bootstrap_destroy_socket_listener(server.bootstrap, listener);
        server.WaitFor([&] { return server.destroyed; });
        EXPECT_EQ(with_setup_callback ? 1u : 0u, server.listener_setup.size());
    }
}

TEST(ServerBootstrap, ABindAddressOf104BytesMakesNoListener) {
    Server server;
    nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
    // The address is rejected for its length. No listener exists afterwards, so there is nothing
    // to destroy and no destroy callback to wait for.
    const std::string address(NVX_ADDRESS_MAX_LEN, '1');
    auto options = server.Options(address.c_str(), &socket_options);
    EXPECT_EQ(nullptr, nvx_server_bootstrap_new_socket_listener(&options));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_ADDRESS, nvx_last_error());
    EXPECT_TRUE(server.incoming.empty());
}

}  // namespace

namespace {

/* A python3 client of the TLS double's stand-in protocol: hello, answer line (printed), one record, close. */
std::string StandInClient(uint32_t port) {
    std::string command =
        "/usr/bin/python3 -c \"import socket,struct,sys\n"
        "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "))\n"
        "s.sendall(b'HELLO localhost h2;http/1.1\\n')\n"
        "f=s.makefile('rb')\n"
        "line=f.readline()\n"
        "print(line.decode().strip())\n"
        "if line.startswith(b'OK'):\n"
        "    s.sendall(struct.pack('>I',5)+b'hello'+struct.pack('>I',0))\n"
        "    f.read()\n"
        "s.close()\"";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    size_t n;
    // Reads until the script ends, so the call returns only when the whole exchange is over.
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        out.append(chunk, n);
    }
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(ServerBootstrap, TlsConnectionsAreReportedAfterTheirHandshake) {
    // The doubles are installed before the first TLS object is made and removed after the last one
    // is released, so no object meets two different tables.
    SecDoubleInstall();
    SSLDoubleInstall(false);
    nvx_tls_ctx_options ctx_options;
    nvx_tls_ctx_options_init_default_client(&ctx_options, nvx_default_allocator());
    nvx_tls_ctx_options_set_alpn_list(&ctx_options, "http/1.1");
    nvx_tls_ctx *ctx = nvx_tls_server_ctx_new(nvx_default_allocator(), &ctx_options);
    ASSERT_NE(nullptr, ctx);
    nvx_tls_connection_options tls{};
    nvx_tls_connection_options_init_from_ctx(&tls, ctx);
    for (bool handshake_fails : {false, true}) {
        SCOPED_TRACE(handshake_fails);
        if (handshake_fails) {
            // The failure is queued before the client connects, so the handshake of this round
            // meets it.
            SecDoubleQueueStatus("SSLHandshake", errSSLPeerHandshakeFail);
        }
        Server server;
        nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
        auto options = server.Options("127.0.0.1", &socket_options);
        options.tls_options = &tls;
        nvx_socket *listener = nvx_server_bootstrap_new_socket_listener(&options);
        ASSERT_NE(nullptr, listener);
        nvx_socket_endpoint bound{};
        ASSERT_EQ(0, nvx_socket_get_bound_address(listener, &bound));
        std::string answer = StandInClient(bound.port);
        // Both rounds give one entry here: 0 after a completed handshake, or the negotiation
        // error. A failed connection is thus reported too, not silently dropped.
        server.WaitFor([&] { return !server.incoming.empty(); });
        if (handshake_fails) {
            EXPECT_EQ(std::string::npos, answer.find("OK")) << answer;
            EXPECT_EQ(std::vector<int>{0x0405}, server.incoming);
        } else {
            // The client offers h2 and http/1.1 while the context lists only http/1.1, so that one
            // is chosen.
            EXPECT_EQ("OK http/1.1", answer);
            EXPECT_EQ(std::vector<int>{0}, server.incoming);
            server.collector.WaitForBytes(5);
            EXPECT_EQ("hello", server.collector.Data());
            server.WaitFor([&] { return !server.shutdowns.empty(); });
        }
        nvx_server_bootstrap_destroy_socket_listener(server.bootstrap, listener);
        server.WaitFor([&] { return server.destroyed; });
        // A connection that failed its handshake was never handed over as a channel, so it gets no
        // shutdown report.
        EXPECT_EQ(handshake_fails ? 0u : 1u, server.shutdowns.size());
    }
    nvx_tls_connection_options_clean_up(&tls);
    nvx_tls_ctx_release(ctx);
    nvx_tls_ctx_options_clean_up(&ctx_options);
    SSLInstallTable(nullptr);
    SecInstallTable(nullptr);
}

}  // namespace

namespace {

TEST(Bootstraps, ClientReachesServerOverALocalSocketPath) {
    const OmbrelTest::TempFolder temp_directory("r7-local-");
    const std::string directory = temp_directory.string();
    const std::string path = std::string(directory) + "/s.sock";
    nvx_socket_options local = StreamOptions(NVX_SOCKET_LOCAL);
    Server server;
    auto server_options = server.Options(path.c_str(), &local);
    nvx_socket *listener = nvx_server_bootstrap_new_socket_listener(&server_options);
    ASSERT_NE(nullptr, listener);

    // No addresses are supplied: a local socket is reached by its path, so the connection must
    // work without a lookup.
    FakeDns dns;
    ClientConnection connection;
    {
        ClientNet net(&dns);
        auto options = connection.Options(net.bootstrap(), path.c_str(), 0, &local);
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        server.WaitFor([&] { return !server.incoming.empty(); });
        connection.OnLoop([&] { connection.collector.Write("over the path"); });
        // "over the path" is 13 bytes long. The wait has to name the full length, because the text
        // could arrive in pieces.
        server.collector.WaitForBytes(13);
        EXPECT_EQ("over the path", server.collector.Data());
        connection.OnLoop([&] { nvx_channel_shutdown(connection.channel, 0); });
        EXPECT_EQ(0, connection.WaitShutdown());
        // The client closed its end. The server's channel must notice and report its own shutdown
        // before the listener is taken down.
        server.WaitFor([&] { return !server.shutdowns.empty(); });
    }
    EXPECT_EQ(std::vector<int>{0}, server.incoming);
    nvx_server_bootstrap_destroy_socket_listener(server.bootstrap, listener);
    server.WaitFor([&] { return server.destroyed; });
    // rmdir removes only an empty directory, so the socket file has to go first.
    unlink(path.c_str());
    rmdir(directory.c_str());
}

}  // namespace
