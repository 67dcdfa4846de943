// Retry strategies: exponential backoff delays on a fake loop clock, jitter rules, refusals, and
// the standard strategy's token buckets.

#include "io_test_util.h"

#include <nvx/io/retry_strategy.h>

#include <atomic>

using namespace io_test;

namespace {

// Fake loop time in nanoseconds, starting at one second. Test code moves it forward while a loop
// thread reads it through FakeClock, hence the atomic. It is shared by the tests here and not
// reset between them, so delays are measured from the value found at the start of a step. Moving
// it runs nothing by itself: Poke has to wake the loop, after which a due retry calls back into a
// RetryClient and the test compares counts.
std::atomic<uint64_t> g_fake_now{1000000000ull};

int FakeClock(uint64_t *now) {
    *now = g_fake_now.load();
    return 0;
}

/* A one-loop group on the fake clock. The loop only notices a new time when it wakes up: Poke. */
class FakeClockGroup {
  public:
    // The group gets the address of a member of this object, so a FakeClockGroup must stay where
    // it was built until its destructor has finished.
    FakeClockGroup() {
        nvx_event_loop_group_options options{};
        options.loop_count = 1;
        options.clock_fn = FakeClock;
        options.shutdown_options = &shutdown_options_;
        group_ = nvx_event_loop_group_new(nvx_default_allocator(), &options);
        EXPECT_NE(nullptr, group_);
    }
    /* Waits for the loop threads: a test's logger must outlive them. */
    ~FakeClockGroup() {
        // The release only starts the shutdown. The latch that the shutdown callback sets is a
        // member, so leaving before the wait ends would let the callback write to a destroyed
        // object.
        nvx_event_loop_group_release(group_);
        shut_down_.Wait();
    }
    nvx_event_loop_group *get() const { return group_; }
    nvx_event_loop *loop() const { return nvx_event_loop_group_get_loop_at(group_, 0); }
    /* One full tick of the loop at the current fake time. */
    void Poke() {
        // Two round trips: the second task is scheduled only after the first has run, so Poke
        // outlasts a loop pass that may have read the clock before the test moved it.
        for (int i = 0; i < 2; ++i) {
            Latch done;
            ClosureTask task([&](nvx_task_status) { done.Set(); });
            nvx_event_loop_schedule_task_now(loop(), &task.task);
            // The task and the latch live on this stack frame; the wait keeps them alive until the
            // loop has run the closure.
            done.Wait();
        }
    }

  private:
    // Declared before the options below, which hold its address.
    Latch shut_down_;
    nvx_shutdown_callback_options shutdown_options_{[](void *l) { static_cast<Latch *>(l)->Set(); }, &shut_down_};
    nvx_event_loop_group *group_;
};

/* Records one token and the retry_ready calls. */
struct RetryClient {
    // OnAcquired writes token and acquire_error before it sets this latch, and Acquire reads them
    // after waiting on it, which is why those two fields need no lock.
    Latch acquired;
    // Owned by the test: there is no destructor to release it, so each test does so by hand before
    // it drops the client.
    nvx_retry_token *token = nullptr;
    // -1 means that the callback has not run, which keeps that state apart from success, 0.
    int acquire_error = -1;
    // Guards ready_count and last_ready_error, which the retry callback changes while the test
    // thread waits.
    std::mutex lock;
    std::condition_variable cv;
    int ready_count = 0;
    int last_ready_error = -1;

