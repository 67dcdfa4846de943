// POSIX sockets: port and address checks, connects to python3 listeners, refusals, timeouts,
// accepting, options, and writes to peers that stop reading or reset.

#include "socket_test_util.h"

#include <nvx/common/string.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include "TempFolder.h"

using namespace io_test;

namespace {

TEST(SocketPorts, ValidationByDomain) {
    CapturingLogger logger(NVX_LL_ERROR);
    struct Case {
        bool connect;
        uint32_t port;
        int domain;
        bool ok;
        const char *line;
    } cases[] = {
        {true, 0, NVX_SOCKET_IPV4, false, "Invalid port=0 for IPv4 connections. Must use 1-65535"},
        {true, 0, NVX_SOCKET_IPV6, false, "Invalid port=0 for IPv6 connections. Must use 1-65535"},
        {true, 0, NVX_SOCKET_LOCAL, true, nullptr},
        {true, 70000, NVX_SOCKET_IPV6, false, "Invalid port=70000 for IPv6. Cannot exceed 65535"},
        {true, 65535, NVX_SOCKET_IPV4, true, nullptr},
        {true, 5, 7, false, "Cannot validate port for unknown domain=7"},
        {true, UINT32_MAX, NVX_SOCKET_VSOCK, false, "Cannot use VMADDR_PORT_ANY (-1U)."},
        {false, 0, NVX_SOCKET_IPV4, true, nullptr},
        {false, 65536, NVX_SOCKET_IPV4, false, "Invalid port=65536 for IPv4. Cannot exceed 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " domain " + std::to_string(c.domain));
        size_t before = logger.Lines().size();
        auto domain = static_cast<nvx_socket_domain>(c.domain);
        int result = c.connect ? nvx_socket_validate_port_for_connect(c.port, domain)
                               : nvx_socket_validate_port_for_bind(c.port, domain);
        if (c.ok) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(before, logger.Lines().size());
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(0x041F, nvx_last_error());
            ASSERT_LT(before, logger.Lines().size());
            EXPECT_NE(std::string::npos, logger.Lines().back().find(c.line)) << logger.Lines().back();
        }
    }
}

TEST(SocketInit, ImplementationTypesAndAddressParsing) {
    for (int type : {NVX_SOCKET_IMPL_PLATFORM_DEFAULT, NVX_SOCKET_IMPL_POSIX, NVX_SOCKET_IMPL_APPLE_NETWORK_FRAMEWORK}) {
        nvx_socket socket{};
        nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
        options.impl_type = static_cast<nvx_socket_impl_type>(type);
        ASSERT_EQ(0, nvx_socket_init(&socket, nvx_default_allocator(), &options));
        EXPECT_TRUE(nvx_socket_is_open(&socket));
        EXPECT_EQ(NVX_SOCKET_STATE_INIT, socket.state);
        nvx_socket_clean_up(&socket);
        EXPECT_FALSE(nvx_socket_is_open(&socket));
    }
    for (int type : {2, 9}) {
        nvx_socket socket{};
        nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
        options.impl_type = static_cast<nvx_socket_impl_type>(type);
        EXPECT_EQ(-1, nvx_socket_init(&socket, nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
    }
    EXPECT_EQ(NVX_SOCKET_IMPL_POSIX, nvx_socket_get_default_impl_type());
    EXPECT_FALSE(nvx_is_using_secitem());

    nvx_string *v4 = nvx_string_new_from_c_str(nvx_default_allocator(), "10.1.2.3");
    uint32_t address = 0;
    EXPECT_EQ(0, nvx_parse_ipv4_address(v4, &address));
    EXPECT_EQ(htonl(0x0A010203), address);
    nvx_string *bad = nvx_string_new_from_c_str(nvx_default_allocator(), "10.1.2");
    EXPECT_EQ(-1, nvx_parse_ipv4_address(bad, &address));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_ADDRESS, nvx_last_error());
    nvx_string *v6 = nvx_string_new_from_c_str(nvx_default_allocator(), "::1");
    uint8_t storage[16];
    nvx_byte_buf short_buf = nvx_byte_buf_from_empty_array(storage, 15);
    EXPECT_EQ(-1, nvx_parse_ipv6_address(v6, &short_buf));
    EXPECT_EQ(NVX_ERROR_SHORT_BUFFER, nvx_last_error());
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, 16);
    EXPECT_EQ(0, nvx_parse_ipv6_address(v6, &buf));
    EXPECT_EQ(16u, buf.len);
    EXPECT_EQ(1, storage[15]);
    nvx_string_destroy(v4);
    nvx_string_destroy(bad);
    nvx_string_destroy(v6);

    nvx_socket_endpoint endpoint;
    nvx_socket_endpoint_init_local_address_for_test(&endpoint);
    EXPECT_EQ(0, std::string(endpoint.address).rfind("testsock", 0));
    std::string path = endpoint.address;
    EXPECT_EQ(8u + 36u + 5u, path.size());
    EXPECT_EQ(".sock", path.substr(path.size() - 5));
}

/* A client socket that records its connection result. */
struct Client {
    nvx_socket socket{};
    Result<int> result;
    std::atomic<bool> on_loop_thread{false};
    std::atomic<int> calls{0};

