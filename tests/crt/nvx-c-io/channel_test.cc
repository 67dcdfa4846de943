// Channels: set-up, slots, message sizes, read windows, task scheduling and the two-pass shutdown.

#include "io_test_util.h"

#include <nvx/io/channel.h>
#include <nvx/io/tls_channel_handler.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace io_test;

namespace {

/* A handler that records what reaches it and finishes each shutdown direction at once. */
struct TestHandler {
    // Its impl points back at this object, so a TestHandler must stay at one address and outlive
    // the channel it is attached to.
    nvx_channel_handler handler{};
    size_t overhead = 0;
    size_t initial_window = 0;
    // May be null, for no journal. Handlers sharing one vector show their order relative to each
    // other, not just their own calls.
    std::vector<std::string> *journal = nullptr;
    std::string name;
    std::vector<size_t> read_sizes;
    // A running total over all increments: an initial 100 followed by 50 reads as 150.
    size_t window_increments = 0;

    static nvx_channel_handler_vtable vtable;

    // The default window of SIZE_MAX keeps flow control out of the way; only the back-pressure
    // test passes smaller ones.
    TestHandler(std::string n, std::vector<std::string> *j, size_t overhead_bytes = 0, size_t window = SIZE_MAX)
        : overhead(overhead_bytes), initial_window(window), journal(j), name(std::move(n)) {
        handler.vtable = &vtable;
        handler.alloc = nvx_default_allocator();
        handler.impl = this;
    }

    static TestHandler *Self(nvx_channel_handler *h) { return static_cast<TestHandler *>(h->impl); }
};

// Entries are positional, so their order must match the struct. The three trailing nulls are
// optional callbacks; the statistics test fills one of them in on its own copy.
nvx_channel_handler_vtable TestHandler::vtable = {
    /* process_read_message */
    [](nvx_channel_handler *h, nvx_channel_slot *, nvx_io_message *message) {
        // The length is noted first because the message is gone after the release. Returning 0
        // means this handler has taken the message over, and nothing is passed further along.
        Self(h)->read_sizes.push_back(message->message_data.len);
        nvx_mem_release(message->allocator, message);
        return 0;
    },
    /* process_write_message */
    [](nvx_channel_handler *, nvx_channel_slot *, nvx_io_message *message) {
        nvx_mem_release(message->allocator, message);
        return 0;
    },
    /* increment_read_window */
    [](nvx_channel_handler *h, nvx_channel_slot *, size_t size) {
        Self(h)->window_increments += size;
        return 0;
    },
    /* shutdown */
    [](nvx_channel_handler *h, nvx_channel_slot *slot, nvx_channel_direction dir, int error, bool immediately) {
        TestHandler *self = Self(h);
        // The entry goes in before completion is reported, because completing may carry the
        // shutdown on to the neighbouring handler before the call returns. Journalling afterwards
        // could reverse the recorded order. An entry reads like "a read 0": name, direction, error
        // code.
        if (self->journal) {
            self->journal->push_back(self->name + (dir == NVX_CHANNEL_DIR_READ ? " read " : " write ") +
                                     std::to_string(error));
        }
        return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
    },
    /* initial_window_size */
    [](nvx_channel_handler *h) { return Self(h)->initial_window; },
    /* message_overhead */
    [](nvx_channel_handler *h) { return Self(h)->overhead; },
    /* destroy: owned by the test */
    [](nvx_channel_handler *) {},
    nullptr,
    nullptr,
    nullptr,
};

/* A channel set up on a loop; shut down and destroyed at scope end. */
struct TestChannel {
    // Held by reference and used again in the destructor, so the Loop must be declared before the
    // TestChannel.
    Loop &loop;
    nvx_channel *channel = nullptr;
    Latch setup, shutdown;
    int setup_error = -1;
    // Stays -1 until the shutdown callback reports, so 0 can be told apart from "not reported
    // yet".
    std::atomic<int> shutdown_error{-1};
    // Counted rather than flagged, so that a second report of the same shutdown would show.
    std::atomic<int> shutdown_calls{0};

