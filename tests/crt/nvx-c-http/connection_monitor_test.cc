/* The throughput monitor fed synthetic statistics samples; shutdowns land on a real channel. */

#include "connection_test_util.h"

#include <nvx/common/array_list.h>
#include <nvx/http/private/connection_monitor.h>
#include <nvx/http/statistics.h>
#include <nvx/io/channel.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/statistics.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using conn_test::LevelLog;
using conn_test::Net;

// Holds a real channel and one monitor. Tests build statistics records by hand and pass them
// through Process, then read the monitor's counters through Impl. If the monitor shuts the channel
// down, the callback records it in shutdown_calls_ and shutdown_error_.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        nvx_channel_options options{};
        options.event_loop = nvx_event_loop_group_get_next_loop(net_.group());
        // Both channel callbacks run on the event loop's thread, so they change the fixture under
        // lock_ and wake the test through cv_.
        options.on_setup_completed = [](nvx_channel *, int, void *user_data) {
            auto *self = static_cast<MonitorTest *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->setup_done_ = true;
            self->cv_.notify_all();
        };
        options.on_shutdown_completed = [](nvx_channel *, int error, void *user_data) {
            auto *self = static_cast<MonitorTest *>(user_data);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->shutdown_error_ = error;
            self->shutdown_calls_++;
            self->cv_.notify_all();
        };
        options.setup_user_data = this;
        options.shutdown_user_data = this;
        channel_ = nvx_channel_new(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, channel_);
        // The channel is set up asynchronously and must be ready before a monitor may shut it
        // down.
        std::unique_lock<std::mutex> guard(lock_);
        ASSERT_TRUE(cv_.wait_for(guard, std::chrono::seconds(10), [&] { return setup_done_; }));
        // The list holds pointers to records and not the records themselves, hence the element
        // size.
        nvx_array_list_init_dynamic(&list_, nvx_default_allocator(), 4, sizeof(void *));
    }
    void TearDown() override {
        // Still null if a test made no monitor.
        if (handler_) {
            handler_->vtable->destroy(handler_);
        }
        nvx_array_list_clean_up(&list_);
        // A test may already have seen the monitor shut the channel down. Otherwise it is shut
        // down here, because the wait below needs a shutdown callback before the channel can be
        // destroyed.
        if (ShutdownCalls() == 0) {
            nvx_channel_shutdown(channel_, 0);
        }
        WaitShutdown();
        nvx_channel_destroy(channel_);
    }

    // Makes a monitor without an observer; TearDown destroys it.
    void Make(uint64_t minimum, uint32_t seconds) {
        nvx_http_connection_monitoring_options options{minimum, seconds, nullptr, nullptr};
        handler_ = nvx_crt_statistics_handler_new_http_connection_monitor(nvx_default_allocator(), &options);
    }
    nvx_statistics_handler_http_connection_monitor_impl *Impl() {
        return static_cast<nvx_statistics_handler_http_connection_monitor_impl *>(handler_->impl);
    }
    /* One HTTP/1 sample: bytes read over the incoming pending time, with the current stream ids. */
    void Http1Sample(uint64_t bytes_read, uint64_t incoming_ms, uint32_t incoming_id) {
        nvx_crt_statistics_socket socket{NVX_CRT_STAT_CAT_SOCKET, bytes_read, 0};
        // Only the incoming time and stream id are filled in, so the read side alone decides the
        // throughput: 10 bytes over 1000 ms give 10 bytes per second.
        nvx_crt_statistics_http1_channel h1{NVX_CRT_STAT_CAT_HTTP1_CHANNEL, 0, incoming_ms, 0, incoming_id};
        Process({&socket, &h1});
    }
    // Each record begins with its category, which is how the monitor tells the untyped pointers
    // apart. The records need to live only for this call, as the list is cleared before the next
    // sample.
    void Process(std::initializer_list<void *> records) {
        nvx_array_list_clear(&list_);
        for (void *record : records) {
            // push_back copies one element from the given address, so it takes the address of the
            // pointer.
            nvx_array_list_push_back(&list_, &record);
        }
        // The sample covers one second, from 0 to 1000 ms.
        nvx_crt_statistics_sample_interval interval{0, 1000};
        handler_->vtable->process_statistics(handler_, &interval, &list_, channel_);
    }
    int ShutdownCalls() {
        std::lock_guard<std::mutex> guard(lock_);
        return shutdown_calls_;
    }
    void WaitShutdown() {
        std::unique_lock<std::mutex> guard(lock_);
        ASSERT_TRUE(cv_.wait_for(guard, std::chrono::seconds(10), [&] { return shutdown_calls_ > 0; }));
    }

    Net net_;
    nvx_channel *channel_ = nullptr;
    nvx_crt_statistics_handler *handler_ = nullptr;
    nvx_array_list list_{};
    std::mutex lock_;
    std::condition_variable cv_;
    bool setup_done_ = false;
    int shutdown_calls_ = 0;
    int shutdown_error_ = -1;
};