    explicit Client(nvx_socket_options options) {
        EXPECT_EQ(0, nvx_socket_init(&socket, nvx_default_allocator(), &options));
    }
    int Connect(nvx_event_loop *loop, const char *address, uint32_t port) {
        nvx_socket_endpoint endpoint{};
        snprintf(endpoint.address, sizeof(endpoint.address), "%s", address);
        endpoint.port = port;
        nvx_socket_connect_options options{};
        options.remote_endpoint = &endpoint;
        options.event_loop = loop;
        options.on_connection_result = [](nvx_socket *socket, int error, void *user_data) {
            auto *self = static_cast<Client *>(user_data);
            self->on_loop_thread = socket->event_loop == nullptr ||
                                   nvx_event_loop_thread_is_callers_thread(socket->event_loop);
            self->calls++;
            self->result.Set(error);
        };
        options.user_data = this;
        return nvx_socket_connect(&socket, &options);
    }
};

class SocketConnect : public ::testing::TestWithParam<const char *> {};

TEST_P(SocketConnect, ReportsSuccessOnTheLoopWithThePeersViewOfTheLocalEndpoint) {
    const std::string host = GetParam();
    PythonPeer peer("echo", host);
    Loop loop;
    Client client(StreamOptions(host == "::1" ? NVX_SOCKET_IPV6 : NVX_SOCKET_IPV4));
    ASSERT_EQ(0, client.Connect(loop.get(), host.c_str(), peer.port()));
    EXPECT_EQ(0, client.result.Wait());
    EXPECT_TRUE(client.on_loop_thread.load());
    EXPECT_EQ(NVX_SOCKET_STATE_CONNECTED, client.socket.state);
    std::string peer_view = peer.ReadLine();
    EXPECT_EQ(peer_view, std::string(client.socket.local_endpoint.address) + " " +
                             std::to_string(client.socket.local_endpoint.port));
    EXPECT_EQ(host, client.socket.remote_endpoint.address);

    /* A short echo through the socket itself. */
    Result<std::string> echoed;
    std::string received;
    const char text[] = "ping";
    nvx_byte_cursor cursor = nvx_byte_cursor_from_c_str(text);
    loop.Run([&] {
        ASSERT_EQ(0, nvx_socket_subscribe_to_readable_events(
                         &client.socket,
                         [](nvx_socket *socket, int error, void *user_data) {
                             auto *out = static_cast<std::pair<std::string *, Result<std::string> *> *>(user_data);
                             if (error) {
                                 return;
                             }
                             uint8_t storage[64];
                             nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
                             size_t amount = 0;
                             while (nvx_socket_read(socket, &buf, &amount) == 0 && amount > 0) {
                             }
                             out->first->append(reinterpret_cast<char *>(storage), buf.len);
                             if (out->first->size() >= 4) {
                                 out->second->Set(*out->first);
                             }
                         },
                         new std::pair<std::string *, Result<std::string> *>(&received, &echoed)));
        ASSERT_EQ(0, nvx_socket_write(&client.socket, &cursor, nullptr, nullptr));
    });
    EXPECT_EQ("ping", echoed.Wait());
    loop.Run([&] {
        delete static_cast<std::pair<std::string *, Result<std::string> *> *>(client.socket.readable_user_data);
        /* Closing a connected socket belongs to its loop's thread. */
        nvx_socket_clean_up(&client.socket);
    });
    EXPECT_EQ(1, client.calls.load());
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketConnect, ::testing::Values("127.0.0.1", "::1"));

/* A plain listener of the platform, for refusals and full backlogs. */
struct RawListener {
    int fd = -1;
    uint32_t port = 0;
    explicit RawListener(int backlog) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
        socklen_t len = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &len);
        port = ntohs(address.sin_port);
        if (backlog >= 0) {
            EXPECT_EQ(0, listen(fd, backlog));
        }
    }
    ~RawListener() { close(fd); }
};

