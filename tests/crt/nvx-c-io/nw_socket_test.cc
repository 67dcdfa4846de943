// The Network-framework socket on a dispatch-queue loop: echo through a python3 peer, connect
// failures and timeouts, reads and writes around the peer's end of stream, graceful close, the
// refused operations, the state merge and the error table.

#include "bootstrap_test_util.h"
#include "socket_test_util.h"

#include "darwin/nw_socket_private.h"

#include <nvx/io/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include "TempFolder.h"

using namespace io_test;

namespace {

/* One dispatch-queue loop in a group: sockets hold a reference on their loop's group. */
class DispatchGroup {
  public:
    DispatchGroup() {
        nvx_event_loop_group_options options{};
        options.loop_count = 1;
        options.type = NVX_EVENT_LOOP_DISPATCH_QUEUE;
        shutdown_.shutdown_callback_fn = [](void *latch) { static_cast<Latch *>(latch)->Set(); };
        shutdown_.shutdown_callback_user_data = &destroyed_;
        options.shutdown_options = &shutdown_;
        group_ = nvx_event_loop_group_new(nvx_default_allocator(), &options);
        EXPECT_NE(nullptr, group_);
    }
    /* The group is destroyed on a thread of its own: wait for it, so nothing outlives the test. */
    ~DispatchGroup() {
        nvx_event_loop_group_release(group_);
        destroyed_.Wait();
    }
    nvx_event_loop *loop() { return nvx_event_loop_group_get_loop_at(group_, 0); }
    /* Runs fn inside an iteration and waits for it. */
    void Run(const std::function<void()> &fn) {
        Latch done;
        ClosureTask task([&](nvx_task_status) {
            fn();
            done.Set();
        });
        nvx_event_loop_schedule_task_now(loop(), &task.task);
        done.Wait();
    }

  private:
    nvx_shutdown_callback_options shutdown_{};
    Latch destroyed_;
    nvx_event_loop_group *group_ = nullptr;
};

/* What one socket reports to its owner. */
struct Owner {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::string received;
    int connect_result = -1;
    bool connected = false;
    int readable_error = 0;
    bool closed = false;
    nvx_socket socket{};

    void Add(const std::string &event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        cv.notify_all();
    }
    void WaitFor(const std::function<bool()> &pred) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, pred);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    static void OnConnect(nvx_socket *, int error, void *user_data) {
        auto *self = static_cast<Owner *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->connect_result = error;
        self->connected = true;
        self->events.push_back("connect " + std::to_string(error));
        self->cv.notify_all();
    }
    static void OnClose(void *user_data) {
        auto *self = static_cast<Owner *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->closed = true;
        self->events.push_back("close complete");
        self->cv.notify_all();
    }
    /* Reads everything there is; remembers the error that ended the read. */
    static void OnReadable(nvx_socket *socket, int error, void *user_data) {
        auto *self = static_cast<Owner *>(user_data);
        if (error) {
            std::lock_guard<std::mutex> guard(self->lock);
            self->readable_error = error;
            self->events.push_back("readable " + std::to_string(error));
            self->cv.notify_all();
            return;
        }
        uint8_t storage[7000];
        for (;;) {
            nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
            size_t amount = 0;
            if (nvx_socket_read(socket, &buf, &amount)) {
                break;
            }
            std::lock_guard<std::mutex> guard(self->lock);
            self->received.append(reinterpret_cast<char *>(storage), amount);
            self->cv.notify_all();
        }
    }
    static void OnWritten(nvx_socket *, int error, size_t bytes, void *user_data) {
        static_cast<Owner *>(user_data)->Add("written " + std::to_string(error) + " " + std::to_string(bytes));
    }
};

nvx_socket_options NwOptions(uint32_t connect_timeout_ms = 3000) {
    nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4, connect_timeout_ms);
    options.impl_type = NVX_SOCKET_IMPL_APPLE_NETWORK_FRAMEWORK;
    return options;
}

/* Connects owner.socket to 127.0.0.1:port and returns the connection result. */
int Connect(DispatchGroup &group, Owner &owner, uint32_t port, uint32_t connect_timeout_ms = 3000) {
    nvx_socket_options options = NwOptions(connect_timeout_ms);
    EXPECT_EQ(0, nvx_socket_init(&owner.socket, nvx_default_allocator(), &options));
    nvx_socket_set_close_complete_callback(&owner.socket, Owner::OnClose, &owner);
    nvx_socket_endpoint remote{};
    strcpy(remote.address, "127.0.0.1");
    remote.port = port;
    nvx_socket_connect_options connect{};
    connect.remote_endpoint = &remote;
    connect.event_loop = group.loop();
    connect.on_connection_result = Owner::OnConnect;
    connect.user_data = &owner;
    EXPECT_EQ(0, nvx_socket_connect(&owner.socket, &connect));
    owner.WaitFor([&] { return owner.connected; });
    return owner.connect_result;
}

