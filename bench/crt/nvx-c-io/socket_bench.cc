// Socket channel throughput and latency over 127.0.0.1, each against a blocking baseline measured
// in the same run:
//  - 1 GiB from a blocking sender into a socket channel with a counting sink, against a blocking
//    16 KiB recv loop (target: at least 0.8x the baseline's bytes per second; the 16 KiB-per-tick
//    run is the bootstraps' setting, the 256 KiB one shows what the per-tick bound costs);
//  - 64-byte echo round trips through the socket handler, against a blocking echo thread
//    (target: at least 0.6x the baseline's round trips per second).

#include <benchmark/benchmark.h>

#include <nvx/common/clock.h>
#include <nvx/io/channel.h>
#include <nvx/io/socket.h>
#include <nvx/io/socket_channel_handler.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Must stay a multiple of BulkSender's 64 KiB chunk: the sender stops only on whole chunks (16384
// of them here), and the receivers compare their totals with this exact number.
constexpr size_t kBulkBytes = size_t{1} << 30;
constexpr int kRoundTrips = 20000;
// Client and blocking echo server both wait for exactly this many bytes, so they have to share the
// constant.
constexpr size_t kEchoSize = 64;

// A one-shot latch: the flag stays set, so a Set that comes before Wait is not lost. Nothing
// resets it, so each use needs its own object.
struct Signal {
    std::mutex lock;
    std::condition_variable cv;
    bool set = false;
    void Set() {
        std::lock_guard<std::mutex> guard(lock);
        set = true;
        // Notifying under the lock keeps Wait from returning until the lock is released, so the
        // waiter cannot destroy this object while notify_all is still using it.
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return set; });
    }
};

// Returns a connected descriptor the caller has to close, or -1 when the connection fails.
int ConnectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back small writes such as the 64-byte echoes
    // and distort the round-trip time.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send may take only part of the data, so the loop moves on by what was accepted: if 40000 of
// 65536 bytes go out, 25536 remain. An error ends it without a report to the caller.
void SendAll(int fd, const uint8_t *bytes, size_t len) {
    while (len > 0) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which by default would end the process.
        ssize_t n = send(fd, bytes, len, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes += n;
        len -= static_cast<size_t>(n);
    }
}

// TCP keeps no message borders, so one echo may arrive in pieces; true means that exactly len
// bytes were read. A peer that closes early or an error gives false, with the buffer perhaps
// partly filled.
bool RecvAll(int fd, uint8_t *bytes, size_t len) {
    while (len > 0) {
        ssize_t n = recv(fd, bytes, len, 0);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void BulkSender(uint16_t port) {
    int fd = ConnectLoopback(port);
    std::vector<uint8_t> chunk(1 << 16, 0x5a);
    for (size_t sent = 0; sent < kBulkBytes; sent += chunk.size()) {
        SendAll(fd, chunk.data(), chunk.size());
    }
    // The close is the end mark of the transfer: the receivers read until the stream ends, not up
    // to a known length.
    close(fd);
}

// Keeps one message in flight at a time, each send waiting for the previous answer, so the rate
// measures latency rather than throughput. Closing the socket afterwards is what ends the server
// side.
void EchoClient(uint16_t port) {
    int fd = ConnectLoopback(port);
    uint8_t buffer[kEchoSize] = {1};
    for (int i = 0; i < kRoundTrips; ++i) {
        SendAll(fd, buffer, kEchoSize);
        if (!RecvAll(fd, buffer, kEchoSize)) {
            break;
        }
    }
    close(fd);
}

/* A plain listener on an ephemeral loopback port. */
int ListenLoopback(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname then reads back
    // which.
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t len = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &len);
    *port = ntohs(address.sin_port);
    // Once this returns, the kernel can complete connections by itself, so a client thread may
    // connect before the benchmark reaches accept.
    listen(fd, 4);
    return fd;
}

/* ---- the socket channel side ---- */

struct Sink {
    // Part of the Sink itself, with impl pointing back to it. The channel therefore must not free
    // it, which is why the destroy entry of the vtable is empty.
    nvx_channel_handler handler{};
    nvx_channel_slot *slot = nullptr;
    bool echo = false;
    // Plain, not atomic: the benchmark thread reads it only after Signal::Wait, whose mutex orders
    // that read after the updates.
    size_t received = 0;
    static nvx_channel_handler_vtable vtable;
};

// The entries are matched to the struct's members by position, so their order must not change.
nvx_channel_handler_vtable Sink::vtable = {
    [](nvx_channel_handler *h, nvx_channel_slot *slot, nvx_io_message *message) {
        auto *self = static_cast<Sink *>(h->impl);
        self->received += message->message_data.len;
        if (self->echo) {
            /* The same message goes back down: its bytes are what the peer sent. */
            message->on_completion = nullptr;
            // A successful send hands the message on, so it must not be released here; after a
            // failed one it is still ours and falls through to the release below.
            if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE) == 0) {
                return 0;
            }
        }
        // No read window is handed back after a message, because the initial window given below is
        // SIZE_MAX and the transfer does not use it up.
        nvx_mem_release(message->allocator, message);
        return 0;
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_io_message *message) {
        return nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, size_t size) {
        return nvx_channel_slot_increment_read_window(slot, size);
    },
    [](nvx_channel_handler *, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool immediately) {
        // The sink holds no data to flush, so it reports its shutdown as complete at once, in
        // either direction.
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
    },
    [](nvx_channel_handler *) { return SIZE_MAX; },
    [](nvx_channel_handler *) { return size_t{0}; },
    [](nvx_channel_handler *) {},
    nullptr,
    nullptr,
    nullptr,
};