    static void OnAcquired(nvx_retry_strategy *, int error, nvx_retry_token *token, void *user_data) {
        auto *self = static_cast<RetryClient *>(user_data);
        self->token = token;
        self->acquire_error = error;
        // Must come last: it lets the test thread go on and read the two fields above.
        self->acquired.Set();
    }
    static void OnReady(nvx_retry_token *, int error, void *user_data) {
        auto *self = static_cast<RetryClient *>(user_data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->ready_count++;
        self->last_ready_error = error;
        self->cv.notify_all();
    }
    int Ready() {
        std::lock_guard<std::mutex> guard(lock);
        return ready_count;
    }
    // Takes a total since the client was made, not a number of further calls, so callers read
    // Ready() first and pass that value plus one. There is no time limit: a callback that never
    // comes hangs the test.
    void WaitReady(int count) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return ready_count >= count; });
    }
    // Without a partition the strategy gets a null pointer; with "" it gets a pointer to an empty
    // cursor. The two forms reach the strategy differently, and AnEmptyBucketRefusesUntilASuccess
    // relies on that. A failed ASSERT here leaves only this helper, not the calling test.
    void Acquire(nvx_retry_strategy *strategy, const char *partition = nullptr) {
        nvx_byte_cursor cursor = partition ? nvx_byte_cursor_from_c_str(partition) : nvx_byte_cursor{};
        ASSERT_EQ(0, nvx_retry_strategy_acquire_retry_token(
                         strategy, partition ? &cursor : nullptr, OnAcquired, this, 0));
        acquired.Wait();
        ASSERT_EQ(0, acquire_error);
        ASSERT_NE(nullptr, token);
    }
    // The return value only tells whether the retry was accepted; its outcome arrives later
    // through OnReady.
    int Schedule(nvx_retry_error_type type) { return nvx_retry_strategy_schedule_retry(token, type, OnReady, this); }
};

/* Schedules one retry and checks it runs exactly after delay_ns of loop time. */
void ExpectDelay(FakeClockGroup &group, RetryClient &client, uint64_t delay_ns) {
    // Read before scheduling, so that a callback running at once is still counted as new.
    int before = client.Ready();
    uint64_t start = g_fake_now.load();
    ASSERT_EQ(0, client.Schedule(NVX_RETRY_ERROR_TYPE_TRANSIENT));
    // A zero delay has no earlier moment to test, and start - 1 would move the clock backwards.
    // For 100 ms the retry must still be pending at start + 99999999 ns and run at start +
    // 100000000 ns.
    if (delay_ns > 0) {
        g_fake_now = start + delay_ns - 1;
        group.Poke();
        EXPECT_EQ(before, client.Ready()) << "ran early";
    }
    g_fake_now = start + delay_ns;
    group.Poke();
    client.WaitReady(before + 1);
    EXPECT_EQ(0, client.last_ready_error);
}

TEST(ExponentialBackoff, NoJitterDoublesUpToTheCapAndRefusesAfterMaxRetries) {
    // Outlives the inner block, so the counts at the end are taken after the group has shut down
    // and with the log complete.
    CapturingLogger logger(NVX_LL_DEBUG);
    {
        FakeClockGroup group;
        nvx_exponential_backoff_retry_options options{};
        options.el_group = group.get();
        // Six counted retries are allowed: 100, 200, 400 and 800 ms, then 1600 and 3200 ms, both
        // cut to the one second cap.
        options.max_retries = 6;
        options.backoff_scale_factor_ms = 100;
        options.max_backoff_secs = 1;
        options.jitter_mode = NVX_EXPONENTIAL_BACKOFF_JITTER_NONE;
        nvx_retry_strategy *strategy = nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, strategy);
        RetryClient client;
        client.Acquire(strategy);

        const uint64_t ms = 1000000ull;
        ExpectDelay(group, client, 100 * ms);
        ExpectDelay(group, client, 200 * ms);
        /* Client errors run at once and do not count. */
        int before = client.Ready();
        ASSERT_EQ(0, client.Schedule(NVX_RETRY_ERROR_TYPE_CLIENT_ERROR));
        // The clock is not moved here: the retry must run with no delay. The 400 ms expected next
        // shows that the doubling did not advance either.
        group.Poke();
        client.WaitReady(before + 1);
        ExpectDelay(group, client, 400 * ms);
        ExpectDelay(group, client, 800 * ms);
        ExpectDelay(group, client, 1000 * ms);
        ExpectDelay(group, client, 1000 * ms);
        EXPECT_EQ(-1, client.Schedule(NVX_RETRY_ERROR_TYPE_SERVER_ERROR));
        // The raw number pins the error code itself; the line below ties the named constant to the
        // same value.
        EXPECT_EQ(0x042D, nvx_last_error());
        EXPECT_EQ(NVX_IO_MAX_RETRIES_EXCEEDED, 0x042D);

        nvx_retry_token_release(client.token);
        nvx_retry_strategy_release(strategy);
    }
    // The "ns" at the end matters: without it this text would also match the start of the two
    // 1000000000ns lines.
    EXPECT_EQ(1u, logger.Count("Computed backoff value of 100000000ns"));
    EXPECT_EQ(1u, logger.Count("Computed backoff value of 800000000ns"));
    EXPECT_EQ(2u, logger.Count("Computed backoff value of 1000000000ns"));
    EXPECT_EQ(1u, logger.Count("has exhausted allowed retries. Retry count 6 max retries 6"));
}