/* Closes on the loop, waits for the close to complete, then cleans up. */
void CloseAndCleanUp(DispatchGroup &group, Owner &owner) {
    group.Run([&] { nvx_socket_close(&owner.socket); });
    owner.WaitFor([&] { return owner.closed; });
    nvx_socket_clean_up(&owner.socket);
}

uint32_t RefusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof(in)));
    socklen_t length = sizeof(in);
    getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length);
    close(fd);
    return ntohs(in.sin_port);
}

/* A plain listening socket in the test, for peers that need precise control. */
struct PlainListener {
    int fd = -1;
    uint32_t port = 0;
    PlainListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof(in)));
        EXPECT_EQ(0, listen(fd, 4));
        socklen_t length = sizeof(in);
        getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length);
        port = ntohs(in.sin_port);
    }
    ~PlainListener() { close(fd); }
    int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(NwSocket, OneMebibyteEchoedByAPythonPeerArrivesIntact) {
    DispatchGroup group;
    PythonPeer peer("echo", "127.0.0.1");
    Owner owner;
    ASSERT_EQ(0, Connect(group, owner, peer.port()));
    std::string payload(1 << 20, '\0');
    std::mt19937 random(7);
    for (char &c : payload) {
        c = static_cast<char>(random());
    }
    std::atomic<size_t> written{0};
    group.Run([&] {
        ASSERT_EQ(0, nvx_socket_subscribe_to_readable_events(&owner.socket, Owner::OnReadable, &owner));
        for (size_t offset = 0; offset < payload.size(); offset += 16384) {
            nvx_byte_cursor piece =
                nvx_byte_cursor_from_array(payload.data() + offset, std::min<size_t>(16384, payload.size() - offset));
            ASSERT_EQ(0, nvx_socket_write(&owner.socket, &piece,
                                          [](nvx_socket *, int error, size_t bytes, void *user_data) {
                                              EXPECT_EQ(0, error);
                                              *static_cast<std::atomic<size_t> *>(user_data) += bytes;
                                          },
                                          &written));
        }
    });
    owner.WaitFor([&] { return owner.received.size() >= payload.size(); });
    EXPECT_EQ(payload.size(), written.load());
    EXPECT_TRUE(owner.received == payload);
    EXPECT_STREQ("127.0.0.1", owner.socket.local_endpoint.address);
    EXPECT_NE(0u, owner.socket.local_endpoint.port);
    CloseAndCleanUp(group, owner);
}

