/*
 * Pins the arithmetic of the client retry policies: how long each waits, how many attempts it
 * allows and what a retry costs. The small helpers build errors of a given kind, and the tests
 * feed them straight to strategies and quota containers, without a client or a network. Asking a
 * standard strategy whether to retry also draws on its quota container, so the order of the
 * expectations in those tests is part of what they check. The last test shares one container
 * between threads.
 */
#include <nvx/core/client/AdaptiveRetryStrategy.h>
#include <nvx/core/client/RetryStrategy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestLogSystem.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace retry_strategy_test {

using namespace Nvx::Client;
using Nvx::Http::HttpResponseCode;

namespace {

NVXError<CoreErrors> Error(CoreErrors kind, RetryableType retry, const std::string& name = "") {
  return NVXError<CoreErrors>(kind, retry, name, "message");
}

NVXError<CoreErrors> Retryable() { return Error(CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE); }
NVXError<CoreErrors> Throttling() {
  return Error(CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING, "ThrottlingException");
}

// Takes the error by value, so the header is set on a copy and the caller's error stays as it was.
NVXError<CoreErrors> WithRetryAfter(NVXError<CoreErrors> error, const std::string& value) {
  error.SetResponseHeaders({{"x-nvz-retry-after", value}});
  return error;
}

}  // namespace

TEST(LegacyRetryStrategy, DoublesItsDelayAndStopsAtTheMaximum) {
  // Allows 10 retries with a scale of 25 ms. The delay is 25 * 2^retries, so 1 gives 50 and 10
  // gives 25 * 1024 = 25600, but zero retries give 0 rather than 25.
  DefaultRetryStrategy strategy(10, 25);
  EXPECT_EQ(0, strategy.CalculateDelayBeforeNextRetry(Retryable(), 0));
  EXPECT_EQ(50, strategy.CalculateDelayBeforeNextRetry(Retryable(), 1));
  EXPECT_EQ(100, strategy.CalculateDelayBeforeNextRetry(Retryable(), 2));
  EXPECT_EQ(25600, strategy.CalculateDelayBeforeNextRetry(Retryable(), 10));
  // The second argument is the number of retries already made: after 9 a tenth is allowed, after
  // 10 none. GetMaxAttempts below adds the first attempt and so gives 11.
  EXPECT_TRUE(strategy.ShouldRetry(Retryable(), 9));
  EXPECT_FALSE(strategy.ShouldRetry(Retryable(), 10));
  EXPECT_FALSE(strategy.ShouldRetry(Error(CoreErrors::INTERNAL_FAILURE, RetryableType::NOT_RETRYABLE), 0));
  // A throttle that only the standard policy retries.
  EXPECT_FALSE(strategy.ShouldRetry(
      Error(CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING, "TooManyRequestsException"), 0));
  EXPECT_EQ(11, strategy.GetMaxAttempts());
  EXPECT_STREQ("default", strategy.GetStrategyName());
  EXPECT_TRUE(strategy.HasSendToken());
}

TEST(LegacyRetryStrategy, SpecifiedNamesAreRetriedWhateverTheirKindButNotPastTheMaximum) {
  SpecifiedRetryableErrorsRetryStrategy strategy({"TooManyRequestsException"}, 3, 25);
  const auto named = Error(CoreErrors::THROTTLING, RetryableType::NOT_RETRYABLE, "TooManyRequestsException");
  EXPECT_TRUE(strategy.ShouldRetry(named, 0));
  EXPECT_TRUE(strategy.ShouldRetry(named, 2));
  EXPECT_FALSE(strategy.ShouldRetry(named, 3));
  // Names are compared with their case, and this error is not retryable by itself, so the
  // lower-case spelling is refused.
  EXPECT_FALSE(strategy.ShouldRetry(Error(CoreErrors::THROTTLING, RetryableType::NOT_RETRYABLE, "toomanyrequestsexception"), 0));
  EXPECT_TRUE(strategy.ShouldRetry(Retryable(), 0));
  EXPECT_STREQ("default", strategy.GetStrategyName());
}