TEST(SocketConnectFailures, RefusedPortReportsThroughTheCallback) {
    uint32_t port;
    {
        RawListener unlistened(-1); /* bound, never listening: connects are refused */
        port = unlistened.port;
        Loop loop;
        Client client(StreamOptions(NVX_SOCKET_IPV4));
        ASSERT_EQ(0, client.Connect(loop.get(), "127.0.0.1", port));
        EXPECT_EQ(0x0417, client.result.Wait());
        EXPECT_TRUE(client.on_loop_thread.load());
        nvx_socket_clean_up(&client.socket);
    }
    Client bad(StreamOptions(NVX_SOCKET_IPV4));
    Loop loop;
    EXPECT_EQ(-1, bad.Connect(loop.get(), "127.0.0.1", 0));
    EXPECT_EQ(0x041F, nvx_last_error());
    EXPECT_EQ(-1, bad.Connect(loop.get(), "not-an-address", 80));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_ADDRESS, nvx_last_error());
    nvx_socket_clean_up(&bad.socket);
}

TEST(SocketConnectFailures, FullBacklogTimesOutAndClosesTheSocket) {
    RawListener listener(0);
    int queued = ConnectBlocking(listener.port); /* fills the backlog; never accepted */
    Loop loop;
    Client client(StreamOptions(NVX_SOCKET_IPV4, 100));
    ASSERT_EQ(0, client.Connect(loop.get(), "127.0.0.1", listener.port));
    EXPECT_EQ(0x0418, client.result.Wait());
    EXPECT_FALSE(nvx_socket_is_open(&client.socket));
    EXPECT_EQ(NVX_SOCKET_STATE_ERROR, client.socket.state);
    nvx_socket_clean_up(&client.socket);
    close(queued);
}

TEST(SocketConnectFailures, DestroyingTheLoopFirstReportsShutdown) {
    RawListener listener(0);
    int queued = ConnectBlocking(listener.port);
    Client client(StreamOptions(NVX_SOCKET_IPV4, 600000));
    {
        Loop loop;
        ASSERT_EQ(0, client.Connect(loop.get(), "127.0.0.1", listener.port));
        /* Let the loop take the subscription and the timeout before it goes. */
        loop.Run([] {});
    }
    EXPECT_EQ(0x0404, client.result.Wait());
    EXPECT_EQ(1, client.calls.load());
    nvx_socket_clean_up(&client.socket);
    close(queued);
}