TEST(NwSocket, ConnectFailures) {
    CapturingLogger log(NVX_LL_DEBUG);
    DispatchGroup group;
    {
        SCOPED_TRACE("an address that does not parse");
        Owner owner;
        nvx_socket_options options = NwOptions();
        ASSERT_EQ(0, nvx_socket_init(&owner.socket, nvx_default_allocator(), &options));
        nvx_socket_endpoint remote{};
        strcpy(remote.address, "300.1.1.1");
        remote.port = 80;
        nvx_socket_connect_options connect{};
        connect.remote_endpoint = &remote;
        connect.event_loop = group.loop();
        connect.on_connection_result = Owner::OnConnect;
        connect.user_data = &owner;
        EXPECT_EQ(-1, nvx_socket_connect(&owner.socket, &connect));
        EXPECT_EQ(NVX_IO_SOCKET_INVALID_ADDRESS, nvx_last_error());
        // The state never left INIT; the group reference was given back.
        EXPECT_EQ(0u, log.Count("s_set_socket_state: socket state set from"));
        EXPECT_EQ(1u, log.Count("s_release_event_loop: socket release event loop group."));
        EXPECT_EQ(-1, nvx_socket_connect(&owner.socket, &connect));
        EXPECT_EQ(NVX_IO_EVENT_LOOP_ALREADY_ASSIGNED, nvx_last_error());
        nvx_socket_clean_up(&owner.socket);
    }
    {
        SCOPED_TRACE("a refused port");
        Owner owner;
        EXPECT_EQ(NVX_IO_SOCKET_CONNECTION_REFUSED, Connect(group, owner, RefusedPort()));
        EXPECT_EQ(NVX_IO_SOCKET_CONNECTION_REFUSED, nvx_socket_get_error(&owner.socket));
        CloseAndCleanUp(group, owner);
        EXPECT_EQ((std::vector<std::string>{"connect " + std::to_string(NVX_IO_SOCKET_CONNECTION_REFUSED),
                                            "close complete"}),
                  owner.Events());
    }
    {
        SCOPED_TRACE("a connect timeout of 0 ms");
        PythonPeer peer("echo", "127.0.0.1");
        Owner owner;
        EXPECT_EQ(NVX_IO_SOCKET_TIMEOUT, Connect(group, owner, peer.port(), 0));
        // The timeout closed the socket itself.
        owner.WaitFor([&] { return owner.closed; });
        nvx_socket_clean_up(&owner.socket);
        EXPECT_EQ((std::vector<std::string>{"connect " + std::to_string(NVX_IO_SOCKET_TIMEOUT), "close complete"}),
                  owner.Events());
    }
    {
        SCOPED_TRACE("a network interface name");
        nvx_socket socket{};
        nvx_socket_options options = NwOptions();
        strcpy(options.network_interface_name, "lo");
        EXPECT_EQ(-1, nvx_socket_init(&socket, nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
    }
}

TEST(NwSocket, ReadsAroundThePeersEndOfStreamAndOffTheLoop) {
    DispatchGroup group;
    PlainListener listener;
    Owner owner;
    ASSERT_EQ(0, Connect(group, owner, listener.port));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    uint8_t storage[16];
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    size_t amount = 0;
    // Off the loop: refused both ways.
    EXPECT_EQ(-1, nvx_socket_read(&owner.socket, &buf, &amount));
    EXPECT_EQ(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY, nvx_last_error());
    nvx_byte_cursor ping = nvx_byte_cursor_from_c_str("ping");
    EXPECT_EQ(-1, nvx_socket_write(&owner.socket, &ping, Owner::OnWritten, &owner));
    EXPECT_EQ(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY, nvx_last_error());

    group.Run([&] {
        amount = 99;
        EXPECT_EQ(-1, nvx_socket_read(&owner.socket, &buf, &amount));
        EXPECT_EQ(NVX_IO_READ_WOULD_BLOCK, nvx_last_error());
        EXPECT_EQ(0u, amount);
        ASSERT_EQ(0, nvx_socket_subscribe_to_readable_events(&owner.socket, Owner::OnReadable, &owner));
    });
    ASSERT_EQ(5, write(peer, "hello", 5));
    owner.WaitFor([&] { return owner.received.size() >= 5; });
    EXPECT_EQ("hello", owner.received);

    // The peer finishes sending: the reader learns it, reads fail as closed, writes still go.
    ASSERT_EQ(0, shutdown(peer, SHUT_WR));
    owner.WaitFor([&] { return owner.readable_error != 0; });
    EXPECT_EQ(NVX_IO_SOCKET_CLOSED, owner.readable_error);
    group.Run([&] {
        size_t n = 0;
        EXPECT_EQ(-1, nvx_socket_read(&owner.socket, &buf, &n));
        EXPECT_EQ(NVX_IO_SOCKET_CLOSED, nvx_last_error());
        EXPECT_TRUE(nvx_socket_is_open(&owner.socket));
        EXPECT_EQ(0, nvx_socket_write(&owner.socket, &ping, Owner::OnWritten, &owner));
    });
    char got[4];
    ASSERT_EQ(4, recv(peer, got, 4, MSG_WAITALL));
    EXPECT_EQ(0, memcmp("ping", got, 4));
    owner.WaitFor([&] {
        for (auto &e : owner.events) {
            if (e == "written 0 4") return true;
        }
        return false;
    });
    CloseAndCleanUp(group, owner);
    close(peer);
}

TEST(NwSocket, CloseWaitsForWritesInFlightThenCompletes) {
    DispatchGroup group;
    PythonPeer peer("echo", "127.0.0.1");
    Owner owner;
    ASSERT_EQ(0, Connect(group, owner, peer.port()));
    std::string big(200000, 'x');
    group.Run([&] {
        nvx_byte_cursor first = nvx_byte_cursor_from_array(big.data(), big.size());
        nvx_byte_cursor second = nvx_byte_cursor_from_c_str("tail");
        ASSERT_EQ(0, nvx_socket_write(&owner.socket, &first, Owner::OnWritten, &owner));
        ASSERT_EQ(0, nvx_socket_write(&owner.socket, &second, Owner::OnWritten, &owner));
        EXPECT_EQ(0, nvx_socket_close(&owner.socket));
        EXPECT_FALSE(nvx_socket_is_open(&owner.socket));
        EXPECT_EQ(0, nvx_socket_close(&owner.socket));
    });
    owner.WaitFor([&] { return owner.closed; });
    EXPECT_EQ((std::vector<std::string>{"connect 0", "written 0 200000", "written 0 4", "close complete"}),
              owner.Events());
    nvx_socket_clean_up(&owner.socket);
}

TEST(NwSocket, ListenerAcceptsAndRefusedOperations) {
    CapturingLogger log(NVX_LL_DEBUG);
    DispatchGroup group;
    nvx_socket listener{};
    nvx_socket_options options = NwOptions();
    ASSERT_EQ(0, nvx_socket_init(&listener, nvx_default_allocator(), &options));
    EXPECT_EQ(-1, nvx_socket_listen(&listener, 8));
    EXPECT_EQ(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE, nvx_last_error());
    EXPECT_EQ(-1, nvx_socket_shutdown_dir(&listener, NVX_CHANNEL_DIR_READ));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_OPERATION_FOR_TYPE, nvx_last_error());
    nvx_socket_options other = options;
    other.domain = NVX_SOCKET_IPV6;
    EXPECT_EQ(-1, nvx_socket_set_options(&listener, &other));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_OPTIONS, nvx_last_error());

    nvx_socket_endpoint local{};
    strcpy(local.address, "127.0.0.1");
    nvx_socket_bind_options bind{};
    bind.local_endpoint = &local;
    ASSERT_EQ(0, nvx_socket_bind(&listener, &bind));
    ASSERT_EQ(0, nvx_socket_listen(&listener, 8));
    EXPECT_EQ(-1, nvx_socket_subscribe_to_readable_events(&listener, Owner::OnReadable, nullptr));
    EXPECT_EQ(NVX_IO_SOCKET_INVALID_OPERATION_FOR_TYPE, nvx_last_error());

    struct Accepting {
        Result<uint32_t> port;
        Result<nvx_socket *> accepted;
        nvx_event_loop *loop;
        Owner owner;
    } accepting;
    accepting.loop = group.loop();
    nvx_socket_listener_options listen_options{};
    listen_options.on_accept_start = [](nvx_socket *socket, int error, void *user_data) {
        EXPECT_EQ(0, error);
        static_cast<Accepting *>(user_data)->port.Set(socket->local_endpoint.port);
    };
    listen_options.on_accept_start_user_data = &accepting;
    listen_options.on_accept_result = [](nvx_socket *, int error, nvx_socket *new_socket, void *user_data) {
        auto *self = static_cast<Accepting *>(user_data);
        EXPECT_EQ(0, error);
        EXPECT_STREQ("127.0.0.1", new_socket->remote_endpoint.address);
        EXPECT_EQ(0, nvx_socket_assign_to_event_loop(new_socket, self->loop));
        nvx_socket_set_close_complete_callback(new_socket, Owner::OnClose, &self->owner);
        EXPECT_EQ(0, nvx_socket_subscribe_to_readable_events(new_socket, Owner::OnReadable, &self->owner));
        self->accepted.Set(new_socket);
    };
    listen_options.on_accept_result_user_data = &accepting;
    ASSERT_EQ(0, nvx_socket_start_accept(&listener, group.loop(), listen_options));
    uint32_t port = accepting.port.Wait();
    ASSERT_NE(0u, port);

    int client = ConnectBlocking(port);
    nvx_socket *accepted = accepting.accepted.Wait();
    ASSERT_EQ(2, write(client, "hi", 2));
    accepting.owner.WaitFor([&] { return accepting.owner.received == "hi"; });
    close(client);
    accepting.owner.WaitFor([&] { return accepting.owner.readable_error == NVX_IO_SOCKET_CLOSED; });

    group.Run([&] { nvx_socket_close(accepted); });
    accepting.owner.WaitFor([&] { return accepting.owner.closed; });
    nvx_socket_clean_up(accepted);
    nvx_mem_release(nvx_default_allocator(), accepted);

    ASSERT_EQ(0, nvx_socket_stop_accept(&listener));
    EXPECT_EQ(-1, nvx_socket_stop_accept(&listener));
    EXPECT_EQ(NVX_IO_SOCKET_ILLEGAL_OPERATION_FOR_STATE, nvx_last_error());
    // The stopped listener's cancellation is processed first: it reads as closed, yet its close must
    // still complete.
    // (The accepted socket reached CLOSED before its close completed; the listener is the second.)
    log.WaitFor("s_set_socket_state: socket state set to CLOSED.", 2);
    EXPECT_FALSE(nvx_socket_is_open(&listener));
    Latch listener_closed;
    nvx_socket_set_close_complete_callback(&listener, [](void *l) { static_cast<Latch *>(l)->Set(); }, &listener_closed);
    nvx_socket_close(&listener);
    listener_closed.Wait();
    nvx_socket_clean_up(&listener);
    EXPECT_EQ(1u, log.Count("s_set_socket_state: socket state set to STOPPED."));
}

