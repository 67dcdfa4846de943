/* The connection manager over a fake system table: connects, connection events and the clock are driven by the
 * test, so every pool decision is observed in order. */

#include "connection_test_util.h"
#include "http_test_util.h"

#include <nvx/common/clock.h>
#include <nvx/common/error.h>
#include <nvx/http/private/connection_manager_impl.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace {

using http_test::CapturingLogger;

/* Connections are opaque to the manager: any distinct addresses do. */
struct FakeConnection {
    // While this stays true a returned connection can be pooled. Tests clear it before the return,
    // so that the manager releases the connection instead of keeping it.
    bool new_requests_allowed = true;
    // Reported through FakeGetVersion. With HTTP/2 the manager holds a new connection back until
    // its initial settings are reported, while HTTP/1.1 is vended straight from the setup
    // callback.
    nvx_http_version version = NVX_HTTP_VERSION_1_1;
};

// What the manager passed to one connect. The copy of the options is shallow, so its pointers
// still lead to memory owned elsewhere; the interface name gets its own string so that it can be
// compared long after the connect returned.
struct ConnectCall {
    nvx_http_client_connection_options options;
    std::string interface_name;
};

// State behind the fake table. Tests write fail_connect, now_ns and clock_fails to steer the
// manager, and read connects and released to see what it decided. A position in connects is also
// the index that Setup and Shutdown take.
struct FakeSystem {
    std::vector<ConnectCall> connects;
    /* Error code for the n-th connect (0-based) failing at once. */
    std::map<size_t, int> fail_connect;
    // In order of release. An entry here means only that the manager gave the connection up; its
    // shutdown is a separate event which the test delivers later.
    std::vector<nvx_http_connection *> released;
    // Time stands still until a test assigns a new value, so deadlines can be hit to the exact
    // millisecond.
    uint64_t now_ns = 0;
    bool clock_fails = false;
};

// The table holds plain function pointers without a user data argument, so the fakes reach their
// state through this global. SetUp points it at the fixture's fake_ and TearDown clears it.
FakeSystem *g_fake = nullptr;

// Only the pointer type changes. The address stays that of the fake, which is why tests can
// compare what the manager hands back with AsConnection of their own local object.
nvx_http_connection *AsConnection(FakeConnection *fake) {
    return reinterpret_cast<nvx_http_connection *>(fake);
}
// The table passes const connections to its query functions, hence the const_cast; the fakes only
// read through the result.
FakeConnection *AsFake(const nvx_http_connection *connection) {
    return reinterpret_cast<FakeConnection *>(const_cast<nvx_http_connection *>(connection));
}

// Success leaves the connect in flight: no callback fires until the test calls Setup with its
// index. A connect that fails at once gets no setup callback at all, and the manager learns the
// reason from the raised error.
int FakeConnect(const nvx_http_client_connection_options *options) {
    size_t index = g_fake->connects.size();
    // Recorded before the failure lookup, so a failing connect uses up an index too. With
    // fail_connect[1] set, the second connect fails and the next one is found at index 2.
    g_fake->connects.push_back({*options, options->socket_options->network_interface_name});
    auto failure = g_fake->fail_connect.find(index);
    if (failure != g_fake->fail_connect.end()) {
        return nvx_raise_error(failure->second);
    }
    return 0;
}
// Closing has no effect of its own, since the end of a connection is reported by the test through
// Shutdown.
void FakeClose(nvx_http_connection *) {}
// Records the pointer without freeing it or reporting a shutdown. That gap lets tests check that
// the manager's completion callback waits for the shutdown and not just for the release.
void FakeRelease(nvx_http_connection *connection) {
    g_fake->released.push_back(connection);
}
bool FakeNewRequestsAllowed(const nvx_http_connection *connection) {
    return AsFake(connection)->new_requests_allowed;
}
// On failure the output is left unwritten and the error is raised, so a caller has to check the
// result before it uses the time.
int FakeClockNow(uint64_t *out) {
    if (g_fake->clock_fails) {
        return nvx_raise_error(NVX_ERROR_CLOCK_FAILURE);
    }
    *out = g_fake->now_ns;
    return 0;
}
// Answers true without looking at its argument, which fits FakeGetChannel handing out null: no
// fake reads through the channel.
bool FakeIsOnChannelThread(nvx_channel *) {
    return true;
}
nvx_channel *FakeGetChannel(nvx_http_connection *) {
    return nullptr;
}
nvx_http_version FakeGetVersion(const nvx_http_connection *connection) {
    return AsFake(connection)->version;
}

