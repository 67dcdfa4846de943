#pragma once

#include "socket_test_util.h"

#include <nvx/common/string.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/host_resolver.h>

#include <string>
#include <utility>
#include <vector>

namespace io_test {

/* A python3 peer speaking the TLS double's stand-in protocol; args: answer ("OK <protocol>", "ALERT <status>",
 * "silent") and "push" (one record right behind the answer) or anything else. */
extern const char *kStandInPeer;

/* Injected lookups: each host name answers with fixed addresses, in order. */
struct FakeDns {
    std::vector<std::pair<std::string, nvx_address_record_type>> addresses;

    static int Lookup(nvx_allocator *allocator, const nvx_string *host, nvx_array_list *out, void *user_data) {
        auto *self = static_cast<FakeDns *>(user_data);
        for (const auto &entry : self->addresses) {
            nvx_host_address address{};
            address.allocator = allocator;
            address.host = nvx_string_new_from_string(allocator, host);
            address.address = nvx_string_new_from_c_str(allocator, entry.first.c_str());
            address.record_type = entry.second;
            nvx_array_list_push_back(out, &address);
        }
        return 0;
    }
    nvx_host_resolution_config Config() {
        nvx_host_resolution_config config = nvx_host_resolver_init_default_resolution_config();
        config.impl = Lookup;
        config.impl_data = this;
        return config;
    }
};

/*
 * An event-loop group, a resolver and a client bootstrap over them; all gone, threads ended, at scope end.
 * The loops read the time from clock (the platform's clock by default).
 */
class ClientNet {
  public:
    explicit ClientNet(FakeDns *dns, uint16_t loops = 1, nvx_io_clock_fn *clock = nullptr) {
        nvx_event_loop_group_options group_options{};
        group_options.loop_count = loops;
        group_options.shutdown_options = &group_shutdown_options_;
        group_options.clock_fn = clock;
        group_ = nvx_event_loop_group_new(nvx_default_allocator(), &group_options);
        nvx_host_resolver_default_options resolver_options{};
        resolver_options.max_entries = 4;
        resolver_options.el_group = group_;
        resolver_options.shutdown_options = &resolver_shutdown_options_;
        resolver_ = nvx_host_resolver_new_default(nvx_default_allocator(), &resolver_options);
        config_ = dns->Config();
        nvx_client_bootstrap_options options{};
        options.event_loop_group = group_;
        options.host_resolver = resolver_;
        options.host_resolution_config = &config_;
        options.on_shutdown_complete = [](void *l) { static_cast<Latch *>(l)->Set(); };
        options.user_data = &bootstrap_gone_;
        bootstrap_ = nvx_client_bootstrap_new(nvx_default_allocator(), &options);
    }
    ~ClientNet() {
        nvx_client_bootstrap_release(bootstrap_);
        bootstrap_gone_.Wait();
        nvx_host_resolver_release(resolver_);
        resolver_gone_.Wait();
        nvx_event_loop_group_release(group_);
        group_gone_.Wait();
    }
    nvx_client_bootstrap *bootstrap() const { return bootstrap_; }
    nvx_event_loop_group *group() const { return group_; }

  private:
    Latch group_gone_;
    nvx_shutdown_callback_options group_shutdown_options_{[](void *l) { static_cast<Latch *>(l)->Set(); }, &group_gone_};
    Latch resolver_gone_;
    nvx_shutdown_callback_options resolver_shutdown_options_{
        [](void *l) { static_cast<Latch *>(l)->Set(); }, &resolver_gone_};
    Latch bootstrap_gone_;
    nvx_event_loop_group *group_;
    nvx_host_resolver *resolver_;
    nvx_host_resolution_config config_;
    nvx_client_bootstrap *bootstrap_;
};

/*
 * One client connection request and what its callbacks reported. On set-up, a Collector joins the
 * channel's end (unless told otherwise), so the test can write and read application data.
 */
struct ClientConnection {
    std::mutex lock;
    std::condition_variable cv;
    int setup_calls = 0;
    int setup_error = -1;
    nvx_channel *channel = nullptr;
    int shutdown_calls = 0;
    int shutdown_error = -1;
    bool add_collector = true;
    Collector collector{SIZE_MAX};

    static void OnSetup(nvx_client_bootstrap *, int error, nvx_channel *channel, void *user_data) {
        auto *self = static_cast<ClientConnection *>(user_data);
        if (error == 0 && self->add_collector) {
            nvx_channel_slot *slot = nvx_channel_slot_new(channel);
            nvx_channel_slot_insert_end(channel, slot);
            nvx_channel_slot_set_handler(slot, &self->collector.handler);
            self->collector.slot = slot;
            nvx_channel_trigger_read(channel);
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->setup_calls++;
        self->setup_error = error;
        self->channel = channel;
        self->cv.notify_all();
    }
    static void OnShutdown(nvx_client_bootstrap *, int error, nvx_channel *, void *user_data) {
        auto *self = static_cast<ClientConnection *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->shutdown_calls++;
        self->shutdown_error = error;
        self->cv.notify_all();
    }
    int WaitSetup() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return setup_calls > 0; });
        return setup_error;
    }
    int WaitShutdown() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return shutdown_calls > 0; });
        return shutdown_error;
    }
    nvx_socket_channel_bootstrap_options Options(
        nvx_client_bootstrap *bootstrap,
        const char *host,
        uint32_t port,
        const nvx_socket_options *socket_options) {
        nvx_socket_channel_bootstrap_options options{};
        options.bootstrap = bootstrap;
        options.host_name = host;
        options.port = port;
        options.socket_options = socket_options;
        options.setup_callback = OnSetup;
        options.shutdown_callback = OnShutdown;
        options.user_data = this;
        return options;
    }
    /* Runs fn on the channel's loop thread and waits for it. */
    void OnLoop(const std::function<void()> &fn) {
        Latch done;
        ClosureTask task([&](nvx_task_status) {
            fn();
            done.Set();
        });
        nvx_channel *target = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            target = channel;
        }
        nvx_event_loop_schedule_task_now(nvx_channel_get_event_loop(target), &task.task);
        done.Wait();
    }
};

/* What one connection's callbacks reported, and the first line its peer printed. */
struct ConnectionOutcome {
    int setup_error = -1;
    int setup_calls = 0;
    int shutdown_calls = 0;
    int shutdown_error = -1;
    std::string peer_line;
    std::vector<int> write_errors;
};

/*
 * Waits for the set-up report; once set up, runs during, then shuts the channel down and waits for that.
 * The counters are taken by Record after the bootstrap's threads have ended.
 */
inline int FinishConnection(ClientConnection &connection, const std::function<void(ClientConnection &)> &during) {
    int error = connection.WaitSetup();
    if (error == 0) {
        if (during) {
            during(connection);
        }
        /* The channel is released once its shutdown has been reported: during may have waited for that. */
        bool shut_down = false;
        {
            std::lock_guard<std::mutex> guard(connection.lock);
            shut_down = connection.shutdown_calls > 0;
        }
        if (!shut_down) {
            connection.OnLoop([&] { nvx_channel_shutdown(connection.channel, 0); });
            connection.WaitShutdown();
        }
    }
    return error;
}

inline void Record(ClientConnection &connection, ConnectionOutcome *outcome) {
    outcome->setup_calls = connection.setup_calls;
    outcome->shutdown_calls = connection.shutdown_calls;
    outcome->shutdown_error = connection.shutdown_error;
    outcome->write_errors = connection.collector.write_errors;
}

}  // namespace io_test