TEST(NwSocket, CloseDuringAPendingConnectReportsTimeoutThenCompletes) {
    // A listener whose accept queue is full drops further SYNs, so a connect to it stays pending.
    // The listener itself must report its queue full before the connect, or the connect's SYN could
    // still be answered.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof(in)));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t length = sizeof(in);
    getsockname(listener, reinterpret_cast<sockaddr *>(&in), &length);
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr *>(&in), sizeof(in));
    // For a listening socket the kernel reports its accept queue's length in tcpi_unacked.
    auto queued = [&] {
        tcp_info info{};
        socklen_t size = sizeof(info);
        return getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_unacked : 0u;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queued() < 1 && std::chrono::steady_clock::now() < give_up) {
        sched_yield();
    }
    ASSERT_GE(queued(), 1u) << "the filler connection never reached the accept queue";

    DispatchGroup group;
    Owner owner;
    nvx_socket_options options = NwOptions(60000);
    ASSERT_EQ(0, nvx_socket_init(&owner.socket, nvx_default_allocator(), &options));
    nvx_socket_set_close_complete_callback(&owner.socket, Owner::OnClose, &owner);
    nvx_socket_endpoint remote{};
    strcpy(remote.address, "127.0.0.1");
    remote.port = ntohs(in.sin_port);
    nvx_socket_connect_options connect_options{};
    connect_options.remote_endpoint = &remote;
    connect_options.event_loop = group.loop();
    connect_options.on_connection_result = Owner::OnConnect;
    connect_options.user_data = &owner;
    ASSERT_EQ(0, nvx_socket_connect(&owner.socket, &connect_options));
    group.Run([&] { nvx_socket_close(&owner.socket); });
    owner.WaitFor([&] { return owner.closed; });
    EXPECT_EQ((std::vector<std::string>{"connect " + std::to_string(NVX_IO_SOCKET_TIMEOUT), "close complete"}),
              owner.Events());
    nvx_socket_clean_up(&owner.socket);
    close(filler);
    close(listener);
}

