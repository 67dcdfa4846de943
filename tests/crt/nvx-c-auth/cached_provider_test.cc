#include "auth_test_support.h"

#include <nvx/common/error.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace cached_provider_test {

namespace {

using auth_test::Cur;
using auth_test::ShutdownCounter;

constexpr uint64_t kSecond = 1000000000ULL;
constexpr uint64_t kWallStart = 1700000000ULL; /* seconds */

std::atomic<uint64_t> g_monotonic{0};
std::atomic<uint64_t> g_wall{0};
std::atomic<int> g_wall_reads{0};

int FakeMonotonic(uint64_t *now) {
    *now = g_monotonic.load();
    return 0;
}

int FakeWall(uint64_t *now) {
    ++g_wall_reads;
    *now = g_wall.load();
    return 0;
}

/* Moves both fake clocks forward together. */
void Advance(uint64_t seconds) {
    g_monotonic += seconds * kSecond;
    g_wall += seconds * kSecond;
}

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

/*
 * A source whose answers the test scripts: it records each query and answers when the test says, on the test's
 * thread, or at once from its own worker thread.
 */
class ScriptedSource {
  public:
    explicit ScriptedSource(bool answer_on_worker = false) : answer_on_worker_(answer_on_worker) {
        nvx_credentials_provider_delegate_options options = {{}, &ScriptedSource::Get, this};
        provider_ = nvx_credentials_provider_new_delegate(Alloc(), &options);
        if (answer_on_worker_) {
            worker_ = std::thread([this] { Work(); });
        }
    }
    ~ScriptedSource() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
        nvx_credentials_provider_release(provider_);
    }

    nvx_credentials_provider *provider() { return provider_; }
    int queries() const { return queries_.load(); }

    /* The credentials of the next answers; expiration in seconds since the epoch. */
    void SetNext(uint64_t expiration, int error_code = 0) {
        std::lock_guard<std::mutex> guard(lock_);
        next_expiration_ = expiration;
        next_error_ = error_code;
    }
    void RefuseNext(int error_code) { refuse_error_ = error_code; }

    /* Answers the oldest held query on this thread. */
    void AnswerHeld() {
        Pending pending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ASSERT_FALSE(held_.empty());
            pending = held_.front();
            held_.pop_front();
        }
        Answer(pending);
    }

  private:
    struct Pending {
        nvx_on_get_credentials_callback_fn *callback = nullptr;
        void *user_data = nullptr;
    };

    static int Get(void *self_ptr, nvx_on_get_credentials_callback_fn callback, void *user_data) {
        auto *self = static_cast<ScriptedSource *>(self_ptr);
        ++self->queries_;
        if (self->refuse_error_ != 0) {
            int error = self->refuse_error_;
            self->refuse_error_ = 0;
            return nvx_raise_error(error);
        }
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->held_.push_back({callback, user_data});
        }
        self->wake_.notify_all();
        return NVX_OP_SUCCESS;
    }

    void Answer(const Pending &pending) {
        uint64_t expiration;
        int error;
        {
            std::lock_guard<std::mutex> guard(lock_);
            expiration = next_expiration_;
            error = next_error_;
        }
        nvx_credentials *credentials =
            error == 0 ? nvx_credentials_new(Alloc(), Cur("SRC"), Cur("SRCSECRET"), Cur(""), expiration) : nullptr;
        pending.callback(credentials, error, pending.user_data);
        nvx_credentials_release(credentials);
    }

    void Work() {
        std::unique_lock<std::mutex> guard(lock_);
        while (true) {
            wake_.wait(guard, [this] { return stopping_ || !held_.empty(); });
            if (held_.empty()) {
                return;
            }
            Pending pending = held_.front();
            held_.pop_front();
            guard.unlock();
            Answer(pending);
            guard.lock();
        }
    }

    bool answer_on_worker_;
    nvx_credentials_provider *provider_ = nullptr;
    std::atomic<int> queries_{0};
    int refuse_error_ = 0;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Pending> held_;
    bool stopping_ = false;
    uint64_t next_expiration_ = UINT64_MAX;
    int next_error_ = 0;
    std::thread worker_;
};

/* One caller's view: how often it was answered and with what. */
struct Caller {
    std::atomic<int> calls{0};
    nvx_credentials *credentials = nullptr;
    int error_code = -1;

    static void Callback(nvx_credentials *credentials, int error_code, void *user_data) {
        auto *caller = static_cast<Caller *>(user_data);
        nvx_credentials_release(caller->credentials);
        caller->credentials = credentials;
        nvx_credentials_acquire(credentials);
        caller->error_code = error_code;
        ++caller->calls;
    }
    ~Caller() { nvx_credentials_release(credentials); }
};

class CachedProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_monotonic = 1000 * kSecond;
        g_wall = kWallStart * kSecond;
    }

    nvx_credentials_provider *MakeCached(
        ScriptedSource &source,
        uint64_t interval_ms,
        ShutdownCounter *shutdown = nullptr,
        nvx_allocator *allocator = Alloc()) {
        nvx_credentials_provider_cached_options options = {};
        if (shutdown) {
            options.shutdown_options = shutdown->Options();
        }
        options.source = source.provider();
        options.refresh_time_in_milliseconds = interval_ms;
        options.high_res_clock_fn = FakeMonotonic;
        options.system_clock_fn = FakeWall;
        return nvx_credentials_provider_new_cached(allocator, &options);
    }

    /* One request answered from the cache (true) or by a new source query, answered at once (false). */
    bool RequestIsCacheHit(nvx_credentials_provider *cached, ScriptedSource &source) {
        int before = source.queries();
        Caller caller;
        nvx_credentials_provider_get_credentials(cached, Caller::Callback, &caller);
        if (source.queries() == before) {
            EXPECT_EQ(1, caller.calls.load());
            return true;
        }
        source.AnswerHeld();
        EXPECT_EQ(1, caller.calls.load());
        return false;
    }
};

TEST_F(CachedProviderTest, TwoRequestsWhileEmptyShareOneQuery) {
    ScriptedSource source;
    ShutdownCounter shutdown;
    nvx_credentials_provider *cached = MakeCached(source, 900000, &shutdown);
    Caller first, second;
    nvx_credentials_provider_get_credentials(cached, Caller::Callback, &first);
    nvx_credentials_provider_get_credentials(cached, Caller::Callback, &second);
    EXPECT_EQ(1, source.queries());
    EXPECT_EQ(0, first.calls.load());
    source.AnswerHeld();
    EXPECT_EQ(1, first.calls.load());
    EXPECT_EQ(1, second.calls.load());
    ASSERT_NE(nullptr, first.credentials);
    EXPECT_EQ(first.credentials, second.credentials);
    EXPECT_EQ(0, first.error_code);

    Caller third;
    nvx_credentials_provider_get_credentials(cached, Caller::Callback, &third);
    EXPECT_EQ(1, source.queries());
    EXPECT_EQ(first.credentials, third.credentials);

    nvx_credentials_provider_release(cached);
    EXPECT_EQ(1, shutdown.count);
}

struct RefreshCase {
    const char *label;
    uint64_t interval_ms;
    uint64_t expires_in; /* seconds after delivery; UINT64_MAX never expires */
    uint64_t last_cached; /* seconds after delivery still answered from the cache */
    bool ever_refreshes;
};

TEST_F(CachedProviderTest, RefreshTimes) {
    const RefreshCase cases[] = {
        /* 300 s before the expiration, not after the interval. */
        {"one hour, 15-minute interval", 900000, 3600, 3299, true},
        {"never expires, no interval", 0, UINT64_MAX, 10 * 365 * 86400ULL, false},
        {"never expires, 15-minute interval", 900000, UINT64_MAX, 899, true},
        /* Inside the 300 s margin: refreshed at the expiration itself. */
        {"200 s, 15-minute interval", 900000, 200, 199, true},
        {"200 s, no interval", 0, 200, 199, true},
        {"expiring at delivery, no interval", 0, 0, 0, true},
        {"interval saturates", UINT64_MAX, UINT64_MAX, 100 * 365 * 86400ULL, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        ScriptedSource source;
        nvx_credentials_provider *cached = MakeCached(source, c.interval_ms);
        uint64_t expiration = c.expires_in == UINT64_MAX ? UINT64_MAX : kWallStart + c.expires_in;
        source.SetNext(expiration);
        EXPECT_FALSE(RequestIsCacheHit(cached, source));

        uint64_t delivered_mono = g_monotonic.load();
        uint64_t delivered_wall = g_wall.load();
        if (c.last_cached > 0 || !c.ever_refreshes) {
            g_monotonic = delivered_mono + c.last_cached * kSecond;
            g_wall = delivered_wall + c.last_cached * kSecond;
            EXPECT_TRUE(RequestIsCacheHit(cached, source));
        }
        if (c.ever_refreshes) {
            g_monotonic = delivered_mono + (c.last_cached + 1) * kSecond;
            g_wall = delivered_wall + (c.last_cached + 1) * kSecond;
            if (c.expires_in == 0) {
                g_monotonic = delivered_mono;
            }
            EXPECT_FALSE(RequestIsCacheHit(cached, source));
            EXPECT_EQ(2, source.queries());
        } else {
            EXPECT_EQ(1, source.queries());
        }
        nvx_credentials_provider_release(cached);
    }
}

TEST_F(CachedProviderTest, FailedRefreshReachesEveryWaiterAndTheNextRequestQueries) {
    ScriptedSource source;
    nvx_credentials_provider *cached = MakeCached(source, 900000);
    source.SetNext(0, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE);
    Caller waiters[3];
    for (auto &waiter : waiters) {
        nvx_credentials_provider_get_credentials(cached, Caller::Callback, &waiter);
    }
    EXPECT_EQ(1, source.queries());
    source.AnswerHeld();
    for (auto &waiter : waiters) {
        EXPECT_EQ(1, waiter.calls.load());
        EXPECT_EQ(nullptr, waiter.credentials);
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, waiter.error_code);
    }
    source.SetNext(UINT64_MAX);
    EXPECT_FALSE(RequestIsCacheHit(cached, source));
    EXPECT_EQ(2, source.queries());
    EXPECT_TRUE(RequestIsCacheHit(cached, source));
    nvx_credentials_provider_release(cached);
}

