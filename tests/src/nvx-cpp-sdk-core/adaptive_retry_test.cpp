/*
 * Checks the token bucket behind the adaptive retry strategy, and the strategy's use of it,
 * against exact numbers. Time comes from FakeClock or from points built by At, so expected values
 * do not depend on the real clock. Most bucket tests construct a chosen state, drive a few steps
 * and compare rates and capacities. The last one shares a bucket between threads and checks only
 * bounds that hold for any interleaving.
 */
#include <nvx/core/client/AdaptiveRetryStrategy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace adaptive_retry_test {

using namespace Nvx::Client;
using Nvx::Utils::DateTime;

namespace {

constexpr int64_t kBase = 1700000000000;  // milliseconds since the epoch

DateTime At(int64_t offsetMillis) { return DateTime(int64_t{kBase + offsetMillis}); }

// A clock that only moves when the bucket waits, by exactly the time it asked to wait.
struct FakeClock {
  std::mutex mutex;
  int64_t millis = kBase;
  std::vector<int64_t> waits;

  // Both callbacks capture this, so the clock has to outlive every use the bucket makes of them.
  // The wait callback ignores the condition variable and the bucket's lock and moves the time on
  // at once: a wait of 1500000000 ns advances millis by 1500.
  RetryTokenBucket::TimeSource Source() {
    return {[this] {
              std::lock_guard<std::mutex> lock(mutex);
              return DateTime(int64_t{millis});
            },
            [this](std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds wait) {
              std::lock_guard<std::mutex> lock(mutex);
              waits.push_back(wait.count());
              millis += wait.count() / 1000000;
            }};
  }
};

HttpResponseOutcome Failure(CoreErrors kind, RetryableType retry, const std::string& name) {
  return HttpResponseOutcome(NVXError<CoreErrors>(kind, retry, name, ""));
}

// A bucket whose measured rate is `rate` and whose current half-second has already been counted.
RetryTokenBucket MeasuredAt(double rate) {
  // Rounds the time down to a half second, here 1700000000.0 s. With this as the last counted one,
  // an update at At(0) finds no new half second and leaves the measured rate alone.
  const double bucket = std::floor(At(0).Millis() / 1000.0 * 2) / 2;
  return RetryTokenBucket(0, 0, 0, DateTime(int64_t{0}), rate, bucket, 0, false, 0, DateTime(int64_t{0}));
}

}  // namespace

TEST(AdaptiveRetryStrategy, SendsFreelyUntilTheFirstThrottle) {
  AdaptiveRetryStrategy strategy(3);
  FakeClock clock;
  auto source = clock.Source();
  source.waitFor = [](std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds) {
    ADD_FAILURE() << "a disabled limiter never waits";
  };
  strategy.GetRetryTokenBucket().SetTimeSource(source);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(strategy.HasSendToken());
  EXPECT_FALSE(strategy.GetRetryTokenBucket().IsEnabled());
  EXPECT_STREQ("adaptive", strategy.GetStrategyName());
  EXPECT_EQ(3, strategy.GetMaxAttempts());

  // Bookkeeping measures and recomputes also while disabled; a success returns a quota unit.
  ASSERT_TRUE(strategy.GetRetryQuotaContainer()->AcquireRetryQuota(5));
  strategy.RequestBookkeeping(HttpResponseOutcome(std::shared_ptr<Nvx::Http::HttpResponse>()));
  // 500 units at the start, less the 5 acquired, plus 1 returned by the success.
  EXPECT_EQ(496, strategy.GetRetryQuotaContainer()->GetRetryQuota());
  EXPECT_FALSE(strategy.GetRetryTokenBucket().IsEnabled());
  strategy.RequestBookkeeping(Failure(CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE, "SlowDown"));
  EXPECT_TRUE(strategy.GetRetryTokenBucket().IsEnabled());
}