TEST(RetryStrategyInternals, StandardOnlyErrorsAndLegacyDetection) {
  struct Case {
    NVXError<CoreErrors> error;
    bool standardOnly;
  };
  // An unknown error on a 429 counts as standard-only when it has a name; the twin below differs
  // just in its empty name and does not count.
  auto unknown429 = Error(CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "Busy");
  unknown429.SetResponseCode(HttpResponseCode::TOO_MANY_REQUESTS);
  auto unknown429NoName = Error(CoreErrors::UNKNOWN, RetryableType::RETRYABLE, "");
  unknown429NoName.SetResponseCode(HttpResponseCode::TOO_MANY_REQUESTS);
  // Both kind and name decide: "TooManyRequestsException" under SLOW_DOWN is not standard-only,
  // and neither is NETWORK_CONNECTION with another name.
  const std::vector<Case> cases = {
      {Error(CoreErrors::NETWORK_CONNECTION, RetryableType::RETRYABLE, "IDPCommunicationError"), true},
      {Error(CoreErrors::NETWORK_CONNECTION, RetryableType::RETRYABLE, "Other"), false},
      {Error(CoreErrors::THROTTLING, RetryableType::RETRYABLE, "PriorRequestNotComplete"), true},
      {Error(CoreErrors::THROTTLING, RetryableType::RETRYABLE, "ThrottlingException"), false},
      {Error(CoreErrors::SLOW_DOWN, RetryableType::RETRYABLE, "TooManyRequestsException"), false},
      {unknown429, true},
      {unknown429NoName, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.standardOnly, Internal::IsStandardOnlyRetryableError(c.error)) << c.error.GetExceptionName();
  }
  DefaultRetryStrategy legacy;
  StandardRetryStrategy standard;
  AdaptiveRetryStrategy adaptive;
  EXPECT_TRUE(Internal::IsLegacyRetryStrategy(&legacy));
  EXPECT_FALSE(Internal::IsLegacyRetryStrategy(nullptr));
  EXPECT_FALSE(Internal::IsLegacyRetryStrategy(&standard));
  EXPECT_FALSE(Internal::IsLegacyRetryStrategy(&adaptive));
}

TEST(StandardRetryStrategy, BoundsAttemptsAndDrawsOnItsQuota) {
  // The 3 counts attempts, not retries as in the legacy strategy: after 0 and 1 retries another is
  // allowed, after 2 it is refused. The refused calls draw nothing from the quota.
  StandardRetryStrategy strategy(3);
  EXPECT_STREQ("standard", strategy.GetStrategyName());
  EXPECT_EQ(3, strategy.GetMaxAttempts());
  EXPECT_TRUE(strategy.ShouldRetry(Retryable(), 0));
  EXPECT_TRUE(strategy.ShouldRetry(Retryable(), 1));
  EXPECT_FALSE(strategy.ShouldRetry(Retryable(), 2));
  EXPECT_FALSE(strategy.ShouldRetry(Error(CoreErrors::INTERNAL_FAILURE, RetryableType::NOT_RETRYABLE), 0));
  // Two retries of 14 units each, from a container of its own.
  EXPECT_EQ(500 - 28, strategy.GetRetryQuotaContainer()->GetRetryQuota());

  // A success gives back one unit; after a retry it gives back what the retry cost.
  strategy.RequestBookkeeping(HttpResponseOutcome(std::shared_ptr<Nvx::Http::HttpResponse>()));
  // The balance runs 472 + 1 = 473 here, then 473 + 14 = 487 once the retried error is passed
  // along. A failed outcome gives nothing back, so the last check still sees 487.
  EXPECT_EQ(500 - 27, strategy.GetRetryQuotaContainer()->GetRetryQuota());
  strategy.RequestBookkeeping(HttpResponseOutcome(std::shared_ptr<Nvx::Http::HttpResponse>()), Retryable());
  EXPECT_EQ(500 - 13, strategy.GetRetryQuotaContainer()->GetRetryQuota());
  strategy.RequestBookkeeping(HttpResponseOutcome(Retryable()), Retryable());
  EXPECT_EQ(500 - 13, strategy.GetRetryQuotaContainer()->GetRetryQuota());
}

TEST(StandardRetryStrategy, AnExhaustedSharedQuotaRefusesRetries) {
  auto container = std::make_shared<DefaultRetryQuotaContainer>();
  // Leaves 3 of 500 units. The refused retry must not take those 3, or the 2 released later would
  // not make up the 5 that the next retry needs.
  ASSERT_TRUE(container->AcquireRetryQuota(497));
  StandardRetryStrategy strategy(container, 10);
  EXPECT_FALSE(strategy.ShouldRetry(Retryable(), 0));  // 5 units needed, 3 left
  container->ReleaseRetryQuota(2);
  EXPECT_TRUE(strategy.ShouldRetry(Retryable(), 0));
  EXPECT_EQ(0, container->GetRetryQuota());
}