// Returns the same number at each call, read through the pointer, so the jittered delays can be
// worked out in advance.
uint64_t FixedRandom(void *user_data) {
    return *static_cast<uint64_t *>(user_data);
}

TEST(ExponentialBackoff, JitterRulesUseTheRandomSource) {
    struct Case {
        nvx_exponential_backoff_jitter_mode mode;
        uint64_t random;
        // Full jitter takes the random number modulo the backoff: 123456789012 % 1000000000 =
        // 456789012. The second step would double to two seconds but is capped at one, so the
        // result repeats. The default mode is expected to match full jitter, and the decorrelated
        // one to give half a second and then zero.
        std::vector<uint64_t> delays;
    } cases[] = {
        {NVX_EXPONENTIAL_BACKOFF_JITTER_FULL, 123456789012ull, {456789012ull, 456789012ull}},
        {NVX_EXPONENTIAL_BACKOFF_JITTER_DEFAULT, 123456789012ull, {456789012ull}},
        {NVX_EXPONENTIAL_BACKOFF_JITTER_DECORRELATED, 500000000ull, {500000000ull, 0}},
    };
    // By reference, because the strategy is handed the address of c.random and must read the array
    // element, not a copy that ends with the iteration.
    for (Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        FakeClockGroup group;
        nvx_exponential_backoff_retry_options options{};
        options.el_group = group.get();
        options.backoff_scale_factor_ms = 1000;
        options.max_backoff_secs = 1;
        options.jitter_mode = c.mode;
        options.generate_random_impl = FixedRandom;
        options.generate_random_user_data = &c.random;
        nvx_retry_strategy *strategy = nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, strategy);
        RetryClient client;
        client.Acquire(strategy);
        for (uint64_t delay : c.delays) {
            ExpectDelay(group, client, delay);
        }
        nvx_retry_token_release(client.token);
        nvx_retry_strategy_release(strategy);
    }
}

TEST(ExponentialBackoff, ASecondScheduleBeforeTheFirstRanIsRefusedAndChangesNothing) {
    CapturingLogger logger(NVX_LL_DEBUG);
    {
        FakeClockGroup group;
        nvx_exponential_backoff_retry_options options{};
        options.el_group = group.get();
        options.backoff_scale_factor_ms = 100;
        options.jitter_mode = NVX_EXPONENTIAL_BACKOFF_JITTER_NONE;
        nvx_retry_strategy *strategy = nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options);
        RetryClient client;
        client.Acquire(strategy);

        /* Null user data: the pending callback, not its user data, marks the token as scheduled. */
        static std::atomic<int> null_runs{0};
        null_runs = 0;
        auto ready = [](nvx_retry_token *, int, void *) { null_runs++; };
        uint64_t start = g_fake_now.load();
        ASSERT_EQ(0, nvx_retry_strategy_schedule_retry(client.token, NVX_RETRY_ERROR_TYPE_TRANSIENT, ready, nullptr));
        EXPECT_EQ(-1, nvx_retry_strategy_schedule_retry(client.token, NVX_RETRY_ERROR_TYPE_TRANSIENT, ready, nullptr));
        EXPECT_EQ(38, nvx_last_error());
        // A client error would normally run at once, but a pending retry blocks it too.
        EXPECT_EQ(-1, nvx_retry_strategy_schedule_retry(client.token, NVX_RETRY_ERROR_TYPE_CLIENT_ERROR, ready, nullptr));
        g_fake_now = start + 100000000ull;
        group.Poke();
        // A second poke gives a wrongly accepted task another chance to show up in the count.
        group.Poke();
        EXPECT_EQ(1, null_runs.load()) << "the first task runs once, the refused ones never";
        /* The count was kept at one: the next delay is the second step. */
        ExpectDelay(group, client, 200000000ull);
        nvx_retry_token_release(client.token);
        nvx_retry_strategy_release(strategy);
    }
    EXPECT_EQ(2u, logger.Count("is already scheduled."));
}