TEST(NwSocket, ConnectTimeoutTaskIsScheduledTheTimeoutAfterTheStart) {
    CapturingLogger log(NVX_LL_TRACE);
    PythonPeer peer("echo", "127.0.0.1");
    {
        DispatchGroup group;
        Owner owner;
        ASSERT_EQ(0, Connect(group, owner, peer.port(), 1500));
        CloseAndCleanUp(group, owner);
    }
    auto number_after = [&](const std::string &needle) -> unsigned long long {
        for (const std::string &line : log.Lines()) {
            size_t at = line.find(needle);
            if (at != std::string::npos) {
                return std::strtoull(line.c_str() + at + needle.size(), nullptr, 10);
            }
        }
        ADD_FAILURE() << needle;
        return 0;
    };
    unsigned long long start = number_after(": start connection at ");
    unsigned long long deadline = number_after(": scheduling timeout task for ");
    EXPECT_EQ(1500000000ull, deadline - start);
}

/* python3's own HTTP server over a directory; prints its port first. */
const char *kHttpServer = R"(
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

TEST(NwSocket, HttpGetThroughABootstrappedChannelOnDispatchLoops) {
    const OmbrelTest::TempFolder temp_dir("ombrel-nw-http-");
    const std::string dir = temp_dir.string();
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    {
        FILE *f = fopen((dir + "/page.txt").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }
    PythonPeer server(kHttpServer, std::vector<std::string>{dir});
    FakeDns dns{{{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}}};
    std::string response;
    {
        // The group the bootstrap makes is of dispatch-queue loops while the override stands.
        ASSERT_EQ(0, nvx_event_loop_override_default_type(NVX_EVENT_LOOP_DISPATCH_QUEUE));
        ClientNet net(&dns);
        ASSERT_EQ(0, nvx_event_loop_override_default_type(NVX_EVENT_LOOP_KQUEUE));
        ASSERT_EQ(NVX_EVENT_LOOP_DISPATCH_QUEUE, nvx_event_loop_group_get_type(net.group()));
        ClientConnection connection;
        nvx_socket_options socket_options = NwOptions();
        auto options = connection.Options(net.bootstrap(), "http.test", server.port(), &socket_options);
        ASSERT_EQ(0, nvx_client_bootstrap_new_socket_channel(&options));
        ASSERT_EQ(0, connection.WaitSetup());
        connection.OnLoop([&] {
            connection.collector.Write("GET /page.txt HTTP/1.1\r\nHost: http.test\r\nConnection: close\r\n\r\n");
        });
        // The server closes after the response; the channel then shuts down.
        EXPECT_EQ(NVX_IO_SOCKET_CLOSED, connection.WaitShutdown());
        response = connection.collector.Data();
    }
    EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\n")) << response.substr(0, 200);
    EXPECT_NE(std::string::npos, response.find("Content-Length: 100000\r\n"));
    size_t start = response.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, start);
    EXPECT_TRUE(response.substr(start + 4) == body);
    unlink((dir + "/page.txt").c_str());
    rmdir(dir.c_str());
}