TEST_F(MonitorTest, SlowStreamShutsTheChannelDownOnTheThirdCheckedSample) {
    Make(1000, 2);
    EXPECT_EQ(1000u, handler_->vtable->get_report_interval_ms(handler_));
    LevelLog log(NVX_LL_INFO);
    Http1Sample(10, 1000, 1); /* a new stream: not checked */
    EXPECT_EQ(0u, Impl()->throughput_failure_time_ms);
    EXPECT_EQ(10u, Impl()->last_measured_throughput);
    // Same stream id as before, so now the sample is checked: 10 is below 1000 bytes per second
    // and adds 1000 ms of failing time.
    Http1Sample(10, 1000, 1);
    EXPECT_EQ(1000u, Impl()->throughput_failure_time_ms);
    Http1Sample(10, 1000, 1);
    EXPECT_EQ(2000u, Impl()->throughput_failure_time_ms);
    EXPECT_EQ(0u, log.Count("Shutting down.")) << "2000 ms is not more than 2 s";
    // The comparison is strict: 2000 ms against a limit of 2 s still passes, and 3000 ms is the
    // first value above it.
    Http1Sample(10, 1000, 1);
    EXPECT_EQ(3000u, Impl()->throughput_failure_time_ms);
    WaitShutdown();
    // The monitor's error travels through the channel to the shutdown callback, and is read only
    // after WaitShutdown has seen that callback.
    EXPECT_EQ(NVX_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE, shutdown_error_);
    EXPECT_EQ(2073, shutdown_error_);
    EXPECT_EQ(1u, log.Count(NVX_LL_INFO, "Currently 3000 milliseconds of consecutive failure time"));
    EXPECT_EQ(1u, log.Count(
                      NVX_LL_INFO,
                      "Channel low throughput threshold exceeded (< 1000 bytes per second for more than 2 seconds).  "
                      "Shutting down."));
}

TEST_F(MonitorTest, SamplesThatAreNotCheckedOrFastEnoughResetTheFailingTime) {
    Make(1000, 2);
    /* HTTP/1 stream ids changing every sample: never the same stream twice, never checked. */
    for (uint32_t id = 1; id <= 6; ++id) {
        Http1Sample(10, 1000, id);
        EXPECT_EQ(0u, Impl()->throughput_failure_time_ms);
    }
    // Id 6 repeats the last one of the loop, so this slow sample counts.
    Http1Sample(10, 1000, 6);
    EXPECT_EQ(1000u, Impl()->throughput_failure_time_ms);
    // 5000 bytes over 1000 ms is above the minimum of 1000. One good sample clears the failing
    // time completely instead of only pausing it.
    Http1Sample(5000, 1000, 6); /* fast enough */
    EXPECT_EQ(0u, Impl()->throughput_failure_time_ms);

    /* HTTP/2: checked unless some record says inactive; writes and reads add up. */
    nvx_crt_statistics_socket socket{NVX_CRT_STAT_CAT_SOCKET, 10, 10};
    nvx_crt_statistics_http2_channel active{NVX_CRT_STAT_CAT_HTTP2_CHANNEL, 1000, 500, false};
    nvx_crt_statistics_http2_channel inactive{NVX_CRT_STAT_CAT_HTTP2_CHANNEL, 1000, 500, true};
    Process({&socket, &active});
    // 10 bytes over 1000 ms give 10 and 10 bytes over 500 ms give 20, which add up to 30 bytes per
    // second.
    EXPECT_EQ(30u, Impl()->last_measured_throughput);
    EXPECT_EQ(1000u, Impl()->throughput_failure_time_ms);
    // One inactive record is enough to skip the check, even with an active one after it, and a
    // skipped sample also resets the failing time.
    Process({&socket, &inactive, &active});
    EXPECT_EQ(0u, Impl()->throughput_failure_time_ms);
    EXPECT_EQ(0, ShutdownCalls());
}

