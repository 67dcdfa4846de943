// Running out of memory anywhere in the client's I/O stack is an error it reports, never the end of the
// process or a hang: each operation is run with its Nth allocation failing, for N = 1, 2, ... until it
// needs no more, and every run either succeeds or reports an error, and gives back all it took.

#include "bootstrap_test_util.h"

#include "../../support/FailingAllocator.h"

#include <nvx/common/thread.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/tls_channel_handler.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace io_test;
using nvx_test::FailingAllocator;

namespace {

/* A guard against hangs only: every wait here normally ends in milliseconds. */
constexpr auto kHangBound = std::chrono::seconds(60);

struct Signal {
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
    int error = 0;
    static void Fire(void *user_data) { static_cast<Signal *>(user_data)->Set(0); }
    void Set(int e) {
        std::lock_guard<std::mutex> guard(lock);
        ++count;
        error = e;
        cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, kHangBound, [&] { return count > 0; });
    }
};

/*
 * Runs op with allocation N failing for N = 1, 2, ...; op returns whether it succeeded and has released
 * everything (and seen every shutdown callback) by the time it returns.
 */
void RunWithEveryAllocationFailing(const char *name, const std::function<bool(nvx_allocator *)> &op) {
    FailingAllocator failing;
    for (size_t n = 1; n < 5000; ++n) {
        failing.Arm(n, /*keepFailing=*/false);
        nvx_reset_error();
        bool ok = op(failing.get());
        size_t failures = failing.failures.load();
        failing.Disarm();
        /* A clean-up thread may still be ending: it is joined before the count is read. */
        nvx_thread_join_all_managed();
        ASSERT_EQ(failing.live.load(), 0) << name << ": leak with allocation " << n << " failing";
        if (failures == 0) {
            EXPECT_TRUE(ok) << name << " fails with memory to spare";
            return;
        }
    }
    ADD_FAILURE() << name << " never finished";
}

/* A group of one loop on `allocator` that fires `gone` when it has shut down; null on failure. */
nvx_event_loop_group *OneLoopGroup(nvx_allocator *allocator, Signal *gone) {
    nvx_shutdown_callback_options shutdown{Signal::Fire, gone};
    nvx_event_loop_group_options options{};
    options.loop_count = 1;
    options.shutdown_options = &shutdown;
    return nvx_event_loop_group_new(allocator, &options);
}

bool EventLoopGroup(nvx_allocator *allocator) {
    Signal gone;
    nvx_event_loop_group *group = OneLoopGroup(allocator, &gone);
    if (!group) {
        int error = nvx_last_error();
        EXPECT_TRUE(error == NVX_ERROR_OOM || error == NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE) << nvx_error_name(error);
        return false;
    }
    /* The loop runs tasks after a failure elsewhere. */
    Signal ran;
    ClosureTask task([&](nvx_task_status) { ran.Set(0); });
    nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_next_loop(group), &task.task);
    EXPECT_TRUE(ran.Wait());
    nvx_event_loop_group_release(group);
    EXPECT_TRUE(gone.Wait()) << "the group never finished shutting down";
    return true;
}

bool TlsContext(nvx_allocator *allocator) {
    nvx_tls_ctx_options options;
    nvx_tls_ctx_options_init_default_client(&options, allocator);
    nvx_tls_ctx_options_set_verify_peer(&options, false);
    nvx_tls_ctx *ctx = nvx_tls_client_ctx_new(allocator, &options);
    nvx_tls_ctx_options_clean_up(&options);
    if (!ctx) {
        return false;
    }
    nvx_tls_connection_options connection;
    nvx_tls_connection_options_init_from_ctx(&connection, ctx);
    nvx_byte_cursor name = nvx_byte_cursor_from_c_str("service.example");
    bool ok = nvx_tls_connection_options_set_server_name(&connection, allocator, &name) == NVX_OP_SUCCESS;
    nvx_tls_connection_options_clean_up(&connection);
    nvx_tls_ctx_release(ctx);
    return ok;
}

/*
 * A plain listener on 127.0.0.1 that accepts and closes, on a thread of its own: not one of the runtime's
 * threads, so that joining those between runs does not wait for it.
 */