    explicit TestChannel(Loop &l, bool back_pressure = false) : loop(l) {
        nvx_channel_options options{};
        options.event_loop = loop.get();
        options.on_setup_completed = [](nvx_channel *, int error, void *user_data) {
            auto *self = static_cast<TestChannel *>(user_data);
            // The result is stored before the latch is set, since the constructor reads it as soon
            // as Wait returns. The shutdown callback below keeps the same order.
            self->setup_error = error;
            self->setup.Set();
        };
        options.on_shutdown_completed = [](nvx_channel *, int error, void *user_data) {
            auto *self = static_cast<TestChannel *>(user_data);
            self->shutdown_error = error;
            self->shutdown_calls++;
            self->shutdown.Set();
        };
        options.setup_user_data = this;
        options.shutdown_user_data = this;
        options.enable_read_back_pressure = back_pressure;
        // Getting a channel back does not yet mean that it is usable. The constructor waits for
        // the set-up callback, so tests can add slots straight away.
        channel = nvx_channel_new(nvx_default_allocator(), &options);
        EXPECT_NE(nullptr, channel);
        setup.Wait();
        EXPECT_EQ(0, setup_error);
    }
    // Requests the shutdown and blocks until it is reported. Tests call it from their own thread,
    // leaving the loop's thread free to carry the shutdown out.
    void ShutDown(int error) {
        EXPECT_EQ(0, nvx_channel_shutdown(channel, error));
        shutdown.Wait();
    }
    ~TestChannel() {
        // A test may already have shut the channel down to check the error; only a channel still
        // running is shut down here, with error 0.
        if (!shutdown.IsSet()) {
            ShutDown(0);
        }
        // Destruction comes after the completed shutdown and on the loop's thread. Handlers
        // without an owner of their own, such as a statistics handler, are destroyed along with
        // it.
        loop.Run([&] { nvx_channel_destroy(channel); });
    }
};

// Appends a slot and attaches the handler; to be run on the loop's thread. In an empty channel the
// new slot becomes the first one by being created, so inserting it again would link it to itself.
// Adding a, b, c therefore inserts only b and c.
nvx_channel_slot *AddSlot(nvx_channel *channel, TestHandler &handler) {
    nvx_channel_slot *slot = nvx_channel_slot_new(channel);
    if (nvx_channel_get_first_slot(channel) != slot) {
        EXPECT_EQ(0, nvx_channel_slot_insert_end(channel, slot));
    }
    // Attached once the slot has its left neighbour: the back-pressure test relies on this step
    // announcing the new handler's initial window to the left.
    EXPECT_EQ(0, nvx_channel_slot_set_handler(slot, &handler.handler));
    return slot;
}

TEST(Channel, ShutdownGoesReadLeftToRightThenWriteBackAndKeepsTheFirstError) {
    // Lives outside the inner scope so that it is still capturing while the channel and the loop
    // are torn down.
    CapturingLogger log(NVX_LL_DEBUG);
    {
        Loop loop;
        std::vector<std::string> journal;
        // Declared before the channel: locals are destroyed in reverse order, so the handlers
        // outlast it.
        TestHandler a("a", &journal), b("b", &journal), c("c", &journal);
        TestChannel tc(loop);
        loop.Run([&] {
            AddSlot(tc.channel, a);
            AddSlot(tc.channel, b);
            AddSlot(tc.channel, c);
        });
        EXPECT_EQ(0, nvx_channel_shutdown(tc.channel, NVX_IO_SOCKET_CLOSED));
        // The second request also returns 0, but its error is dropped: the callback, the journal
        // and the log check below all show the first request winning.
        EXPECT_EQ(0, nvx_channel_shutdown(tc.channel, NVX_IO_SOCKET_TIMEOUT));
        // Waits on the latch directly, because ShutDown would issue a third request and disturb
        // the log count.
        tc.shutdown.Wait();
        EXPECT_EQ(NVX_IO_SOCKET_CLOSED, tc.shutdown_error.load());
        EXPECT_EQ(1, tc.shutdown_calls.load());
        std::string e = std::to_string(NVX_IO_SOCKET_CLOSED);
        // The read direction visits a, b, c and the write direction comes back c, b, a, each entry
        // carrying the same error.
        std::vector<std::string> expected = {"a read " + e,  "b read " + e,  "c read " + e,
                                             "c write " + e, "b write " + e, "a write " + e};
        EXPECT_EQ(expected, journal);
        EXPECT_EQ(1u, log.Count("Channel shutdown is already pending, not scheduling another."));
    }
}

TEST(Channel, WithoutSlotsShutdownCompletesThroughATask) {
    Loop loop;
    TestChannel tc(loop);
    // No handler is there to report completion, yet the callback must still arrive with the given
    // error.
    tc.ShutDown(NVX_IO_SOCKET_CLOSED);
    EXPECT_EQ(NVX_IO_SOCKET_CLOSED, tc.shutdown_error.load());
    loop.Run([&] {
        nvx_channel_slot *slot = nvx_channel_slot_new(tc.channel);
        // Only the first slot created is linked automatically; this one stays loose until it is
        // inserted.
        nvx_channel_slot *second = nvx_channel_slot_new(tc.channel);
        EXPECT_EQ(0, nvx_channel_slot_remove(slot)); /* leaves the channel without slots */
        EXPECT_EQ(nullptr, nvx_channel_get_first_slot(tc.channel));
        // With no slots left there is no end to attach to. The failed insert leaves the slot with
        // the test, which releases it below.
        EXPECT_EQ(-1, nvx_channel_slot_insert_end(tc.channel, second));
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        nvx_mem_release(second->alloc, second);
    });
}

TEST(Channel, MaxMessageForWriteLeavesRoomForUpstreamOverhead) {
    Loop loop;
    TestHandler first("first", nullptr, 29), second("second", nullptr, 0);
    TestChannel tc(loop);
    loop.Run([&] {
        AddSlot(tc.channel, first);
        nvx_channel_slot *slot = AddSlot(tc.channel, second);
        // Counts the 29 bytes that the handler to the left will add to each message on its way
        // out.
        EXPECT_EQ(29u, nvx_channel_slot_upstream_message_overhead(slot));
        nvx_io_message *message = nvx_channel_slot_acquire_max_message_for_write(slot);
        // 16355 + 29 = 16384, so the message still fits the full size once the left handler has
        // added its overhead.
        EXPECT_EQ(16355u, message->message_data.capacity);
        EXPECT_EQ(tc.channel, message->owning_channel);
        // The message was never sent, so the test still owns it.
        nvx_mem_release(message->allocator, message);
        /* Without back-pressure the downstream window is unlimited. */
        EXPECT_EQ(SIZE_MAX, nvx_channel_slot_downstream_read_window(nvx_channel_get_first_slot(tc.channel)));
    });
}

TEST(Channel, ReadBackPressureRefusesMoreThanTheWindow) {
    Loop loop;
    // The left handler starts at 0, so whatever total it records comes from the right one's 100.
    TestHandler first("first", nullptr, 0, 0), second("second", nullptr, 0, 100);
    TestChannel tc(loop, true);
    loop.Run([&] {
        AddSlot(tc.channel, first);
        AddSlot(tc.channel, second);
    });
    /* The window update task has run: the left handler was told of the right one's window. */
    loop.Run([&] {
        nvx_channel_slot *left = nvx_channel_get_first_slot(tc.channel);
        EXPECT_EQ(100u, first.window_increments);
        EXPECT_EQ(100u, nvx_channel_slot_downstream_read_window(left));

        nvx_io_message *big = nvx_channel_acquire_message_from_pool(tc.channel, NVX_IO_MESSAGE_APPLICATION_DATA, 101);
        big->message_data.len = 101;
        // One byte over the window of 100. A refused send leaves the message with the caller,
        // which is why it can be shortened and sent again.
        EXPECT_EQ(-1, nvx_channel_slot_send_message(left, big, NVX_CHANNEL_DIR_READ));
        EXPECT_EQ(NVX_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW, nvx_last_error());
        big->message_data.len = 100; /* exactly the window: accepted, leaves 0 */
        // Now the receiving handler releases the message, so it must not be touched after this
        // call.
        EXPECT_EQ(0, nvx_channel_slot_send_message(left, big, NVX_CHANNEL_DIR_READ));
        EXPECT_EQ(0u, nvx_channel_slot_downstream_read_window(left));
        // A single entry shows that the refused 101 bytes never reached the handler.
        EXPECT_EQ(std::vector<size_t>{100}, second.read_sizes);
        // Reopens the used-up window: 0 + 50 = 50. The left handler hears of it through a later
        // task, hence the separate Run for the checks: 100 + 50 = 150.
        EXPECT_EQ(0, nvx_channel_slot_increment_read_window(left->adj_right, 50));
    });
    loop.Run([&] {
        EXPECT_EQ(150u, first.window_increments);
        EXPECT_EQ(50u, nvx_channel_slot_downstream_read_window(nvx_channel_get_first_slot(tc.channel)));
    });
}

struct ChannelTaskProbe {
    // Embedded, with the probe as its argument, so a probe must stay alive until its task has run
    // or been cancelled.
    nvx_channel_task task{};
    std::atomic<int> runs{0};
    std::atomic<int> status{-1};
    std::thread::id thread;
    ChannelTaskProbe() {
        nvx_channel_task_init(
            &task,
            [](nvx_channel_task *, void *arg, nvx_task_status s) {
                auto *self = static_cast<ChannelTaskProbe *>(arg);
                self->thread = std::this_thread::get_id();
                self->status = s;
                // Raised last, so whoever sees the count go up also finds the status and the
                // thread filled in.
                self->runs++;
            },
            this,
            "probe");
    }
};

TEST(Channel, TasksRunOnTheLoopAndAfterShutdownRunCancelledOnTheCaller) {
    Loop loop;
    TestChannel tc(loop);
    ChannelTaskProbe now_task, serialized;
    nvx_channel_schedule_task_now(tc.channel, &now_task.task);
    nvx_channel_schedule_task_now_serialized(tc.channel, &serialized.task);
    // Each empty Run is a round trip through the loop. The second leaves room for work that was
    // only queued during the first.
    loop.Run([] {});
    loop.Run([] {});
    EXPECT_EQ(1, now_task.runs.load());
    EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, now_task.status.load());
    EXPECT_EQ(1, serialized.runs.load());