// The entries are matched by position, so their order has to follow the fields of the table type.
// FakeClose and FakeRelease have the same signature, and swapping them would still compile.
const nvx_http_connection_manager_system_vtable kFakeTable = {
    FakeConnect, FakeClose, FakeRelease, FakeNewRequestsAllowed, FakeClockNow, FakeIsOnChannelThread, FakeGetChannel,
    FakeGetVersion};

// Result of one acquisition. The count exposes a callback that runs twice, and error starts at -1
// so that an acquisition still waiting can't be mistaken for a success, which reports 0.
struct Acquisition {
    int calls = 0;
    int error = -1;
    nvx_http_connection *connection = nullptr;
};

// Writes without a lock, as these tests cause the callbacks themselves by calling Setup, a release
// or a cull on their own thread. The pool test with real threads uses OnThreadAcquired instead.
void OnAcquired(nvx_http_connection *connection, int error, void *user_data) {
    auto *acquisition = static_cast<Acquisition *>(user_data);
    acquisition->calls++;
    acquisition->error = error;
    acquisition->connection = connection;
}

// Fixture for one manager on the fake table. A test adjusts options_, calls Make, acquires,
// answers the recorded connects with Setup and returns what was vended. It then releases the
// manager and calls Shutdown for the connections that were set up, after which shutdown_calls_
// shows whether the manager has finished.
class ConnectionManagerTest : public ::testing::Test {
  protected:
    // Fills the options but creates no manager, so each test can still change limits before it
    // calls Make. The options point at socket_options_ and shutdown_calls_, which live as long as
    // the fixture.
    void SetUp() override {
        g_fake = &fake_;
        socket_options_.type = NVX_SOCKET_STREAM;
        socket_options_.domain = NVX_SOCKET_IPV4;
        options_.socket_options = &socket_options_;
        options_.host = nvx_byte_cursor_from_c_str("example.test");
        options_.port = 80;
        options_.max_connections = 2;
        // The callback is a plain function pointer, so the lambda can't capture; the counter
        // arrives through shutdown_user_data.
        options_.on_shutdown_complete = [](void *user_data) { ++*static_cast<int *>(user_data); };
        options_.shutdown_user_data = &shutdown_calls_;
    }
    // A table call after this point would find a null g_fake, so a test has to bring its manager
    // to completion before it ends.
    void TearDown() override { g_fake = nullptr; }

    // Returns null if the options are refused. Otherwise the caller holds one reference and gives
    // it back with nvx_http_connection_manager_release.
    nvx_http_connection_manager *Make() {
        nvx_http_connection_manager *manager = nvx_http_connection_manager_new(nvx_default_allocator(), &options_);
        if (manager) {
            // The table is swapped before the first acquisition, since that is what starts
            // connects; a later swap would let a real one through.
            nvx_http_connection_manager_set_system_vtable(manager, &kFakeTable);
        }
        return manager;
    }

    /* Answers the n-th connect with a connection (or an error without one). */
    void Setup(size_t connect_index, FakeConnection *connection, int error = 0) {
        // An index that was never recorded makes at() throw instead of reading past the end. The
        // reference is used only to build the call's arguments: the callback may start another
        // connect, which can grow the vector and leave the reference dangling.
        const auto &options = fake_.connects.at(connect_index).options;
        options.on_setup(connection ? AsConnection(connection) : nullptr, error, options.user_data);
    }
    // Reports the end of a connection with error 0. The manager counts on one such report for each
    // connection that was set up, and finishes only after the last of them.
    void Shutdown(size_t connect_index, FakeConnection *connection) {
        const auto &options = fake_.connects.at(connect_index).options;
        options.on_shutdown(AsConnection(connection), 0, options.user_data);
    }
    nvx_http_manager_metrics Metrics(nvx_http_connection_manager *manager) {
        nvx_http_manager_metrics metrics{};
        nvx_http_connection_manager_fetch_metrics(manager, &metrics);
        return metrics;
    }

    FakeSystem fake_;
    nvx_socket_options socket_options_{};
    nvx_http_connection_manager_options options_{};
    int shutdown_calls_ = 0;
};