/* Accepts one connection on a loop and runs it through socket handler and sink until it ends. */
struct ChannelServer {
    nvx_event_loop *loop = nullptr;
    nvx_socket listener{};
    // Set on accept; the shutdown callback cleans it up and releases it, not the destructor.
    nvx_socket *accepted = nullptr;
    nvx_channel *channel = nullptr;
    Sink sink;
    Signal done;

    size_t max_read_size;

    explicit ChannelServer(bool echo, size_t max_read = g_nvx_channel_max_fragment_size) : max_read_size(max_read) {
        sink.echo = echo;
        sink.handler.vtable = &Sink::vtable;
        sink.handler.alloc = nvx_default_allocator();
        sink.handler.impl = &sink;
        loop = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
        // The loop has to run before accepting starts, since the accept and the channel's
        // callbacks depend on it.
        nvx_event_loop_run(loop);
        nvx_socket_options options{};
        options.type = NVX_SOCKET_STREAM;
        options.domain = NVX_SOCKET_IPV4;
        options.nodelay_setting = 1;
        nvx_socket_init(&listener, nvx_default_allocator(), &options);
        nvx_socket_endpoint endpoint{};
        // Only the address is filled in; the port stays zero, so a free one is chosen at bind and
        // Port() asks for it.
        snprintf(endpoint.address, sizeof(endpoint.address), "127.0.0.1");
        nvx_socket_bind_options bind_options{};
        bind_options.local_endpoint = &endpoint;
        nvx_socket_bind(&listener, &bind_options);
        nvx_socket_listen(&listener, 4);
        nvx_socket_listener_options listen_options{};
        listen_options.on_accept_result = [](nvx_socket *, int error, nvx_socket *incoming, void *user_data) {
            if (error == 0) {
                static_cast<ChannelServer *>(user_data)->OnAccepted(incoming);
            }
        };
        // The callbacks keep this raw pointer, so the server must stay at one address until the
        // listener is closed and the channel has shut down.
        listen_options.on_accept_result_user_data = this;
        nvx_socket_start_accept(&listener, loop, listen_options);
    }
    uint16_t Port() {
        nvx_socket_endpoint bound{};
        nvx_socket_get_bound_address(&listener, &bound);
        return static_cast<uint16_t>(bound.port);
    }
    void OnAccepted(nvx_socket *incoming) {
        // Stored before the channel is created, because the set-up callback takes the socket from
        // this member.
        accepted = incoming;
        nvx_socket_assign_to_event_loop(incoming, loop);
        nvx_channel_options options{};
        options.event_loop = loop;
        options.on_setup_completed = [](nvx_channel *channel, int, void *user_data) {
            auto *self = static_cast<ChannelServer *>(user_data);
            // The first slot gets the socket handler and the second, behind it, the sink: received
            // data runs from first to last, and an echo goes back the other way.
            nvx_channel_slot *first = nvx_channel_slot_new(channel);
            nvx_channel_handler *handler =
                nvx_socket_handler_new(nvx_default_allocator(), self->accepted, first, self->max_read_size);
            nvx_channel_slot_set_handler(first, handler);
            nvx_channel_slot *last = nvx_channel_slot_new(channel);
            nvx_channel_slot_insert_end(channel, last);
            nvx_channel_slot_set_handler(last, &self->sink.handler);
            self->sink.slot = last;
            // Comes last, when both slots have their handlers, so that the first bytes read
            // already have a sink to reach.
            nvx_channel_trigger_read(channel);
        };
        options.on_shutdown_completed = [](nvx_channel *channel, int, void *user_data) {
            auto *self = static_cast<ChannelServer *>(user_data);
            // The channel goes first, as its socket handler was built on this socket; then the
            // socket is cleaned up and its memory released.
            nvx_channel_destroy(channel);
            nvx_socket_clean_up(self->accepted);
            nvx_mem_release(nvx_default_allocator(), self->accepted);
            // Must stay the last step: once it is set, the waiting benchmark thread may destroy
            // this server.
            self->done.Set();
        };
        options.setup_user_data = this;
        options.shutdown_user_data = this;
        // The callbacks use the channel passed to them rather than this member, so they do not
        // depend on this assignment having happened.
        channel = nvx_channel_new(nvx_default_allocator(), &options);
    }
    ~ChannelServer() {
        // The listener is closed while its loop still exists, and the loop is destroyed last.
        // Callers wait for done first, so the accepted connection is already gone.
        nvx_socket_close(&listener);
        nvx_socket_clean_up(&listener);
        nvx_event_loop_destroy(loop);
    }
};