TEST(AdaptiveRetryStrategy, RecognisesThrottlingAnswers) {
  struct Case {
    HttpResponseOutcome outcome;
    bool throttling;
  };
  // The retry type, the error kind or the exception name is enough by itself; being merely
  // retryable is not.
  const std::vector<Case> cases = {
      {HttpResponseOutcome(std::shared_ptr<Nvx::Http::HttpResponse>()), false},
      {Failure(CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE_THROTTLING, ""), true},
      {Failure(CoreErrors::THROTTLING, RetryableType::NOT_RETRYABLE, ""), true},
      {Failure(CoreErrors::SLOW_DOWN, RetryableType::NOT_RETRYABLE, ""), true},
      {Failure(CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "Cx9ThrottledException"), true},
      {Failure(CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "RequestThrottled"), true},
      {Failure(CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "throttling"), false},
      {Failure(CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE, "ServiceUnavailable"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.throttling, AdaptiveRetryStrategy::IsThrottlingResponse(c.outcome))
        << (c.outcome.IsSuccess() ? "success" : c.outcome.GetError().GetExceptionName());
  }
}

TEST(RetryTokenBucket, AThrottleCutsTheRateToSeventyPercentOfTheMeasuredRate) {
  RetryTokenBucket fast = MeasuredAt(10);
  fast.UpdateClientSendingRate(true, At(0));
  // 0.7 * 10 = 7 sets both rate and capacity. For the slow bucket below, 0.7 * 0.2 = 0.14 is
  // raised to the minimum rate of 0.5, and the capacity to its minimum of 1.
  EXPECT_EQ(7.0, fast.GetFillRate());
  EXPECT_EQ(7.0, fast.GetMaxCapacity());
  EXPECT_EQ(0.0, fast.GetCurrentCapacity());
  EXPECT_EQ(10.0, fast.GetLastMaxRate());
  EXPECT_TRUE(fast.IsEnabled());

  RetryTokenBucket slow = MeasuredAt(0.2);
  slow.UpdateClientSendingRate(true, At(0));
  EXPECT_EQ(0.5, slow.GetFillRate());
  EXPECT_EQ(1.0, slow.GetMaxCapacity());

  // Long after the throttle the cubic curve has grown far past it; twice the measured rate caps it.
  fast.UpdateClientSendingRate(false, At(60000));
  EXPECT_EQ(2 * fast.GetMeasuredTxRate(), fast.GetFillRate());
}

TEST(RetryTokenBucket, CubicCurveAndMeasuredRateMatchTheReferenceFloats) {
  // Reference values from python3 floats (float.hex) over the same formulas.
  RetryTokenBucket bucket(0, 0, 0, DateTime(int64_t{0}), 0, 0, 0, true, 10, At(0));
  // The window is the time the curve needs to climb back to the last maximum: the cube root of 10
  // * 0.3 / 0.4 = 7.5, about 1.957 s. The curve gives 7 at the throttle, almost 10 after 1957 ms
  // and about 21.27 after 5 s.
  const double window = bucket.CalculateTimeWindow();
  EXPECT_EQ(0x1.f51a62037e955p+0, window);
  EXPECT_EQ(0x1.c000000000000p+2, bucket.CUBICSuccess(At(0), window));
  EXPECT_EQ(0x1.3ffffffffb82fp+3, bucket.CUBICSuccess(At(1957), window));
  EXPECT_EQ(0x1.5442a29b190a6p+4, bucket.CUBICSuccess(At(5000), window));
  EXPECT_EQ(7.0, bucket.CUBICThrottle(10));

  struct Step {
    int64_t offset;
    double measured;
  };
  // The rate changes only when a new half second begins, to 0.8 times the new requests per second
  // plus 0.2 times the old rate. The updates at 100, 499 and 500 ms make 3 in 0.5 s, so 0.8 * 6 =
  // 4.8; by 1600 ms 2 more came in 1 s, so 0.8 * 2 + 0.2 * 4.8 = 2.56.
  const std::vector<Step> steps = {
      {0, 0x1.02b5680248db9p-31},    {100, 0x1.02b5680248db9p-31},  {499, 0x1.02b5680248db9p-31},
      {500, 0x1.333333334d123p+2},   {750, 0x1.333333334d123p+2},   {1600, 0x1.47ae147aeba0ep+1},
      {1700, 0x1.47ae147aeba0ep+1},  {4250, 0x1.26e978d502176p+0},  {4251, 0x1.26e978d502176p+0},
  };
  RetryTokenBucket fresh;
  for (const auto& step : steps) {
    fresh.UpdateMeasuredRate(At(step.offset));
    EXPECT_EQ(step.measured, fresh.GetMeasuredTxRate()) << "at +" << step.offset << " ms";
  }
}

TEST(RetryTokenBucket, AcquireWaitsForTheMissingTokensOnce) {
  FakeClock clock;
  RetryTokenBucket bucket(0.5, 1.0, 0.25, At(0), 0, 0, 0, true, 0, At(0));
  bucket.SetTimeSource(clock.Source());
  EXPECT_FALSE(bucket.Acquire(1, true));  // fail-fast takes nothing
  EXPECT_EQ(0.25, bucket.GetCurrentCapacity());
  EXPECT_TRUE(clock.waits.empty());

  EXPECT_TRUE(bucket.Acquire(1));
  ASSERT_EQ(1u, clock.waits.size());
  // 0.75 tokens are missing at 0.5 tokens per second, hence 1.5 s. The refill after the wait gives
  // exactly 1 token, which is then taken.
  EXPECT_EQ(1500000000, clock.waits[0]);
  EXPECT_EQ(0.0, bucket.GetCurrentCapacity());
}

TEST(RetryTokenBucket, TheFirstRefillOnlyRecordsTheTime) {
  RetryTokenBucket bucket(2, 10, 0, DateTime(int64_t{0}), 0, 0, 0, true, 0, DateTime(int64_t{0}));
  // A zero timestamp means no refill has happened yet; counting the time since the epoch would
  // fill the bucket at once.
  bucket.Refill(At(0));
  EXPECT_EQ(0.0, bucket.GetCurrentCapacity());
  bucket.Refill(At(1500));
  EXPECT_EQ(3.0, bucket.GetCurrentCapacity());
  bucket.Refill(At(60000));
  EXPECT_EQ(10.0, bucket.GetCurrentCapacity());
}

TEST(RetryTokenBucket, ConcurrentSendersAndBookkeepingShareOneBucket) {
  FakeClock clock;
  RetryTokenBucket bucket;
  bucket.SetTimeSource(clock.Source());
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Fail-fast keeps the threads from waiting. Each thread acquires before it updates, so the
        // first call on the bucket meets a still disabled limiter and is granted, whatever the
        // thread order.
        if (bucket.Acquire(1, true)) granted++;
        bucket.UpdateClientSendingRate((i + t) % 7 == 0, At(i * 10));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(bucket.IsEnabled());
  EXPECT_GT(granted.load(), 0);
  EXPECT_GE(bucket.GetFillRate(), 0.5);
  EXPECT_LE(bucket.GetCurrentCapacity(), bucket.GetMaxCapacity());
}

}  // namespace adaptive_retry_test