TEST_F(ConnectionManagerTest, InvalidOptionsAreRefusedWithTheirMessage) {
    struct Case {
        const char *message;
        // Gets the case's own copies of both structures, so it may change them freely.
        std::function<void(nvx_http_connection_manager_options *, nvx_socket_options *)> tweak;
    };
    nvx_byte_cursor names[] = {nvx_byte_cursor_from_c_str("en0")};
    nvx_tls_connection_options tls{};
    const Case cases[] = {
        {"Invalid options - socket_options is null", [](auto *o, auto *) { o->socket_options = nullptr; }},
        {"Invalid options - max_connections cannot be 0", [](auto *o, auto *) { o->max_connections = 0; }},
        {"Invalid options - HTTP/2 prior knowledge cannot be set when TLS is used",
         [&](auto *o, auto *) {
             o->tls_options = &tls;
             o->prior_knowledge_http2 = true;
         }},
        {"Invalid options - socket_options.network_interface_name and network_interface_names_array cannot be both "
         "set.",
         [&](auto *o, auto *s) {
             snprintf(s->network_interface_name, sizeof(s->network_interface_name), "eth0");
             o->network_interface_names_array = names;
             o->network_interface_names_count = 1;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Fresh copies keep one case's change out of the next. The socket options pointer is
        // redirected as well, because the copied structure would otherwise still lead to the
        // fixture's socket_options_.
        nvx_http_connection_manager_options options = options_;
        nvx_socket_options socket_options = socket_options_;
        options.socket_options = &socket_options;
        c.tweak(&options, &socket_options);
        // Created inside the loop so that a message logged by an earlier case can't satisfy this
        // one.
        CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(nullptr, nvx_http_connection_manager_new(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
        EXPECT_TRUE(log.Contains(c.message));
    }
    // Null options leave nothing to tweak, so this case can't be part of the table above.
    CapturingLogger log(NVX_LL_ERROR);
    EXPECT_EQ(nullptr, nvx_http_connection_manager_new(nvx_default_allocator(), nullptr));
    EXPECT_TRUE(log.Contains("Invalid options - options is null"));
    // A refused construction reports its error by the null result alone; the shutdown callback
    // belongs to managers that came into being.
    EXPECT_EQ(0, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, ThirdAcquisitionWaitsForTheFirstReturnedConnection) {
    nvx_http_connection_manager *manager = Make();
    ASSERT_NE(nullptr, manager);
    Acquisition a[3];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    // With a limit of 2, the third acquisition only joins the queue and starts no connect.
    ASSERT_EQ(2u, fake_.connects.size());
    // The manager passes itself as user data, which is how Setup and Shutdown get back to it.
    EXPECT_EQ(manager, fake_.connects[0].options.user_data);
    EXPECT_EQ("example.test", http_test::Str(fake_.connects[0].options.host_name));

    FakeConnection c1, c2;
    Setup(0, &c1);
    Setup(1, &c2);
    EXPECT_EQ(AsConnection(&c1), a[0].connection);
    EXPECT_EQ(AsConnection(&c2), a[1].connection);
    EXPECT_EQ(0, a[2].calls);
    EXPECT_EQ(2u, fake_.connects.size()) << "the limit holds while both are vended";

    // The returned connection goes straight to the waiting a[2], inside this call, and needs no
    // new connect.
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c2)));
    EXPECT_EQ(1, a[2].calls);
    EXPECT_EQ(0, a[2].error);
    EXPECT_EQ(AsConnection(&c2), a[2].connection);

    /* Pooled connections go back most recent first. */
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c1)));
    // c1 went back first and c2 second, so the next acquisition must get c2.
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c2)));
    Acquisition again;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &again);
    EXPECT_EQ(AsConnection(&c2), again.connection);
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c2)));
    EXPECT_EQ(2u, Metrics(manager).idle_connection_count);

    // Dropping the last reference releases both idle connections at once, but completion still
    // waits for the two shutdowns below.
    nvx_http_connection_manager_release(manager);
    EXPECT_EQ(2u, fake_.released.size());
    EXPECT_EQ(0, shutdown_calls_);
    Shutdown(0, &c1);
    EXPECT_EQ(0, shutdown_calls_);
    Shutdown(1, &c2);
    EXPECT_EQ(1, shutdown_calls_);
    // Teardown must not call back an acquisition that was already answered.
    for (const auto &acquisition : a) {
        EXPECT_EQ(1, acquisition.calls);
    }
}