struct Listener {
    int fd = -1;
    uint32_t port = 0;
    std::thread acceptor;

    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] {
            for (;;) {
                int client = accept(fd, nullptr, nullptr);
                if (client < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) {
                        continue;
                    }
                    return;
                }
                close(client);
            }
        });
    }
    ~Listener() {
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            if (acceptor.joinable()) {
                acceptor.join();
            }
            close(fd);
        }
    }
};

struct Connection {
    Signal setup;
    Signal shutdown;
    nvx_channel *channel = nullptr;
    static void OnSetup(nvx_client_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<Connection *>(user_data);
        self->channel = channel;
        self->setup.Set(error);
    }
    static void OnShutdown(nvx_client_bootstrap *, int error, nvx_channel *, void *user_data) {
        static_cast<Connection *>(user_data)->shutdown.Set(error);
    }
};

/* The client side of a connection, everything from the event loop up on the failing allocator. */
bool ClientConnectionTo(uint32_t port, nvx_allocator *allocator) {
    Signal group_gone;
    nvx_event_loop_group *group = OneLoopGroup(allocator, &group_gone);
    if (!group) {
        return false;
    }
    bool ok = false;
    Signal resolver_gone;
    nvx_shutdown_callback_options resolver_shutdown{Signal::Fire, &resolver_gone};
    nvx_host_resolver_default_options resolver_options{};
    resolver_options.max_entries = 4;
    resolver_options.el_group = group;
    resolver_options.shutdown_options = &resolver_shutdown;
    nvx_host_resolver *resolver = nvx_host_resolver_new_default(allocator, &resolver_options);
    if (resolver) {
        FakeDns dns;
        dns.addresses = {{"127.0.0.1", NVX_ADDRESS_RECORD_TYPE_A}};
        nvx_host_resolution_config config = dns.Config();
        Signal bootstrap_gone;
        nvx_client_bootstrap_options bootstrap_options{};
        bootstrap_options.event_loop_group = group;
        bootstrap_options.host_resolver = resolver;
        bootstrap_options.host_resolution_config = &config;
        bootstrap_options.on_shutdown_complete = Signal::Fire;
        bootstrap_options.user_data = &bootstrap_gone;
        nvx_client_bootstrap *bootstrap = nvx_client_bootstrap_new(allocator, &bootstrap_options);
        if (bootstrap) {
            Connection connection;
            nvx_socket_options socket_options = StreamOptions(NVX_SOCKET_IPV4);
            nvx_socket_channel_bootstrap_options options{};
            options.bootstrap = bootstrap;
            options.host_name = "peer.test";
            options.port = port;
            options.socket_options = &socket_options;
            options.setup_callback = Connection::OnSetup;
            options.shutdown_callback = Connection::OnShutdown;
            options.user_data = &connection;
            if (nvx_client_bootstrap_new_socket_channel(&options) == NVX_OP_SUCCESS) {
                /* Started: exactly one set-up report comes, with a channel or an error. */
                EXPECT_TRUE(connection.setup.Wait()) << "no set-up report";
                if (connection.setup.error == 0) {
                    ClosureTask close([&](nvx_task_status) { nvx_channel_shutdown(connection.channel, 0); });
                    nvx_event_loop_schedule_task_now(nvx_channel_get_event_loop(connection.channel), &close.task);
                    EXPECT_TRUE(connection.shutdown.Wait()) << "the channel never finished shutting down";
                    ok = true;
                }
            }
            nvx_client_bootstrap_release(bootstrap);
            EXPECT_TRUE(bootstrap_gone.Wait());
            EXPECT_LE(connection.setup.count, 1);
        }
        nvx_host_resolver_release(resolver);
        EXPECT_TRUE(resolver_gone.Wait());
    }
    nvx_event_loop_group_release(group);
    EXPECT_TRUE(group_gone.Wait());
    return ok;
}

TEST(OutOfMemory, EventLoopGroupStartsOrFailsCleanly) {
    RunWithEveryAllocationFailing("event-loop group", EventLoopGroup);
}

TEST(OutOfMemory, TlsContextSetUpFailsCleanly) {
    RunWithEveryAllocationFailing("TLS context", TlsContext);
}

TEST(OutOfMemory, ClientConnectionReportsEveryFailureOnceAndLeavesNothingBehind) {
    Listener listener;
    ASSERT_NE(listener.port, 0u);
    RunWithEveryAllocationFailing(
        "client connection", [&](nvx_allocator *allocator) { return ClientConnectionTo(listener.port, allocator); });
}

}  // namespace