TEST_F(CachedProviderTest, SourceRefusingTheQueryAnswersTheQueueAtOnce) {
    ScriptedSource source;
    nvx_credentials_provider *cached = MakeCached(source, 900000);
    source.RefuseNext(NVX_AUTH_CREDENTIALS_PROVIDER_ZIVRO_SOURCE_FAILURE);
    Caller caller;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(cached, Caller::Callback, &caller));
    EXPECT_EQ(1, caller.calls.load());
    EXPECT_EQ(nullptr, caller.credentials);
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_ZIVRO_SOURCE_FAILURE, caller.error_code);
    /* Nothing is left waiting: the next request starts a new query. */
    EXPECT_FALSE(RequestIsCacheHit(cached, source));
    EXPECT_EQ(2, source.queries());
    nvx_credentials_provider_release(cached);
}

TEST_F(CachedProviderTest, ReleasedWhileAQueryIsOutstanding) {
    ScriptedSource source;
    ShutdownCounter shutdown;
    nvx_credentials_provider *cached = MakeCached(source, 0, &shutdown);
    Caller caller;
    nvx_credentials_provider_get_credentials(cached, Caller::Callback, &caller);
    nvx_credentials_provider_release(cached);
    EXPECT_EQ(0, shutdown.count); /* the queued caller holds the provider */
    source.AnswerHeld();
    EXPECT_EQ(1, caller.calls.load());
    EXPECT_EQ(1, shutdown.count);
}

TEST_F(CachedProviderTest, CacheHitTouchesNoHeapAndNoWallClock) {
    ScriptedSource source;
    auth_test::TrackingAllocator allocator;
    nvx_credentials_provider *cached = MakeCached(source, 900000, nullptr, allocator.get());
    source.SetNext(kWallStart + 3600);
    EXPECT_FALSE(RequestIsCacheHit(cached, source));
    size_t acquisitions = allocator.Acquisitions();
    int wall_reads = g_wall_reads.load();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(RequestIsCacheHit(cached, source));
    }
    EXPECT_EQ(acquisitions, allocator.Acquisitions());
    EXPECT_EQ(wall_reads, g_wall_reads.load());
    nvx_credentials_provider_release(cached);
    EXPECT_EQ(0u, allocator.LiveBlocks());
}

TEST_F(CachedProviderTest, DefaultClocksAndRefusedOptions) {
    ScriptedSource source;
    nvx_credentials_provider_cached_options options = {};
    options.source = source.provider();
    nvx_credentials_provider *cached = nvx_credentials_provider_new_cached(Alloc(), &options);
    source.SetNext(UINT64_MAX);
    EXPECT_FALSE(RequestIsCacheHit(cached, source));
    EXPECT_TRUE(RequestIsCacheHit(cached, source));
    nvx_credentials_provider_release(cached);

    options.source = nullptr;
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_cached(Alloc(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

TEST_F(CachedProviderTest, ManyThreadsOneQueryPerStalePeriod) {
    ScriptedSource source(true /* answers on its own thread */);
    nvx_credentials_provider *cached = MakeCached(source, 60000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        Advance(61); /* every round starts stale */
        std::vector<Caller> callers(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                nvx_credentials_provider_get_credentials(cached, Caller::Callback, &callers[t]);
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        /* The source's thread answers the queued callers; wait for every one. */
        for (auto &caller : callers) {
            while (caller.calls.load() == 0) {
                std::this_thread::yield();
            }
        }
        EXPECT_EQ(round + 1, source.queries());
        for (auto &caller : callers) {
            EXPECT_EQ(1, caller.calls.load());
            EXPECT_EQ(0, caller.error_code);
            EXPECT_NE(nullptr, caller.credentials);
        }
    }
    nvx_credentials_provider_release(cached);
}

}  // namespace

}  // namespace cached_provider_test