// One connection slot and a queue bound of 1 accept two acquisitions: one is covered by the
// connect in flight and one waits beyond it. The third is refused inside the acquire call itself.
TEST_F(ConnectionManagerTest, BoundedQueueFailsTheThirdAcquisitionAtOnce) {
    options_.max_connections = 1;
    options_.max_pending_acquisitions = 1;
    nvx_http_connection_manager *manager = Make();
    Acquisition a[3];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    EXPECT_EQ(0, a[0].calls);
    EXPECT_EQ(0, a[1].calls);
    EXPECT_EQ(1, a[2].calls);
    // The literal pins the numeric value and the next line ties it to the name, so renumbering the
    // error codes shows up here.
    EXPECT_EQ(2094, a[2].error);
    EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED, a[2].error);
    EXPECT_EQ(1u, fake_.connects.size());

    FakeConnection c;
    Setup(0, &c);
    EXPECT_EQ(AsConnection(&c), a[0].connection);
    // The refused acquisition left no trace in the queue: the connection passes from a[0] to a[1].
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c)));
    EXPECT_EQ(AsConnection(&c), a[1].connection);
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c)));
    nvx_http_connection_manager_release(manager);
    Shutdown(0, &c);
    EXPECT_EQ(1, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, ImmediateConnectFailureWithOneSlotStartsAFreshConnect) {
    options_.max_connections = 1;
    nvx_http_connection_manager *manager = Make();
    Acquisition first;
    // Uses connect index 0 and takes the only slot, so later acquisitions can do nothing but
    // queue.
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &first);
    FakeConnection used;
    Setup(0, &used);
    ASSERT_EQ(AsConnection(&used), first.connection);

    /* Three queue behind the vended connection; returning it closed frees the slot for one connect. */
    Acquisition a[3];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    ASSERT_EQ(1u, fake_.connects.size());
    fake_.fail_connect[1] = NVX_IO_SOCKET_NO_ROUTE_TO_HOST;
    // Must be cleared before the return, since that is when the manager asks whether the
    // connection can still be used.
    used.new_requests_allowed = false;
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&used)));
    // The release starts connect 1, which fails inside the call. Its error goes to the oldest
    // waiter a[0], and as the slot is free again connect 2 starts for a[1] and a[2]. All of this
    // happens before the release returns.
    EXPECT_EQ(1, a[0].calls);
    EXPECT_EQ(NVX_IO_SOCKET_NO_ROUTE_TO_HOST, a[0].error);
    EXPECT_EQ(0, a[1].calls);
    EXPECT_EQ(0, a[2].calls);
    ASSERT_EQ(3u, fake_.connects.size()) << "a fresh connect serves the two left";

    FakeConnection next;
    Setup(2, &next);
    EXPECT_EQ(AsConnection(&next), a[1].connection);
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&next)));
    EXPECT_EQ(AsConnection(&next), a[2].connection);
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&next)));
    nvx_http_connection_manager_release(manager);
    // There is no shutdown for index 1, because a connect that failed at once never produced a
    // connection. The shutdown of used comes only now, so its slot was free for new connects
    // before that report.
    Shutdown(0, &used);
    Shutdown(2, &next);
    EXPECT_EQ(1, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, ThreeQueuedAcquisitionsOneConnectFailingAtOnce) {
    options_.max_connections = 3;
    // Indices start at 0, so this is the connect started by the third acquisition.
    fake_.fail_connect[2] = NVX_IO_SOCKET_NO_ROUTE_TO_HOST;
    nvx_http_connection_manager *manager = Make();
    Acquisition a[3];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    ASSERT_EQ(3u, fake_.connects.size());
    /* The third connect failed at once: the oldest waiting acquisition gets its error, the others wait. */
    EXPECT_EQ(NVX_IO_SOCKET_NO_ROUTE_TO_HOST, a[0].error);
    EXPECT_EQ(0, a[1].calls);
    EXPECT_EQ(0, a[2].calls);
    FakeConnection c0, c1;
    // Connects aren't tied to the acquisitions that started them. a[0] is already gone with the
    // error of connect 2, so connect 0 serves a[1] and connect 1 serves a[2].
    Setup(0, &c0);
    Setup(1, &c1);
    EXPECT_EQ(AsConnection(&c0), a[1].connection);
    EXPECT_EQ(AsConnection(&c1), a[2].connection);
    nvx_http_connection_manager_release_connection(manager, AsConnection(&c0));
    nvx_http_connection_manager_release_connection(manager, AsConnection(&c1));
    nvx_http_connection_manager_release(manager);
    Shutdown(0, &c0);
    Shutdown(1, &c1);
    EXPECT_EQ(1, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, ReturnedConnectionsThatRefuseRequestsOrMissTheClockAreReleased) {
    nvx_http_connection_manager *manager = Make();
    Acquisition a, b;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &a);
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &b);
    FakeConnection closing, unlucky;
    Setup(0, &closing);
    Setup(1, &unlucky);
    closing.new_requests_allowed = false;
    // The connection is given up instead of pooled, yet the return itself succeeds: the caller did
    // nothing wrong.
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&closing)));
    ASSERT_EQ(1u, fake_.released.size());
    EXPECT_EQ(AsConnection(&closing), fake_.released[0]);
    // Without a time the manager can't note since when the connection is idle, so it releases this
    // one too, although it would still accept requests.
    fake_.clock_fails = true;
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&unlucky)));
    ASSERT_EQ(2u, fake_.released.size());
    EXPECT_EQ(0u, Metrics(manager).idle_connection_count);

    /* Nothing is vended any more: a further return is refused and changes nothing. */
    EXPECT_EQ(-1, nvx_http_connection_manager_release_connection(manager, AsConnection(&unlucky)));
    // Read directly after the failing call, before another call can replace the last error.
    EXPECT_EQ(2069, nvx_last_error());
    EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW, nvx_last_error());
    EXPECT_EQ(2u, fake_.released.size());

    nvx_http_connection_manager_release(manager);
    Shutdown(0, &closing);
    Shutdown(1, &unlucky);
    EXPECT_EQ(1, shutdown_calls_);
}

