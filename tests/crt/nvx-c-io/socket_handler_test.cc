// The socket channel handler: reads bounded by window and per-tick size, writes with completions,
// end of stream, and an echo through a python3 peer.

#include "socket_test_util.h"

#include <nvx/io/socket_channel_handler.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the socket channel handler over real loopback connections whose other end is netcat, a
// python3 peer or a plain descriptor. Received bytes go from the socket through the handler in the
// first slot to a collector in the last one, and writes go the opposite way. Channels are built
// and destroyed on the event loop's thread, while the test thread blocks on latches and results
// that the callbacks set. A channel must have finished its shutdown before it and its socket are
// destroyed. Several tests read the handler's trace log to see how it split and scheduled its
// reads.
extern char **environ;

using namespace io_test;

namespace {

/* A channel of socket handler and collector over a connected socket, built on the socket's loop. */
struct SocketChannel {
    // The loop and the collector are borrowed and must outlive this object; the socket is cleaned
    // up in Finish.
    Loop &loop;
    nvx_socket *socket;
    Collector &collector;
    nvx_channel *channel = nullptr;
    nvx_channel_handler *socket_handler = nullptr;
    Latch ready;
    Result<int> shutdown;
    size_t max_read_size;

    SocketChannel(Loop &l, nvx_socket *s, Collector &c, size_t max_read = g_nvx_channel_max_fragment_size)
        : loop(l), socket(s), collector(c), max_read_size(max_read) {}

    /* On the loop thread. */
    void Build() {
        nvx_channel_options options{};
        options.event_loop = loop.get();
        // The callbacks capture nothing, so that they convert to plain function pointers; the
        // object reaches them through the user data.
        options.on_setup_completed = [](nvx_channel *channel, int error, void *user_data) {
            auto *self = static_cast<SocketChannel *>(user_data);
            EXPECT_EQ(0, error);
            nvx_channel_slot *first = nvx_channel_slot_new(channel);
            self->socket_handler =
                nvx_socket_handler_new(nvx_default_allocator(), self->socket, first, self->max_read_size);
            ASSERT_NE(nullptr, self->socket_handler);
            EXPECT_EQ(0, nvx_channel_slot_set_handler(first, self->socket_handler));
            // The first slot needed no insertion, but this one has to be appended to stand behind
            // it.
            nvx_channel_slot *last = nvx_channel_slot_new(channel);
            EXPECT_EQ(0, nvx_channel_slot_insert_end(channel, last));
            EXPECT_EQ(0, nvx_channel_slot_set_handler(last, &self->collector.handler));
            // Set before reading is triggered; tests also use this slot to open the read window.
            self->collector.slot = last;
            /* Bytes that came before the handler was there are read now. */
            nvx_channel_trigger_read(channel);
            // Comes last, so that a thread woken by the latch finds both handlers in place.
            self->ready.Set();
        };
        options.on_shutdown_completed = [](nvx_channel *, int error, void *user_data) {
            static_cast<SocketChannel *>(user_data)->shutdown.Set(error);
        };
        options.setup_user_data = this;
        options.shutdown_user_data = this;
        // Makes the downstream window limit the reads, which the window tests below depend on.
        options.enable_read_back_pressure = true;
        channel = nvx_channel_new(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, channel);
    }
    void BuildAndWait() {
        // Call this from outside the loop thread: the latch is set on that thread, so waiting
        // there would block its own signal.
        loop.Run([&] { Build(); });
        ready.Wait();
    }
    /* Waits for the shutdown, then destroys the channel and the socket on the loop. */
    int Finish(bool free_socket) {
        // This only waits. The caller or the peer must already have caused the shutdown, whose
        // error is returned.
        int error = shutdown.Wait();
        loop.Run([&] {
            // The channel goes first because its handler works on the socket.
            nvx_channel_destroy(channel);
            nvx_socket_clean_up(socket);
            // True for accepted sockets, which are heap allocated, and false for a socket that
            // lives on the test's stack.
            if (free_socket) {
                nvx_mem_release(nvx_default_allocator(), socket);
            }
        });
        return error;
    }
};

/* A listener whose accepted sockets join its loop. */
struct AcceptingListener {
    nvx_socket listener{};
    Result<nvx_socket *> accepted;
    std::function<void(nvx_socket *)> on_accepted;