    ChannelTaskProbe pending_future;
    loop.Run([&] {
        uint64_t now = 0;
        nvx_channel_current_clock_time(tc.channel, &now);
        // 3600 × 10^9 ns is one hour ahead, so within the test this task can only run by being
        // cancelled.
        nvx_channel_schedule_task_future(tc.channel, &pending_future.task, now + 3600ull * 1000000000ull);
    });
    // Shut down explicitly, not by the destructor: the probe is declared after the channel and
    // would be destroyed before it, with its task still pending.
    tc.ShutDown(0);
    loop.Run([] {});
    EXPECT_EQ(1, pending_future.runs.load()); /* cancelled by the shutdown */
    EXPECT_EQ(NVX_TASK_STATUS_CANCELED, pending_future.status.load());

    ChannelTaskProbe late;
    // The callback runs inside this very call, so the checks need no round trip through the loop.
    nvx_channel_schedule_task_now(tc.channel, &late.task);
    EXPECT_EQ(1, late.runs.load());
    EXPECT_EQ(NVX_TASK_STATUS_CANCELED, late.status.load());
    EXPECT_EQ(std::this_thread::get_id(), late.thread);
}

struct FakeStatisticsHandler {
    nvx_crt_statistics_handler handler{};
    nvx_crt_statistics_handler_vtable vtable{};
    Latch processed;
    std::atomic<int> reports{0};
    std::atomic<size_t> last_list_size{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> ordered_interval{false};
    FakeStatisticsHandler() {
        vtable.process_statistics = [](nvx_crt_statistics_handler *h, nvx_crt_statistics_sample_interval *interval,
                                       nvx_array_list *stats, void *) {
            auto *self = static_cast<FakeStatisticsHandler *>(h->impl);
            self->last_list_size = nvx_array_list_length(stats);
            self->ordered_interval = interval->begin_time_ms <= interval->end_time_ms;
            self->reports++;
            // Set after all fields are stored, since the test reads them right after waiting.
            self->processed.Set();
        };
        // Only raises a flag, because the object belongs to the test, which reads the flag after
        // the channel is gone.
        vtable.destroy = [](nvx_crt_statistics_handler *h) {
            static_cast<FakeStatisticsHandler *>(h->impl)->destroyed = true;
        };
        // A report each millisecond keeps the wait for the first one short.
        vtable.get_report_interval_ms = [](nvx_crt_statistics_handler *) -> uint64_t { return 1; };
        handler.vtable = &vtable;
        handler.allocator = nvx_default_allocator();
        handler.impl = this;
    }
};

TEST(Channel, StatisticsAreGatheredFromHandlersAndTheHandlerIsDestroyedWithTheChannel) {
    Loop loop;
    static int stat_record = 0;
    // A copy, so that handlers in other tests keep a vtable that gathers nothing. It is static, as
    // is the record, so the captureless callback can reach the record.
    static nvx_channel_handler_vtable gathering = TestHandler::vtable;
    gathering.gather_statistics = [](nvx_channel_handler *, nvx_array_list *list) {
        // The list holds pointers, so the address of a pointer variable is pushed; the record's
        // content plays no part.
        void *record = &stat_record;
        nvx_array_list_push_back(list, &record);
    };
    TestHandler handler("h", nullptr);
    // Only the vtable is swapped; impl still points to the TestHandler, so the other callbacks
    // work unchanged.
    handler.handler.vtable = &gathering;
    FakeStatisticsHandler stats;
    {
        TestChannel tc(loop);
        loop.Run([&] {
            AddSlot(tc.channel, handler);
            EXPECT_EQ(0, nvx_channel_set_statistics_handler(tc.channel, &stats.handler));
        });
        stats.processed.Wait();
        // One handler contributing one record gives a list of length 1.
        EXPECT_EQ(1u, stats.last_list_size.load());
        EXPECT_TRUE(stats.ordered_interval.load());
        EXPECT_FALSE(stats.destroyed.load());
    }
    EXPECT_TRUE(stats.destroyed.load());
}

TEST(Channel, TriggerReadChecks) {
    Loop loop;
    TestChannel tc(loop);
    EXPECT_EQ(-1, nvx_channel_trigger_read(nullptr));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(-1, nvx_channel_trigger_read(tc.channel)); /* not on the loop's thread */
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    // The right thread this time, so the failure comes from the channel having no slot to read
    // from.
    loop.Run([&] {
        EXPECT_EQ(-1, nvx_channel_trigger_read(tc.channel)); /* no slot */
        EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    });
}

/* The negotiation timeout every TLS handler shares: it ends a handshake still running, and only that. */
TEST(Channel, TlsNegotiationTimeoutShutsDownOnlyAnOngoingHandshake) {
    for (bool completes : {false, true}) {
        SCOPED_TRACE(completes ? "handshake completes first" : "handshake never completes");
        Loop loop;
        TestHandler handler("tls", nullptr);
        TestChannel tc(loop);
        nvx_tls_connection_options options{};
        options.negotiation_timeout_ms = 20;
        nvx_tls_channel_handler_shared shared{};
        uint64_t started = 0;
        loop.Run([&] {
            AddSlot(tc.channel, handler);
            nvx_tls_channel_handler_shared_init(&shared, &handler.handler, &options);
            nvx_on_drive_tls_negotiation(&shared);
            nvx_on_drive_tls_negotiation(&shared); /* only the first call starts the clock */
            // Read on the loop's thread right after the handshake clock starts; the probe's due
            // time below is computed from it.
            started = shared.stats.handshake_start_ns;
            if (completes) {
                // The timeout task is already scheduled by now, so it will still come due and must
                // find the handshake finished.
                nvx_on_tls_negotiation_completed(&shared, 0);
            }
        });
        EXPECT_NE(started, 0u);
        if (!completes) {
            tc.shutdown.Wait();
            EXPECT_EQ(NVX_IO_TLS_NEGOTIATION_TIMEOUT, tc.shutdown_error.load());
            continue;
        }
        EXPECT_EQ(shared.stats.handshake_status, NVX_TLS_NEGOTIATION_STATUS_SUCCESS);
        /* A task due after the timeout proves the timeout task has run by then. */
        Latch after;
        nvx_channel_task probe;
        nvx_channel_task_init(&probe, [](nvx_channel_task *, void *arg, nvx_task_status) { static_cast<Latch *>(arg)->Set(); },
                              &after, "probe");
        // Due 40 ms after the start, against a timeout of 20 ms.
        loop.Run([&] { nvx_channel_schedule_task_future(tc.channel, &probe, started + 40 * 1000000ull); });
        after.Wait();
        EXPECT_FALSE(tc.shutdown.IsSet());
        nvx_tls_channel_handler_shared_clean_up(&shared);
    }
}

/* The ALPN handler swaps itself for the negotiated protocol's handler, or fails the read. */
TEST(Channel, AlpnHandlerHandsOverToTheNegotiatedProtocol) {
    Loop loop;
    TestHandler tls("tls", nullptr), h2("h2", nullptr);
    TestChannel tc(loop);
    struct Choice {
        // Null makes the callback offer no handler, which is the refusal case.
        TestHandler *answer = nullptr;
        std::string seen;
    } choice;
    auto on_negotiated = [](nvx_channel_slot *, nvx_tls_protocol_message *message, void *user_data) {
        auto *c = static_cast<Choice *>(user_data);
        // Copied by length, because the protocol bytes need not end in a null character.
        c->seen.assign(reinterpret_cast<char *>(message->protocol.buffer), message->protocol.len);
        return c->answer ? &c->answer->handler : nullptr;
    };
    auto slot_count = [&] {
        size_t n = 0;
        for (nvx_channel_slot *s = nvx_channel_get_first_slot(tc.channel); s; s = s->adj_right) {
            ++n;
        }
        return n;
    };
    // The record built below takes these bytes without an allocator, so the string has to outlive
    // every message.
    std::string protocol = "h2";
    auto protocol_message = [&](int tag) {
        nvx_io_message *message = nvx_channel_acquire_message_from_pool(
            tc.channel, NVX_IO_MESSAGE_APPLICATION_DATA, sizeof(nvx_tls_protocol_message));
        nvx_tls_protocol_message record{};
        record.protocol = nvx_byte_buf_from_array(protocol.data(), protocol.size());
        memcpy(message->message_data.buffer, &record, sizeof(record));
        message->message_data.len = sizeof(record);
        message->message_tag = tag;
        return message;
    };
    loop.Run([&] {
        nvx_channel_slot *tls_slot = AddSlot(tc.channel, tls);
        nvx_channel_slot *alpn_slot = nvx_channel_slot_new(tc.channel);
        ASSERT_EQ(0, nvx_channel_slot_insert_right(tls_slot, alpn_slot));
        nvx_channel_handler *alpn = nvx_tls_alpn_handler_new(nvx_default_allocator(), on_negotiated, &choice);
        ASSERT_EQ(0, nvx_channel_slot_set_handler(alpn_slot, alpn));
        EXPECT_EQ(32u, nvx_channel_handler_initial_window_size(alpn));

        // Tag 0 is not a protocol message at all; the real tag gets as far as the callback, which
        // has no handler to offer yet. Both fail, leave the two slots in place and leave the
        // message for the test to release.
        for (int tag : {0, NVX_TLS_PROTOCOL_MESSAGE_TAG}) {
            nvx_io_message *message = protocol_message(tag);
            EXPECT_EQ(-1, nvx_channel_handler_process_read_message(alpn, alpn_slot, message));
            EXPECT_EQ(tag ? NVX_IO_UNHANDLED_ALPN_PROTOCOL_MESSAGE : NVX_IO_MISSING_ALPN_MESSAGE, nvx_last_error());
            EXPECT_EQ(2u, slot_count());
            nvx_mem_release(message->allocator, message);
        }

        choice.answer = &h2;
        // On success the message is taken over, so it is not released here. The ALPN handler has
        // given up its place and must not be used from here on.
        EXPECT_EQ(0, nvx_channel_handler_process_read_message(alpn, alpn_slot, protocol_message(NVX_TLS_PROTOCOL_MESSAGE_TAG)));
        EXPECT_EQ("h2", choice.seen);
        // Still two slots: the new handler replaces the old one instead of being appended.
        ASSERT_EQ(2u, slot_count());
        EXPECT_EQ(&h2.handler, tls_slot->adj_right->handler);

        // Sends ordinary data from the left slot to show that the new handler is really wired into
        // the read path, not merely linked.
        nvx_io_message *data = nvx_channel_acquire_message_from_pool(tc.channel, NVX_IO_MESSAGE_APPLICATION_DATA, 5);
        data->message_data.len = 5;
        EXPECT_EQ(0, nvx_channel_slot_send_message(tls_slot, data, NVX_CHANNEL_DIR_READ));
        EXPECT_EQ(std::vector<size_t>{5}, h2.read_sizes);
    });
}

}  // namespace