// Names are taken in turn and wrap around: with two names, connects 0 and 2 use en0 while 1 and 3
// use en1.
TEST_F(ConnectionManagerTest, InterfaceNamesAlternate) {
    nvx_byte_cursor names[] = {nvx_byte_cursor_from_c_str("en0"), nvx_byte_cursor_from_c_str("en1")};
    options_.network_interface_names_array = names;
    options_.network_interface_names_count = 2;
    // Four slots for four acquisitions, so each one starts its own connect and the order of names
    // can be read from the connects.
    options_.max_connections = 4;
    nvx_http_connection_manager *manager = Make();
    Acquisition a[4];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    ASSERT_EQ(4u, fake_.connects.size());
    EXPECT_EQ("en0", fake_.connects[0].interface_name);
    EXPECT_EQ("en1", fake_.connects[1].interface_name);
    EXPECT_EQ("en0", fake_.connects[2].interface_name);
    EXPECT_EQ("en1", fake_.connects[3].interface_name);
    for (size_t i = 0; i < 4; ++i) {
        // Setup without a connection is a connect that failed late. It answers one waiter with the
        // error and leaves no shutdown to wait for.
        Setup(i, nullptr, NVX_IO_SOCKET_TIMEOUT);
    }
    for (const auto &acquisition : a) {
        EXPECT_EQ(NVX_IO_SOCKET_TIMEOUT, acquisition.error);
    }
    nvx_http_connection_manager_release(manager);
    // No connection ever existed, so the release completes the manager right away.
    EXPECT_EQ(1, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, ConnectsCarryOnlyValidMonitoringOptions) {
    struct Case {
        nvx_http_connection_monitoring_options monitoring;
        bool passed;
    };
    // The first case has a minimum throughput of 0, which makes the options invalid: the connect
    // must then carry a null pointer rather than the bad values.
    for (const Case &c : {Case{{0, 5, nullptr, nullptr}, false}, Case{{1000, 2, nullptr, nullptr}, true}}) {
        // Assigned in place, so g_fake keeps pointing at the same object while connect indices
        // start again from 0.
        fake_ = FakeSystem{};
        options_.monitoring_options = &c.monitoring;
        nvx_http_connection_manager *manager = Make();
        Acquisition a;
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &a);
        ASSERT_EQ(1u, fake_.connects.size());
        // Looked at while the manager is still alive, as the pointer isn't ours and may lead into
        // the manager's memory.
        const nvx_http_connection_monitoring_options *passed = fake_.connects[0].options.monitoring_options;
        EXPECT_EQ(c.passed, passed != nullptr);
        if (passed) {
            EXPECT_EQ(1000u, passed->minimum_throughput_bytes_per_second);
        }
        Setup(0, nullptr, NVX_IO_SOCKET_TIMEOUT);
        nvx_http_connection_manager_release(manager);
    }
    // One completion for each of the two rounds.
    EXPECT_EQ(2, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, Http2IsVendedOnlyAfterItsInitialSettings) {
    nvx_http_connection_manager *manager = Make();
    Acquisition a, b;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &a);
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &b);
    FakeConnection good, bad;
    good.version = bad.version = NVX_HTTP_VERSION_2;
    // The setup succeeds, but for HTTP/2 it only moves the connection on to waiting for its
    // settings, so neither callback has run yet.
    Setup(0, &good);
    Setup(1, &bad);
    EXPECT_EQ(0, a.calls);
    EXPECT_EQ(0, b.calls);
    EXPECT_EQ(2u, fake_.connects.size()) << "connections waiting for settings count against the limit";

    // bad came from the second connect, yet its error goes to a, since failures too are handed out
    // in queue order. That leaves one waiter, b, for the one connection still pending.
    nvx_http_connection_manager_on_h2_initial_settings_completed(AsConnection(&bad), NVX_ERROR_HTTP_GOAWAY_RECEIVED, manager);
    EXPECT_EQ(NVX_ERROR_HTTP_GOAWAY_RECEIVED, a.error) << "the oldest acquisition takes the failure";
    ASSERT_EQ(1u, fake_.released.size());
    EXPECT_EQ(AsConnection(&bad), fake_.released[0]);
    EXPECT_EQ(0, b.calls);
    nvx_http_connection_manager_on_h2_initial_settings_completed(AsConnection(&good), 0, manager);
    EXPECT_EQ(AsConnection(&good), b.connection);

    /* GOAWAY on an idle connection releases it at once; the shutdown still follows. */
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&good)));
    EXPECT_EQ(1u, Metrics(manager).idle_connection_count);
    nvx_http_connection_manager_on_h2_goaway_received(AsConnection(&good), 1, 0, nvx_byte_cursor_from_c_str("bye"), manager);
    EXPECT_EQ(0u, Metrics(manager).idle_connection_count);
    ASSERT_EQ(2u, fake_.released.size());
    EXPECT_EQ(AsConnection(&good), fake_.released[1]);

    // Both connections were released earlier, but the manager still waits for their shutdowns
    // before it completes.
    nvx_http_connection_manager_release(manager);
    Shutdown(0, &good);
    EXPECT_EQ(0, shutdown_calls_);
    Shutdown(1, &bad);
    EXPECT_EQ(1, shutdown_calls_);
}