    AcceptingListener(
        Loop &loop,
        nvx_socket_domain domain,
        const char *address,
        std::function<void(nvx_socket *)> accepted_fn = nullptr)
        : on_accepted(std::move(accepted_fn)) {
        InitListening(&listener, domain, address, 8);
        nvx_socket_listener_options listen_options{};
        listen_options.on_accept_result = [](nvx_socket *listener, int error, nvx_socket *incoming, void *user_data) {
            auto *self = static_cast<AcceptingListener *>(user_data);
            EXPECT_EQ(0, error);
            // The accepted socket joins the listener's loop, the same one its channel is later
            // built on.
            EXPECT_EQ(0, nvx_socket_assign_to_event_loop(incoming, nvx_socket_get_event_loop(listener)));
            // The hook runs before the result is set, so a thread that returns from
            // accepted.Wait() sees whatever the hook stored.
            if (self->on_accepted) {
                self->on_accepted(incoming);
            }
            self->accepted.Set(incoming);
        };
        listen_options.on_accept_result_user_data = this;
        EXPECT_EQ(0, nvx_socket_start_accept(&listener, loop.get(), listen_options));
    }
    ~AcceptingListener() {
        nvx_socket_close(&listener);
        nvx_socket_clean_up(&listener);
    }
    uint32_t Port() {
        // No port is passed when the listener is set up, so it is read back from the bound
        // address.
        nvx_socket_endpoint bound{};
        EXPECT_EQ(0, nvx_socket_get_bound_address(&listener, &bound));
        return bound.port;
    }
};

// Blocks until the command ends. The result is the raw wait status and not the exit code, so an
// exit code of 1 comes back as 256; -1 means that the shell could not be started.
int RunShell(const std::string &command) {
    pid_t pid = -1;
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The parameter is the loopback address, used to listen, to point netcat at the listener and as
// the expected remote address.
class SocketHandlerAccept : public ::testing::TestWithParam<const char *> {};

TEST_P(SocketHandlerAccept, NetcatDataThenEndOfStream) {
    const std::string host = GetParam();
    Loop loop;
    Collector collector(SIZE_MAX);
    SocketChannel *socket_channel = nullptr;
    auto on_accepted = [&](nvx_socket *incoming) {
        EXPECT_EQ(host, incoming->remote_endpoint.address);
        int fd = incoming->io_handle.data.fd;
        EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        // Close-on-exec keeps the descriptor out of child processes such as the shell that
        // RunShell starts.
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
        socket_channel = new SocketChannel(loop, incoming, collector);
        // Called directly and not through loop.Run, because the accept callback is already on the
        // loop thread.
        socket_channel->Build();
    };
    AcceptingListener listener(
        loop, host == "::1" ? NVX_SOCKET_IPV6 : NVX_SOCKET_IPV4, host.c_str(), on_accepted);
    uint32_t port = listener.Port();
    // Has to stop the test before the thread exists, since leaving with an unjoined thread would
    // end the process.
    ASSERT_GT(port, 0u);
    // RunShell blocks until netcat exits, so it gets its own thread while this one waits for the
    // channel.
    std::thread netcat([&] { RunShell("printf hello | nc -N " + host + " " + std::to_string(port)); });
    listener.accepted.Wait();
    socket_channel->ready.Wait();
    // Nothing here asks for a shutdown: the peer's end of stream brings it about, with 0x041B as
    // its error.
    EXPECT_EQ(0x041B, socket_channel->Finish(true));
    EXPECT_EQ("hello", collector.Data());
    netcat.join();
    delete socket_channel;
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketHandlerAccept, ::testing::Values("127.0.0.1", "::1"));

/* Connects a new IPv4 socket to 127.0.0.1:port on the loop; the connection's result. */
int ConnectToLoopback(Loop &loop, nvx_socket *socket, uint32_t port) {
    nvx_socket_options options = StreamOptions(NVX_SOCKET_IPV4);
    EXPECT_EQ(0, nvx_socket_init(socket, nvx_default_allocator(), &options));
    Result<int> connected;
    nvx_socket_endpoint endpoint{};
    snprintf(endpoint.address, sizeof(endpoint.address), "127.0.0.1");
    endpoint.port = port;
    nvx_socket_connect_options connect_options{};
    connect_options.remote_endpoint = &endpoint;
    connect_options.event_loop = loop.get();
    connect_options.on_connection_result = [](nvx_socket *, int error, void *user_data) {
        static_cast<Result<int> *>(user_data)->Set(error);
    };
    connect_options.user_data = &connected;
    // A connect that fails at once returns its error here, without waiting for the callback.
    if (nvx_socket_connect(socket, &connect_options)) {
        return nvx_last_error();
    }
    // The wait also keeps the result and the endpoint on this stack alive until the callback has
    // run.
    return connected.Wait();
}

TEST(SocketHandler, EchoesAMebibyteThroughAPythonPeer) {
    PythonPeer peer("echo", "127.0.0.1");
    Loop loop;
    nvx_socket socket{};
    ASSERT_EQ(0, ConnectToLoopback(loop, &socket, peer.port()));

    std::string payload(1u << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // The first term repeats every 256 bytes and the second changes every 512, so blocks that
        // are swapped or lost show up: byte 0 is 0, while byte 512 is 1.
        payload[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    Collector collector(SIZE_MAX);
    SocketChannel socket_channel(loop, &socket, collector);
    socket_channel.BuildAndWait();
    loop.Run([&] { collector.Write(payload); });
    collector.WaitForBytes(payload.size());
    // A plain comparison, so that a failure does not print a mebibyte of data.
    EXPECT_TRUE(collector.Data() == payload);
    {
        std::lock_guard<std::mutex> guard(collector.lock);
        // One completion is due for each full fragment; with fragments of 16384 bytes that makes
        // 64.
        EXPECT_EQ(payload.size() / g_nvx_channel_max_fragment_size, collector.write_errors.size());
        for (int error : collector.write_errors) {
            EXPECT_EQ(0, error);
        }
    }
    nvx_channel_shutdown(socket_channel.channel, 0);
    EXPECT_EQ(0, socket_channel.Finish(false));
}

/* A channel over an accepted socket whose peer is a plain client descriptor of the test. */
struct AcceptedChannel {
    // Members are destroyed in reverse order, so the loop, declared first, outlives the listener
    // and the channel that use it.
    Loop loop;
    AcceptingListener listener{loop, NVX_SOCKET_IPV4, "127.0.0.1"};
    int client = -1;
    Collector collector;
    std::unique_ptr<SocketChannel> socket_channel;

    AcceptedChannel(size_t window, bool reopen, size_t max_read) : collector(window, reopen) {
        client = ConnectBlocking(listener.Port());
        nvx_socket *accepted = listener.accepted.Wait();
        /* Room for a few hundred KiB waiting unread, whatever the system's default receive buffer. */
        int receive_buffer = 1 << 20;
        EXPECT_EQ(0, setsockopt(accepted->io_handle.data.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                                sizeof(receive_buffer)));
        socket_channel = std::make_unique<SocketChannel>(loop, accepted, collector, max_read);
        socket_channel->BuildAndWait();
    }
    void Send(size_t count) {
        std::string bytes(count, 'z');
        // The descriptor is blocking, so with a closed window this returns only if the socket
        // buffers can hold all the bytes.
        ASSERT_EQ(static_cast<ssize_t>(count), send(client, bytes.data(), count, 0));
    }
    ~AcceptedChannel() {
        // Closing the client gives the handler its end of stream, and that starts the shutdown
        // Finish waits for. The other way round, the wait would have nothing to end it.
        close(client);
        socket_channel->Finish(true);
    }
};

TEST(SocketHandler, AClosedWindowReadsNothingUntilAnIncrementSchedulesOneRead) {
    // Declared outside the block so that it outlives the loop, which may still log during
    // tear-down.
    CapturingLogger logger(NVX_LL_TRACE);
    {
        AcceptedChannel fixture(0, false, 16384);
        fixture.Send(100);
        fixture.loop.Run([&] { nvx_channel_trigger_read(fixture.socket_channel->channel); });
        // An empty round trip through the loop, so that work queued by the trigger can run before
        // the checks.
        fixture.loop.Run([] {});
        EXPECT_EQ("", fixture.collector.Data());
        // At least one and not exactly one, because building the channel triggers a read as well.
        EXPECT_LE(1u, logger.Count("Downstream window 0, max_to_read 0"));
        EXPECT_EQ(0u, logger.Count("total read on this tick"));
        // Taken as a base, so that only the increments below are counted.
        size_t before = logger.Count("increment read window message received, scheduling task");

        fixture.loop.Run([&] {
            // Both increments happen in one loop task: the first schedules the read and the second
            // finds it pending, so the count rises by one.
            nvx_channel_slot_increment_read_window(fixture.collector.slot, 1000);
            nvx_channel_slot_increment_read_window(fixture.collector.slot, 1000);
        });
        fixture.collector.WaitForBytes(100);
        fixture.loop.Run([] {});
        EXPECT_EQ(before + 1, logger.Count("increment read window message received, scheduling task"));
    }
}

/* One read pass over bytes already waiting in the socket, with the per-tick maximum the bootstrap passes (four
 * fragments) and with one fragment: the pass reads up to the smaller of that maximum and the window, in pool
 * messages of at most one fragment, and schedules one re-read only when it stopped at the maximum. */
TEST(SocketHandler, AFullTickSchedulesOneReReadAShortOrWindowBoundOneNone) {
    struct Case {
        size_t max_read;
        size_t sent;
        size_t window;
        size_t first_tick;
        size_t rereads;
    };
    // Stopping at the maximum schedules a re-read even if nothing is left, as with 16384 of 16384.
    // For 200000 bytes, three passes of 65536 take 196608 and each schedules one; the fourth takes
    // the last 3392 and does not. With a window of 20000 the first pass stops at the window, so no
    // re-read is scheduled and the rest follows as the collector reopens it.
    const Case cases[] = {
        {16384, 16384, 1u << 20, 16384, 1},
        {16384, 100, 1u << 20, 100, 0},
        {65536, 65536, 1u << 20, 65536, 1},
        {65536, 40000, 1u << 20, 40000, 0},
        {65536, 65536, 20000, 20000, 0},
        {65536, 200000, 1u << 20, 65536, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "max_read " << c.max_read << " sent " << c.sent << " window " << c.window);
        CapturingLogger logger(NVX_LL_TRACE);
        {
            /* A closed window until all the bytes wait in the socket, so that one pass sees them all. */
            AcceptedChannel fixture(0, true, c.max_read);
            fixture.Send(c.sent);
            int fd = fixture.socket_channel->socket->io_handle.data.fd;
            // Polls until the kernel reports every sent byte as readable; otherwise the first pass
            // could find only part of them and the expected sizes would not hold.
            for (int available = 0; available < static_cast<int>(c.sent);) {
                ASSERT_EQ(0, ioctl(fd, FIONREAD, &available));
                sched_yield();
            }
            fixture.loop.Run([&] { nvx_channel_slot_increment_read_window(fixture.collector.slot, c.window); });
            fixture.collector.WaitForBytes(c.sent);
            // Two more round trips give a late re-read time to run and be logged before the count.
            fixture.loop.Run([] {});
            fixture.loop.Run([] {});
            EXPECT_EQ(c.rereads, logger.Count("we've exceeded the max read on this tick. Scheduling a task to read"));
            EXPECT_EQ(std::string(c.sent, 'z'), fixture.collector.Data());
        }
        // Read after the fixture is gone, so the loop can add no more lines. Passes under the
        // closed window log no total, so the first amount belongs to the pass that the increment
        // started.
        std::vector<size_t> ticks = logger.Amounts("total read on this tick ");
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(c.first_tick, ticks.front());
        for (size_t tick : ticks) {
            EXPECT_LE(tick, c.max_read);
        }
        std::vector<size_t> reads = logger.Amounts(": read ", " from socket");
        // Rounds up to whole fragments: a first pass of 40000 bytes needs at least 3 reads, and
        // one of 20000 at least 2. It is a lower bound because later passes add reads of their
        // own.
        EXPECT_LE((c.first_tick + g_nvx_channel_max_fragment_size - 1) / g_nvx_channel_max_fragment_size, reads.size());
        for (size_t read : reads) {
            EXPECT_LE(read, g_nvx_channel_max_fragment_size);
        }
    }
}

}  // namespace

namespace {

TEST(SocketHandler, ShutdownWithTheSocketAlreadyClosedStillCompletes) {
    AcceptedChannel fixture(SIZE_MAX, true, 16384);
    // The close runs on the loop thread, which the socket belongs to, and leaves the channel with
    // a closed socket.
    fixture.loop.Run([&] { EXPECT_EQ(0, nvx_socket_close(fixture.socket_channel->socket)); });
    EXPECT_EQ(0, nvx_channel_shutdown(fixture.socket_channel->channel, NVX_IO_SOCKET_TIMEOUT));
    // The error given to the shutdown must come out unchanged. The fixture's destructor waits on
    // this same result again, so Wait must leave the value in place.
    EXPECT_EQ(NVX_IO_SOCKET_TIMEOUT, fixture.socket_channel->shutdown.Wait());
}

TEST(SocketHandler, WritesCutByAResetCompleteWithTheErrorAndShutTheChannelDown) {
    PythonPeer peer("stall", "127.0.0.1");
    Loop loop;
    nvx_socket socket{};
    ASSERT_EQ(0, ConnectToLoopback(loop, &socket, peer.port()));
    // Holds the test until the peer has sent a line; its content does not matter here.
    peer.ReadLine();

    Collector collector(SIZE_MAX);
    SocketChannel socket_channel(loop, &socket, collector);
    socket_channel.BuildAndWait();
    const std::string payload(8u << 20, 'w'); /* far more than the peer's buffers take */
    // Queued before the reset is requested, so that part of the payload is still unsent when the
    // connection breaks.
    loop.Run([&] { collector.Write(payload); });
    peer.Send("reset");
    EXPECT_EQ("reset", peer.ReadLine());
    EXPECT_EQ(0x041B, socket_channel.Finish(false));
    std::lock_guard<std::mutex> guard(collector.lock);
    // Each fragment's completion must run, written or not: 8 MiB in fragments of 16384 bytes gives
    // 512.
    EXPECT_EQ(payload.size() / g_nvx_channel_max_fragment_size, collector.write_errors.size());
    size_t failed = 0;
    for (int error : collector.write_errors) {
        // Fragments that the socket took before the reset may have completed with 0, so a mix of
        // results is allowed.
        EXPECT_TRUE(error == 0 || error == NVX_IO_SOCKET_CLOSED) << error;
        failed += error != 0;
    }
    // Without at least one failure, the reset would have come too late to cut any write.
    EXPECT_GT(failed, 0u);
}

}  // namespace