/* range(0): bytes read per loop tick; the bootstraps pass the 16 KiB fragment size. */
void BM_SocketChannelReceive1GiB(benchmark::State &state) {
    nvx_io_library_init(nvx_default_allocator());
    for (auto _ : state) {
        // Set-up, connection and teardown fall inside the timed region, as they do in the blocking
        // baseline.
        ChannelServer server(false, static_cast<size_t>(state.range(0)));
        std::thread sender(BulkSender, server.Port());
        server.done.Wait();
        sender.join();
        // The stream ends in the same way after a failure as after a full transfer, so only the
        // count tells them apart.
        if (server.sink.received != kBulkBytes) {
            state.SkipWithError("short receive");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
}

void BM_BlockingRecvLoop1GiB(benchmark::State &state) {
    for (auto _ : state) {
        uint16_t port = 0;
        int listener = ListenLoopback(&port);
        std::thread sender(BulkSender, port);
        int fd = accept(listener, nullptr, nullptr);
        // The same 16 KiB as the smaller read size given to the channel benchmark.
        std::vector<uint8_t> buffer(16384);
        size_t received = 0;
        for (;;) {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            // Zero means that the sender has closed, a negative value an error; both end the loop
            // and the total below decides.
            if (n <= 0) {
                break;
            }
            received += static_cast<size_t>(n);
        }
        close(fd);
        close(listener);
        sender.join();
        if (received != kBulkBytes) {
            state.SkipWithError("short receive");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkBytes));
}

void BM_SocketHandlerEcho64(benchmark::State &state) {
    nvx_io_library_init(nvx_default_allocator());
    for (auto _ : state) {
        ChannelServer server(true);
        std::thread client(EchoClient, server.Port());
        client.join();
        // The client's close starts the channel's shutdown; waiting for its end keeps the server
        // from being destroyed under a live channel.
        server.done.Wait();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoundTrips);
}

void BM_BlockingEchoThread64(benchmark::State &state) {
    for (auto _ : state) {
        uint16_t port = 0;
        int listener = ListenLoopback(&port);
        std::thread client(EchoClient, port);
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        uint8_t buffer[kEchoSize];
        // Ends when the client closes after its last round trip.
        while (RecvAll(fd, buffer, kEchoSize)) {
            SendAll(fd, buffer, kEchoSize);
        }
        close(fd);
        close(listener);
        client.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRoundTrips);
}

// The arguments are 16 KiB and 256 KiB per tick. Real time is used because much of the work runs
// on other threads, which the benchmark thread's CPU time would not include; one iteration already
// moves the full 1 GiB.
BENCHMARK(BM_SocketChannelReceive1GiB)->Arg(16384)->Arg(262144)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingRecvLoop1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketHandlerEcho64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingEchoThread64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