TEST_F(ConnectionManagerTest, LastReleaseFailsQueuedAcquisitionsAndReleasesLateConnections) {
    options_.max_connections = 1;
    nvx_http_connection_manager *manager = Make();
    // Takes a second reference, so that the first release below is not the last one.
    nvx_http_connection_manager_acquire(manager);
    Acquisition a[3];
    for (auto &acquisition : a) {
        nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &acquisition);
    }
    nvx_http_connection_manager_release(manager);
    EXPECT_EQ(0, a[0].calls) << "another holder remains";
    {
        CapturingLogger log(NVX_LL_INFO);
        // Only the last release shuts down. It fails the whole queue, including the acquisition
        // whose connect is still in flight, so the message counts 3.
        nvx_http_connection_manager_release(manager);
        EXPECT_TRUE(log.Contains("manager release, failing 3 pending acquisitions"));
    }
    for (const auto &acquisition : a) {
        EXPECT_EQ(1, acquisition.calls);
        EXPECT_EQ(2072, acquisition.error);
        EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN, acquisition.error);
    }
    FakeConnection late;
    // The connect outlived its acquisitions. Its connection is released as soon as it arrives, and
    // the manager stays alive until that connection's shutdown.
    Setup(0, &late);
    ASSERT_EQ(1u, fake_.released.size());
    EXPECT_EQ(AsConnection(&late), fake_.released[0]);
    EXPECT_EQ(0, shutdown_calls_);
    {
        CapturingLogger log(NVX_LL_ERROR);
        // One release too many is logged and changes nothing. It has to come before the last
        // Shutdown, while the manager still exists because late is outstanding.
        nvx_http_connection_manager_release(manager);
        char expected[128];
        snprintf(expected, sizeof expected, "id=%p: Connection manager release called with a zero reference count", (void *)manager);
        EXPECT_TRUE(log.Contains(expected));
    }
    Shutdown(0, &late);
    EXPECT_EQ(1, shutdown_calls_);
}

/* ---- culling, over a real loop for the cull task and the fake clock for its decisions ---- */