TEST(SocketOptions, KeepAliveSettingsReachTheDescriptor) {
    nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
    options.keepalive = true;
    options.keep_alive_interval = 30;
    options.keep_alive_timeout = 5;
    options.keep_alive_probe_count = 3;
    nvx_socket socket{};
    ASSERT_EQ(0, nvx_socket_init(&socket, nvx_default_allocator(), &options));
    int fd = socket.io_handle.data.fd;
    auto get = [fd](int level, int name) {
        int value = -1;
        socklen_t len = sizeof(value);
        EXPECT_EQ(0, getsockopt(fd, level, name, &value, &len));
        return value;
    };
    EXPECT_EQ(1, get(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(30, get(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(5, get(IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(3, get(IPPROTO_TCP, TCP_KEEPCNT));
    EXPECT_EQ(1, get(IPPROTO_TCP, TCP_NODELAY));
    EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);

    /* Domain and type are fixed for the socket's life. */
    nvx_socket_options other = options;
    other.domain = NVX_SOCKET_IPV6;
    EXPECT_EQ(-1, nvx_socket_set_options(&socket, &other));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_OPTIONS, nvx_last_error());
    nvx_socket_clean_up(&socket);
}

TEST(SocketOptions, UnknownInterfaceNameFailsInit) {
    CapturingLogger logger(NVX_LL_ERROR);
    nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
    snprintf(options.network_interface_name, sizeof(options.network_interface_name), "nvx-none0");
    nvx_socket socket{};
    EXPECT_EQ(-1, nvx_socket_init(&socket, nvx_default_allocator(), &options));
    EXPECT_EQ(0x041D, nvx_last_error());
    EXPECT_EQ(1u, logger.Count("SO_BINDTODEVICE for \"nvx-none0\" failed with errno 19."));
    EXPECT_FALSE(nvx_is_network_interface_name_valid("nvx-none0"));
    EXPECT_TRUE(nvx_is_network_interface_name_valid("lo"));

    /* A name without its terminator within 16 bytes. */
    memset(options.network_interface_name, 'x', sizeof(options.network_interface_name));
    EXPECT_EQ(-1, nvx_socket_init(&socket, nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_OPTIONS, nvx_last_error());
}

/* A listener on a loop, accepting into a callback. */
struct Listener {
    nvx_socket *owned = new nvx_socket();
    nvx_socket &socket = *owned;
    std::function<void(nvx_socket *listener, int error, nvx_socket *incoming)> on_accept;
    Latch started;

    explicit Listener(nvx_socket_domain domain, const char *address) { InitListening(&socket, domain, address, 16); }
    void Start(nvx_event_loop *loop) {
        nvx_socket_listener_options options{};
        options.on_accept_result = [](nvx_socket *listener, int error, nvx_socket *incoming, void *user_data) {
            static_cast<Listener *>(user_data)->on_accept(listener, error, incoming);
        };
        options.on_accept_result_user_data = this;
        options.on_accept_start = [](nvx_socket *, int error, void *user_data) {
            EXPECT_EQ(0, error);
            static_cast<Listener *>(user_data)->started.Set();
        };
        options.on_accept_start_user_data = this;
        ASSERT_EQ(0, nvx_socket_start_accept(&socket, loop, options));
        started.Wait();
    }
    ~Listener() { delete owned; }
    uint32_t Port() {
        nvx_socket_endpoint bound{};
        EXPECT_EQ(0, nvx_socket_get_bound_address(&socket, &bound));
        return bound.port;
    }
};

TEST(SocketAccept, BindsToAnEphemeralPortAndRefusesWrongStates) {
    nvx_socket socket{};
    nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
    ASSERT_EQ(0, nvx_socket_init(&socket, nvx_default_allocator(), &options));
    nvx_socket_endpoint bound{};
    EXPECT_EQ(-1, nvx_socket_get_bound_address(&socket, &bound));
    EXPECT_EQ(0x0420, nvx_last_error());
    EXPECT_EQ(-1, nvx_socket_listen(&socket, 1));
    EXPECT_EQ(0x0420, nvx_last_error());
    nvx_socket_clean_up(&socket);

    CapturingLogger logger(NVX_LL_DEBUG);
    Listener listener(NVX_SOCKET_IPV4, "127.0.0.1");
    uint32_t port = listener.Port();
    EXPECT_GT(port, 0u);
    EXPECT_EQ(1u, logger.Count("successfully bound to 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(-1, nvx_socket_bind(&listener.socket, nullptr));
    EXPECT_EQ(0x0420, nvx_last_error());
    nvx_socket_clean_up(&listener.socket);
}

TEST(SocketAccept, ClosingTheListenerInsideTheCallbackStopsTheAcceptLoop) {
    Loop loop;
    Listener listener(NVX_SOCKET_IPV4, "127.0.0.1");
    std::atomic<int> accepted{0};
    Latch closed;
    listener.on_accept = [&](nvx_socket *socket, int error, nvx_socket *incoming) {
        EXPECT_EQ(0, error);
        accepted++;
        EXPECT_STREQ("127.0.0.1", incoming->remote_endpoint.address);
        nvx_socket_clean_up(incoming);
        nvx_mem_release(nvx_default_allocator(), incoming);
        /* Two connections are waiting; the loop must not touch the listener after this. */
        EXPECT_EQ(0, nvx_socket_close(socket));
        nvx_socket_clean_up(socket);
        delete listener.owned; /* the record itself goes too */
        listener.owned = nullptr;
        closed.Set();
    };
    uint32_t port = listener.Port();
    int first = ConnectBlocking(port);
    int second = ConnectBlocking(port);
    listener.Start(loop.get());
    closed.Wait();
    loop.Run([] {});
    EXPECT_EQ(1, accepted.load());
    close(first);
    close(second);
}

TEST(SocketAccept, ListenersCloseFromAnyThreadConnectedSocketsOnlyOnTheirLoop) {
    Loop loop;
    Listener listener(NVX_SOCKET_IPV4, "127.0.0.1");
    Result<nvx_socket *> incoming;
    listener.on_accept = [&](nvx_socket *, int error, nvx_socket *socket) {
        EXPECT_EQ(0, error);
        EXPECT_EQ(0, nvx_socket_assign_to_event_loop(socket, nvx_socket_get_event_loop(&listener.socket)));
        incoming.Set(socket);
    };
    listener.Start(loop.get());
    int client = ConnectBlocking(listener.Port());
    nvx_socket *accepted = incoming.Wait();
    EXPECT_EQ(-1, nvx_socket_close(accepted));
    EXPECT_EQ(0x0420, nvx_last_error());
    EXPECT_EQ(-1, nvx_socket_write(accepted, nullptr, nullptr, nullptr));
    EXPECT_EQ(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY, nvx_last_error());

    Latch close_complete;
    nvx_socket_set_close_complete_callback(
        &listener.socket, [](void *latch) { static_cast<Latch *>(latch)->Set(); }, &close_complete);
    EXPECT_EQ(0, nvx_socket_close(&listener.socket)); /* blocks until the loop has closed it */
    EXPECT_TRUE(close_complete.IsSet());
    EXPECT_FALSE(nvx_socket_is_open(&listener.socket));
    nvx_socket_clean_up(&listener.socket);
    loop.Run([&] {
        nvx_socket_clean_up(accepted);
        nvx_mem_release(nvx_default_allocator(), accepted);
    });
    close(client);
}

/* Writes on the loop thread, recording completions and whether one ran inside the write call. */
struct Writer {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<int, size_t>> completions;
    bool inside_write = false;
    bool completed_inside_write = false;

    static void OnWritten(nvx_socket *, int error, size_t written, void *user_data) {
        auto *self = static_cast<Writer *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->completed_inside_write = self->completed_inside_write || self->inside_write;
        self->completions.emplace_back(error, written);
        self->cv.notify_all();
    }
    int Write(nvx_socket *socket, const nvx_byte_cursor &cursor) {
        inside_write = true;
        int result = nvx_socket_write(socket, &cursor, OnWritten, this);
        inside_write = false;
        return result;
    }
    void WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return completions.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return completions.size();
    }
};

TEST(SocketWrite, PeerThatStopsReadingThenResetsNeverKillsTheProcess) {
    struct sigaction previous {};
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &by_default, &previous);
    {
        PythonPeer peer("stall", "127.0.0.1");
        Loop loop;
        Client client(StreamOptions(NVX_SOCKET_IPV4));
        ASSERT_EQ(0, client.Connect(loop.get(), "127.0.0.1", peer.port()));
        ASSERT_EQ(0, client.result.Wait());
        peer.ReadLine();

        const size_t size = 4u << 20;
        std::vector<uint8_t> first(size, 'a'), second(size, 'b');
        Writer writer;
        loop.Run([&] {
            EXPECT_EQ(0, writer.Write(&client.socket, nvx_byte_cursor_from_array(first.data(), size)));
            EXPECT_EQ(0, writer.Write(&client.socket, nvx_byte_cursor_from_array(second.data(), size)));
        });
        loop.Run([] {});
        EXPECT_EQ(0u, writer.Count()) << "the peer has not read anything yet";

        peer.Send("drain " + std::to_string(2 * size));
        EXPECT_EQ("drained", peer.ReadLine());
        writer.WaitFor(2);
        EXPECT_FALSE(writer.completed_inside_write);
        EXPECT_EQ((std::pair<int, size_t>(0, size)), writer.completions[0]);
        EXPECT_EQ((std::pair<int, size_t>(0, size)), writer.completions[1]);

        peer.Send("reset");
        EXPECT_EQ("reset", peer.ReadLine());
        const char tail[] = "after the reset";
        int result = 0;
        int error = 0;
        loop.Run([&] {
            /* The reset may arrive as the first failed send or the one after. */
            for (int i = 0; i < 2 && result == 0; ++i) {
                result = writer.Write(&client.socket, nvx_byte_cursor_from_c_str(tail));
                error = nvx_last_error();
            }
        });
        EXPECT_EQ(-1, result);
        EXPECT_EQ(0x041B, error);
        loop.Run([&] { nvx_socket_clean_up(&client.socket); });
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(SocketWrite, ClosingCompletesQueuedWritesWithClosed) {
    PythonPeer peer("stall", "127.0.0.1");
    Loop loop;
    Client client(StreamOptions(NVX_SOCKET_IPV4));
    ASSERT_EQ(0, client.Connect(loop.get(), "127.0.0.1", peer.port()));
    ASSERT_EQ(0, client.result.Wait());
    const size_t size = 8u << 20;
    std::vector<uint8_t> bytes(size, 'c');
    Writer writer;
    loop.Run([&] {
        EXPECT_EQ(0, writer.Write(&client.socket, nvx_byte_cursor_from_array(bytes.data(), size)));
        EXPECT_EQ(0, writer.Write(&client.socket, nvx_byte_cursor_from_array(bytes.data(), 10)));
        EXPECT_EQ(0, nvx_socket_close(&client.socket));
    });
    ASSERT_EQ(2u, writer.Count());
    EXPECT_EQ(NVX_IO_SOCKET_CLOSED, writer.completions[0].first);
    EXPECT_LT(writer.completions[0].second, size);
    EXPECT_EQ((std::pair<int, size_t>(NVX_IO_SOCKET_CLOSED, 0)), writer.completions[1]);
    nvx_socket_clean_up(&client.socket);
}

}  // namespace

namespace {

TEST(SocketLocal, ConnectsThroughASocketPath) {
    Loop loop;
    nvx_socket_endpoint endpoint;
    nvx_socket_endpoint_init_local_address_for_test(&endpoint);
    // A socket file in a folder of the test's own, where no other process can have made the name.
    const OmbrelTest::TempFolder folder("nvx_local_socket_");
    std::string path = folder.string() + "/s";
    ASSERT_LT(path.size(), sizeof(endpoint.address)) << "TMPDIR is too long for a socket path: " << path;
    snprintf(endpoint.address, sizeof(endpoint.address), "%s", path.c_str());
    Listener listener(NVX_SOCKET_LOCAL, endpoint.address);
    EXPECT_EQ(path, listener.socket.local_endpoint.address);
    Result<nvx_socket *> incoming;
    listener.on_accept = [&](nvx_socket *, int error, nvx_socket *socket) {
        EXPECT_EQ(0, error);
        incoming.Set(socket);
    };
    listener.Start(loop.get());

    Client client(StreamOptions(NVX_SOCKET_LOCAL));
    ASSERT_EQ(0, client.Connect(loop.get(), endpoint.address, 0));
    EXPECT_EQ(0, client.result.Wait());
    EXPECT_TRUE(client.on_loop_thread.load());
    nvx_socket *accepted = incoming.Wait();
    EXPECT_EQ(path, accepted->remote_endpoint.address);
    EXPECT_EQ(NVX_SOCKET_LOCAL, accepted->options.domain);
    EXPECT_EQ(NVX_SOCKET_STATE_CONNECTED, accepted->state);
    loop.Run([&] {
        nvx_socket_clean_up(&client.socket);
        nvx_socket_clean_up(accepted);
        nvx_mem_release(nvx_default_allocator(), accepted);
        EXPECT_EQ(0, nvx_socket_close(&listener.socket));
        nvx_socket_clean_up(&listener.socket);
    });
    unlink(path.c_str());
}

}  // namespace