TEST(StandardRetryStrategy, DelayFollowsTheDrawTheBackoffAndRetryAfter) {
  NvxTest::ScopedCapture log;
  struct Case {
    NVXError<CoreErrors> error;
    long retries;
    uint32_t draw;
    long expected;
  };
  // The draw counts modulo 10000 as a fraction of the backoff: 9999 gives 20000 * 0.9999 = 19998,
  // and 10000 wraps to 0. Forty retries still end at the cap. A server wish of 1500 replaces the
  // computed 300, while 90000 is cut to 300 + 5000 = 5300.
  const std::vector<Case> cases = {
      {Throttling(), 5, 9999, 19998},  // 1 s * 32, capped at 20 s
      {Throttling(), 5, 10000, 0},
      {Throttling(), 40, 19999, 19998},
      {Retryable(), 3, 7500, 300},  // 0.05 s * 8 * 0.75
      {Retryable(), 0, 0, 0},
      {WithRetryAfter(Retryable(), "1500"), 3, 7500, 1500},
      {WithRetryAfter(Retryable(), "90000"), 3, 7500, 5300},
      {WithRetryAfter(Retryable(), "abc"), 3, 7500, 300},
      {WithRetryAfter(Retryable(), "0"), 3, 7500, 300},
      {WithRetryAfter(Retryable(), "-1"), 3, 7500, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Internal::StandardRetryDelay(c.error, c.retries, 0.05, c.draw))
        << c.error.GetExceptionName() << " after " << c.retries << " draw " << c.draw;
  }
  EXPECT_TRUE(log->Contains("Ignoring invalid x-nvz-retry-after value: -1"));

  StandardRetryStrategy strategy(3);
  // The draw is random here, so the loop checks the range: the largest fraction, 0.9999 of the 20
  // s cap, gives 19998.
  for (int i = 0; i < 50; ++i) {
    const long delay = strategy.CalculateDelayBeforeNextRetry(Throttling(), 5);
    EXPECT_GE(delay, 0);
    EXPECT_LE(delay, 19998);
  }
}

TEST(RetryQuotaContainers, CostsAndCeilings) {
  ThrottleBasedRetryQuotaContainer throttleBased;
  int granted = 0;
  while (throttleBased.AcquireRetryQuota(Retryable())) ++granted;
  // An ordinary retry costs 14 units: 35 * 14 = 490, and the 10 left cannot pay for another. A
  // throttled one costs 5, which makes 100 grants below.
  EXPECT_EQ(35, granted);
  EXPECT_EQ(10, throttleBased.GetRetryQuota());

  ThrottleBasedRetryQuotaContainer throttled;
  granted = 0;
  while (throttled.AcquireRetryQuota(Throttling())) ++granted;
  EXPECT_EQ(100, granted);
  throttled.ReleaseRetryQuota(1000);
  EXPECT_EQ(500, throttled.GetRetryQuota());

  // This container prices the other way round: 5 units for an ordinary error and 10 for a timeout,
  // so 490 units pay for 49 timeouts.
  DefaultRetryQuotaContainer defaults;
  granted = 0;
  while (defaults.AcquireRetryQuota(Retryable())) ++granted;
  EXPECT_EQ(100, granted);
  defaults.ReleaseRetryQuota(490);
  const auto timeout = Error(CoreErrors::REQUEST_TIMEOUT, RetryableType::RETRYABLE);
  granted = 0;
  while (defaults.AcquireRetryQuota(timeout)) ++granted;
  EXPECT_EQ(49, granted);
  for (int i = 0; i < 200; ++i) defaults.ReleaseRetryQuota(timeout);
  EXPECT_EQ(500, defaults.GetRetryQuota());
}

TEST(RetryQuotaContainers, ThreadsSharingOneContainerGetOneBudget) {
  auto container = std::make_shared<ThrottleBasedRetryQuotaContainer>();
  // Each thread asks with 0 retries made, so the limit of 1000 attempts does not interfere. The
  // 160 requests compete for 500 units, and exactly 35 may win; a draw that was not atomic could
  // grant more.
  StandardRetryStrategy strategy(container, 1000);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (strategy.ShouldRetry(Retryable(), 0)) granted++;
        (void)container->GetRetryQuota();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(35, granted.load());
  EXPECT_EQ(10, container->GetRetryQuota());
}

}  // namespace retry_strategy_test