class ConnectionManagerCullTest : public ConnectionManagerTest {
  protected:
    void SetUp() override {
        ConnectionManagerTest::SetUp();
        /* Start near the loop's own clock so the real cull task is scheduled in the future, not in a loop. */
        nvx_high_res_clock_get_ticks(&fake_.now_ns);
        // The cull task needs an event loop to run on, so this fixture brings real networking
        // although connects still go to the fake table.
        options_.bootstrap = net_.client();
        // With a cull task the final destruction runs on a loop thread. The counter is therefore
        // changed under lock_, and the whole fixture is passed as user data to reach it.
        options_.on_shutdown_complete = [](void *user_data) {
            auto *self = static_cast<ConnectionManagerCullTest *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->shutdown_calls_++;
            // Notified with the lock held, so that the waiting test can't return and destroy cv_
            // while it is still in use here.
            self->cv_.notify_all();
        };
        options_.shutdown_user_data = this;
    }
    // The predicate is checked under the lock before sleeping, so a completion that came earlier
    // isn't missed. After 10 seconds the test fails instead of hanging.
    void WaitShutdownComplete() {
        std::unique_lock<std::mutex> guard(lock_);
        ASSERT_TRUE(cv_.wait_for(guard, std::chrono::seconds(10), [&] { return shutdown_calls_ == 1; }));
    }
    // Nanoseconds in a millisecond, as the clock counts nanoseconds and the options milliseconds:
    // 400 * kMs is 400,000,000 ns.
    static constexpr uint64_t kMs = 1000000;
    conn_test::Net net_;
    std::mutex lock_;
    std::condition_variable cv_;
};

TEST_F(ConnectionManagerCullTest, IdleConnectionsGoAtTheirDeadline) {
    options_.max_idle_ms = 1000;
    nvx_http_connection_manager *manager = Make();
    ASSERT_TRUE(nvx_http_connection_manager_has_cull_task(manager));
    Acquisition a, b;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &a);
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &b);
    FakeConnection early, later;
    Setup(0, &early);
    Setup(1, &later);
    // early goes idle at t and is due at t + 1000 ms; later goes idle at t + 400 ms and is due at
    // t + 1400 ms.
    uint64_t t = fake_.now_ns;
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&early)));
    fake_.now_ns = t + 400 * kMs;
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&later)));

    fake_.now_ns = t + 999 * kMs;
    nvx_http_connection_manager_cull_now(manager);
    EXPECT_TRUE(fake_.released.empty());
    // The deadline is inclusive: nothing goes at 999 ms, early goes at exactly 1000 ms, and later
    // stays with 400 ms left.
    fake_.now_ns = t + 1000 * kMs;
    nvx_http_connection_manager_cull_now(manager);
    ASSERT_EQ(1u, fake_.released.size());
    EXPECT_EQ(AsConnection(&early), fake_.released[0]);
    EXPECT_EQ(1u, Metrics(manager).idle_connection_count);

    nvx_http_connection_manager_release(manager);
    Shutdown(0, &early);
    Shutdown(1, &later);
    WaitShutdownComplete();
}

TEST_F(ConnectionManagerCullTest, AcquisitionsTimeOut) {
    options_.connection_acquisition_timeout_ms = 500;
    options_.max_connections = 1;
    nvx_http_connection_manager *manager = Make();
    Acquisition a, b;
    // a queues at t and expires at t + 500 ms; b queues 100 ms after it and expires at t + 600 ms.
    // A cull at t + 500 ms must therefore fail a alone.
    uint64_t t = fake_.now_ns;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &a);
    fake_.now_ns = t + 100 * kMs;
    nvx_http_connection_manager_acquire_connection(manager, OnAcquired, &b);
    fake_.now_ns = t + 500 * kMs;
    nvx_http_connection_manager_cull_now(manager);
    EXPECT_EQ(2093, a.error);
    EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_MANAGER_ACQUISITION_TIMEOUT, a.error);
    EXPECT_EQ(0, b.calls);
    /* The connect in flight now serves the second one. */
    FakeConnection c;
    Setup(0, &c);
    EXPECT_EQ(AsConnection(&c), b.connection);
    ASSERT_EQ(0, nvx_http_connection_manager_release_connection(manager, AsConnection(&c)));
    nvx_http_connection_manager_release(manager);
    Shutdown(0, &c);
    WaitShutdownComplete();
}

// The default options leave both the idle limit and the acquisition timeout at 0, so there is
// nothing for a cull task to check.
TEST_F(ConnectionManagerCullTest, NoCullTaskWithoutIdleLimitOrTimeout) {
    nvx_http_connection_manager *manager = Make();
    EXPECT_FALSE(nvx_http_connection_manager_has_cull_task(manager));
    nvx_http_connection_manager_release(manager);
    /* Destroyed on the spot: no final-destruction task had to run on a loop. */
    EXPECT_EQ(1, shutdown_calls_);
}

}  // namespace

/* ---- a real pool over the loop threads ---- */