TEST(ExponentialBackoff, CreationChecksItsOptionsAndDestructionReportsShutdown) {
    nvx_exponential_backoff_retry_options options{};
    EXPECT_EQ(nullptr, nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    FakeClockGroup group;
    // With the group in place, the bad jitter mode is what is left to cause the next refusal.
    options.el_group = group.get();
    options.jitter_mode = static_cast<nvx_exponential_backoff_jitter_mode>(4);
    EXPECT_EQ(nullptr, nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    /* Defaults: five retries; the token keeps the strategy alive until it goes. */
    options.jitter_mode = NVX_EXPONENTIAL_BACKOFF_JITTER_NONE;
    Latch shut_down;
    nvx_shutdown_callback_options shutdown{[](void *latch) { static_cast<Latch *>(latch)->Set(); }, &shut_down};
    options.shutdown_options = &shutdown;
    nvx_retry_strategy *strategy = nvx_retry_strategy_new_exponential_backoff(nvx_default_allocator(), &options);
    RetryClient client;
    client.Acquire(strategy);
    nvx_retry_strategy_release(strategy);
    // The strategy's own reference is gone, yet the token still holds it. After the token's
    // release the latch is checked without waiting, so the shutdown callback must run inside that
    // call.
    EXPECT_FALSE(shut_down.IsSet());
    for (int i = 0; i < 5; ++i) {
        // Gives 500 ms, 1 s, 2 s, 4 s and 8 s, which pins the default scale factor; these five
        // steps stay below 20 s.
        ExpectDelay(group, client, (500000000ull << i) < 20000000000ull ? (500000000ull << i) : 20000000000ull);
    }
    EXPECT_EQ(-1, client.Schedule(NVX_RETRY_ERROR_TYPE_TRANSIENT));
    EXPECT_EQ(NVX_IO_MAX_RETRIES_EXCEEDED, nvx_last_error());
    nvx_retry_token_release(client.token);
    EXPECT_TRUE(shut_down.IsSet());
}

// Bucket levels cannot be read directly, so these tests follow them through trace messages. Log
// counts add up over a whole test, which makes the place of each check matter.
class StandardRetry : public ::testing::Test {
  protected:
    // Zero asks for the default capacity, which the first test expects to be 500. The caller
    // releases the strategy.
    nvx_retry_strategy *New(size_t capacity) {
        nvx_standard_retry_options options{};
        options.backoff_retry_options.el_group = group_.get();
        options.backoff_retry_options.backoff_scale_factor_ms = 10;
        options.backoff_retry_options.jitter_mode = NVX_EXPONENTIAL_BACKOFF_JITTER_NONE;
        options.initial_bucket_capacity = capacity;
        return nvx_retry_strategy_new_standard(nvx_default_allocator(), &options);
    }
    /* Schedules a retry and lets it run. */
    void Retry(RetryClient &client, nvx_retry_error_type type) {
        int before = client.Ready();
        ASSERT_EQ(0, client.Schedule(type));
        // 100 seconds, far beyond the delays of 10, 20 and 40 ms that this scale factor gives for
        // three retries.
        g_fake_now += 100000000000ull;
        group_.Poke();
        client.WaitReady(before + 1);
    }
    /* Before the group: the logger must be in place before loop threads start and after they end. */
    CapturingLogger logger{NVX_LL_TRACE};
    FakeClockGroup group_;
};

TEST_F(StandardRetry, BucketsSpendAndReturnCapacity) {
    {
        nvx_retry_strategy *strategy = New(0);
        ASSERT_NE(nullptr, strategy);
        RetryClient a;
        a.Acquire(strategy, "part-a");
        Retry(a, NVX_RETRY_ERROR_TYPE_TRANSIENT);
        // Checked now because the bucket is full again later, and the next transient retry then
        // logs the same line a second time.
        EXPECT_EQ(1u, logger.Count("reducing retry capacity by 10 from 500"));

        /* Another spelling of the partition shares the bucket. */
        RetryClient upper;
        upper.Acquire(strategy, "Part-A");
        Retry(upper, NVX_RETRY_ERROR_TYPE_SERVER_ERROR);
        EXPECT_EQ(1u, logger.Count("reducing retry capacity by 5 from 490"));
        // The bucket stands at 485. This success returns the 5 units of the server error, making
        // 490, and the next returns the 10 of the transient one, making 500.
        EXPECT_EQ(0, nvx_retry_token_record_success(upper.token));
        EXPECT_EQ(0, nvx_retry_token_record_success(a.token));
        EXPECT_EQ(1u, logger.Count("new capacity is 500."));
        /* A second success adds nothing. */
        EXPECT_EQ(0, nvx_retry_token_record_success(a.token));
        EXPECT_EQ(1u, logger.Count("adding 0 units"));

        /* Client errors are refused and spend nothing. */
        EXPECT_EQ(-1, a.Schedule(NVX_RETRY_ERROR_TYPE_CLIENT_ERROR));
        EXPECT_EQ(0x042E, nvx_last_error());

        /* Three retries per token; the fourth is refused by the backoff and its units come back. */
        Retry(a, NVX_RETRY_ERROR_TYPE_TRANSIENT);
        Retry(a, NVX_RETRY_ERROR_TYPE_TRANSIENT);
        // The bucket went from 500 to 490 to 480. This call takes 10 more before the backoff
        // refuses it, and they must come back.
        EXPECT_EQ(-1, a.Schedule(NVX_RETRY_ERROR_TYPE_TRANSIENT));
        EXPECT_EQ(0x042D, nvx_last_error());
        // The first token has no retries left, so a fresh one on the same partition is needed to
        // make the log show the level, 480.
        RetryClient other;
        other.Acquire(strategy, "part-a");
        Retry(other, NVX_RETRY_ERROR_TYPE_THROTTLING);
        EXPECT_EQ(1u, logger.Count("reducing retry capacity by 5 from 480"));
        /* The refused retry left the token's cost as it was. */
        EXPECT_EQ(0, nvx_retry_token_record_success(a.token));
        // The first match came from the earlier success. A success gives back the cost of the last
        // accepted retry, 10, not the 20 spent since the previous success.
        EXPECT_EQ(2u, logger.Count("adding 10 units"));

        nvx_retry_token_release(a.token);
        nvx_retry_token_release(upper.token);
        nvx_retry_token_release(other.token);
        nvx_retry_strategy_release(strategy);
    }
}

TEST_F(StandardRetry, AnEmptyBucketRefusesUntilASuccess) {
    {
        // 13 units: the transient retry takes 10 and leaves 3. The throttling retry costs 5 but
        // takes the 3 that remain, so a retry is refused only at zero.
        nvx_retry_strategy *strategy = New(13);
        RetryClient client;
        client.Acquire(strategy);
        Retry(client, NVX_RETRY_ERROR_TYPE_TRANSIENT);
        Retry(client, NVX_RETRY_ERROR_TYPE_THROTTLING);
        EXPECT_EQ(1u, logger.Count("reducing retry capacity by 3 from 3"));
        EXPECT_EQ(-1, client.Schedule(NVX_RETRY_ERROR_TYPE_THROTTLING));
        EXPECT_EQ(NVX_IO_RETRY_PERMISSION_DENIED, nvx_last_error());

        /* An absent and an empty partition id are the same partition. */
        RetryClient empty;
        empty.Acquire(strategy, "");
        EXPECT_EQ(-1, empty.Schedule(NVX_RETRY_ERROR_TYPE_TRANSIENT));
        EXPECT_EQ(NVX_IO_RETRY_PERMISSION_DENIED, nvx_last_error());
        // Returns the 3 units last taken, not all 13, so the next transient retry again finds 3
        // and spends just those.
        EXPECT_EQ(0, nvx_retry_token_record_success(client.token));
        Retry(empty, NVX_RETRY_ERROR_TYPE_TRANSIENT);
        EXPECT_EQ(2u, logger.Count("reducing retry capacity by 3 from 3"));
        EXPECT_EQ(2u, logger.Count("from 3 and scheduling"));

        nvx_retry_token_release(client.token);
        nvx_retry_token_release(empty.token);
        nvx_retry_strategy_release(strategy);
    }
}

TEST_F(StandardRetry, NeedsALoopGroup) {
    // The group sits in the nested backoff options, which are zeroed here too.
    nvx_standard_retry_options options{};
    EXPECT_EQ(nullptr, nvx_retry_strategy_new_standard(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

}  // namespace