TEST(NwSocketState, MergeKeepsLevelsRisingAndReplacesTheConnectedBits) {
    struct {
        int from, requested, expected;
    } cases[] = {
        {12, NW_SOCKET_NOT_CONNECTED_READ, 8},
        {12, NW_SOCKET_ERROR, 128},
        {128, NW_SOCKET_CLOSING | NW_SOCKET_CONNECTED_READ, 260},
        {NW_SOCKET_STOPPED, NW_SOCKET_LISTENING, NW_SOCKET_LISTENING},
        {NW_SOCKET_INIT, NW_SOCKET_CONNECTING, NW_SOCKET_CONNECTING},
        {NW_SOCKET_CONNECTING, 12, 12},
        {260, NW_SOCKET_CLOSED, NW_SOCKET_CLOSED},
        {NW_SOCKET_CLOSED, NW_SOCKET_ERROR, NW_SOCKET_CLOSED},
        {NW_SOCKET_LISTENING, NW_SOCKET_BOUND, NW_SOCKET_LISTENING},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, nw_socket_merge_state(c.from, c.requested)) << c.from << " + " << c.requested;
    }
    EXPECT_STREQ("CONNECTED_WRITE | CONNECTED_READ", nw_socket_state_name(12));
    EXPECT_STREQ("CLOSING | CONNECTED_READ", nw_socket_state_name(260));
    EXPECT_STREQ("~CONNECTED_READ", nw_socket_state_name(-5));
    EXPECT_STREQ("UNKNOWN", nw_socket_state_name(3));
}

TEST(NwSocketState, ErrorTableGoesByErrnoName) {
    struct {
        int in, out;
    } cases[] = {
        {ETIMEDOUT, NVX_IO_SOCKET_TIMEOUT},
        {ECONNREFUSED, NVX_IO_SOCKET_CONNECTION_REFUSED},
        {ECONNRESET, NVX_IO_SOCKET_NOT_CONNECTED},
        {EAGAIN, NVX_IO_READ_WOULD_BLOCK},
        {EADDRINUSE, NVX_IO_SOCKET_ADDRESS_IN_USE},
        {ENETUNREACH, NVX_IO_SOCKET_NO_ROUTE_TO_HOST},
        {EHOSTUNREACH, NVX_IO_SOCKET_NO_ROUTE_TO_HOST},
        {EMFILE, NVX_ERROR_MAX_FDS_EXCEEDED},
        {-9843, NVX_IO_TLS_HOST_NAME_MISMATCH},
        {-67843, NVX_IO_TLS_ERROR_NEGOTIATION_FAILURE},
        {-9805, NVX_IO_TLS_CLOSED_GRACEFUL},
        {60, NVX_IO_SOCKET_NOT_CONNECTED},  // ETIMEDOUT on other systems, ENOSTR here: no meaning of its own
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, nw_socket_determine_error(c.in)) << c.in;
    }
}

}  // namespace