TEST_F(MonitorTest, ThroughputSaturatesAndUnknownRecordsAreIgnored) {
    Make(UINT64_MAX, 1);
    // UINT64_MAX bytes within 1 ms overflow when scaled to a second, and so would the sum of both
    // directions. The result must stay at UINT64_MAX and not wrap to a small number that looks
    // slow.
    nvx_crt_statistics_socket socket{NVX_CRT_STAT_CAT_SOCKET, UINT64_MAX, UINT64_MAX};
    nvx_crt_statistics_http1_channel h1{NVX_CRT_STAT_CAT_HTTP1_CHANNEL, 1, 1, 7, 7};
    uint32_t unknown[4] = {0x999, 1, 2, 3};
    // The unknown record sits between the two known ones, so the test also shows that the walk
    // goes on past it.
    Process({&socket, unknown, &h1});
    EXPECT_EQ(UINT64_MAX, Impl()->last_measured_throughput);
}

TEST_F(MonitorTest, InvalidOptionsMakeAMonitorThatDoesNothing) {
    EXPECT_FALSE(nvx_http_connection_monitoring_options_is_valid(nullptr));
    nvx_http_connection_monitoring_options zero_interval{5, 0, nullptr, nullptr};
    EXPECT_FALSE(nvx_http_connection_monitoring_options_is_valid(&zero_interval));
    int observed = 0;
    // Invalid because of the minimum throughput of 0. An observer is given all the same, to show
    // that an inert monitor doesn't call it either.
    nvx_http_connection_monitoring_options options{0, 5, [](size_t, const nvx_array_list *, void *user_data) {
                                                       ++*static_cast<int *>(user_data);
                                                   },
                                                   &observed};
    EXPECT_FALSE(nvx_http_connection_monitoring_options_is_valid(&options));
    // Invalid options don't make the constructor fail: it returns a handler that can be called and
    // destroyed like a working one.
    handler_ = nvx_crt_statistics_handler_new_http_connection_monitor(nvx_default_allocator(), &options);
    for (int i = 0; i < 5; ++i) {
        Http1Sample(0, 1000, 1);
    }
    EXPECT_EQ(0, observed);
    EXPECT_EQ(0u, Impl()->throughput_failure_time_ms);
}

TEST_F(MonitorTest, ObserverSeesEverySampleWithTheChannel) {
    struct Seen {
        int calls = 0;
        size_t nonce = 0;
        // Starts at a value the test can't produce, so that the 0 expected below must have been
        // written by the observer.
        size_t length = 99;
    } seen;
    nvx_http_connection_monitoring_options options{1, 1, [](size_t nonce, const nvx_array_list *list, void *user_data) {
                                                       auto *s = static_cast<Seen *>(user_data);
                                                       s->calls++;
                                                       s->nonce = nonce;
                                                       s->length = nvx_array_list_length(list);
                                                   },
                                                   &seen};
    handler_ = nvx_crt_statistics_handler_new_http_connection_monitor(nvx_default_allocator(), &options);
    // Even a sample without records reaches the observer.
    Process({});
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(0u, seen.length);
    // The nonce is the channel's address as a number, which lets an observer tell channels apart.
    EXPECT_EQ(reinterpret_cast<size_t>(channel_), seen.nonce);
}

}  // namespace

namespace {

/* A direct connect with valid monitoring options gets a monitor on its channel: its observer hears samples. */
TEST(MonitorInstall, ConnectionWithValidOptionsIsObserved) {
    conn_test::Peer peer({"server"});
    Net net;
    conn_test::Client client;
    struct Seen {
        std::mutex lock;
        std::condition_variable cv;
        int calls = 0;
    } seen;
    // One byte per second over 60 seconds is so lenient that the monitor can't end the connection
    // during the 10 second wait. The observer runs on another thread, hence the lock in Seen.
    nvx_http_connection_monitoring_options monitoring{1, 60, [](size_t, const nvx_array_list *, void *user_data) {
                                                          auto *s = static_cast<Seen *>(user_data);
                                                          std::lock_guard<std::mutex> guard(s->lock);
                                                          s->calls++;
                                                          s->cv.notify_all();
                                                      },
                                                      &seen};
    ASSERT_NE(nullptr, client.Open(&net, peer.port(), [&](auto *o) { o->monitoring_options = &monitoring; }));
    {
        std::unique_lock<std::mutex> guard(seen.lock);
        EXPECT_TRUE(seen.cv.wait_for(guard, std::chrono::seconds(10), [&] { return seen.calls > 0; }));
    }
    // Closed explicitly because seen is declared after client and would be destroyed first, while
    // the observer still holds a pointer to it.
    client.Close();
}

}  // namespace