namespace {

// Like Acquisition, but the callback may come from a loop thread while the acquiring thread
// sleeps, so lock guards the fields and cv wakes the waiter.
struct ThreadAcquisition {
    std::mutex lock;
    std::condition_variable cv;
    int calls = 0;
    int error = -1;
    nvx_http_connection *connection = nullptr;
};

// Notifies before giving up the lock. The structure lives on the waiter's stack, and the waiter
// can't move on and destroy it until the lock is free.
void OnThreadAcquired(nvx_http_connection *connection, int error, void *user_data) {
    auto *acquisition = static_cast<ThreadAcquisition *>(user_data);
    std::lock_guard<std::mutex> guard(acquisition->lock);
    acquisition->calls++;
    acquisition->error = error;
    acquisition->connection = connection;
    acquisition->cv.notify_all();
}

// Eight threads do 50 rounds each, 400 acquisitions in all, over at most four real connections.
// The bodies returned for /port are collected in a set to count how many different connections
// served them.
TEST(ConnectionManagerPoolTest, EightThreadsShareFourConnections) {
    conn_test::Peer peer({"server"});
    conn_test::Net net(2);
    std::mutex lock;
    std::condition_variable cv;
    int shutdown_calls = 0;
    // The shutdown callback can't capture, so the locals it needs are bundled behind one user data
    // pointer.
    struct Shared {
        std::mutex *lock;
        std::condition_variable *cv;
        int *calls;
    } shared{&lock, &cv, &shutdown_calls};

    nvx_http_connection_manager_options options{};
    options.bootstrap = net.client();
    options.socket_options = &net.socket_options;
    options.host = nvx_byte_cursor_from_c_str("127.0.0.1");
    options.port = peer.port();
    options.max_connections = 4;
    options.shutdown_user_data = &shared;
    options.on_shutdown_complete = [](void *user_data) {
        auto *s = static_cast<Shared *>(user_data);
        std::lock_guard<std::mutex> guard(*s->lock);
        ++*s->calls;
        s->cv->notify_all();
    };
    nvx_http_connection_manager *manager = nvx_http_connection_manager_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, manager);

    std::mutex ports_lock;
    std::set<std::string> ports;
    // Checks inside the threads only count here; the test asserts on the total after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Captures by reference, which holds because the threads are joined before these locals go
        // out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                ThreadAcquisition acquisition;
                nvx_http_connection_manager_acquire_connection(manager, OnThreadAcquired, &acquisition);
                {
                    std::unique_lock<std::mutex> guard(acquisition.lock);
                    if (!acquisition.cv.wait_for(guard, std::chrono::seconds(20), [&] { return acquisition.calls > 0; }) ||
                        acquisition.error != 0) {
                        failures++;
                        return;
                    }
                }
                nvx_http_connection *connection = acquisition.connection;
                {
                    conn_test::Exchange exchange("GET", "/port");
                    if (exchange.Start(connection) != 0 || exchange.WaitComplete() != 0 || exchange.status != 200) {
                        failures++;
                    } else {
                        std::lock_guard<std::mutex> guard(ports_lock);
                        ports.insert(exchange.body);
                    }
                    // The exchange is let go before its connection is returned, so another thread
                    // doesn't receive a connection this one is still using.
                    exchange.Release();
                }
                // Done even if the exchange failed. Keeping the connection would take one of the
                // four slots from the other threads for good.
                if (nvx_http_connection_manager_release_connection(manager, connection) != 0) {
                    failures++;
                }
                // Looks again after the return, to catch a second callback for the same
                // acquisition.
                std::lock_guard<std::mutex> guard(acquisition.lock);
                if (acquisition.calls != 1) {
                    failures++;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    // How many connections are opened depends on timing, so only the range is fixed: at least one,
    // and no more than max_connections.
    EXPECT_GE(ports.size(), 1u);
    EXPECT_LE(ports.size(), 4u);
    nvx_http_manager_metrics metrics{};
    nvx_http_connection_manager_fetch_metrics(manager, &metrics);
    // With the threads joined, a count above 0 would mean a connection or a waiter was lost.
    EXPECT_EQ(0u, metrics.vended_connection_count);
    EXPECT_EQ(0u, metrics.pending_acquisition_count);
    nvx_http_connection_manager_release(manager);
    // Real connections shut down on the loop threads, so completion can come after the release has
    // returned.
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(cv.wait_for(guard, std::chrono::seconds(20), [&] { return shutdown_calls > 0; }));
    EXPECT_EQ(1, shutdown_calls);
}

}  // namespace
