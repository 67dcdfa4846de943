#pragma once

#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/utils/DateTime.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Nvx {
namespace Client {

// The client-side send-rate limiter of the adaptive policy. It stays out of the way until the first
// throttling answer; from then on each attempt takes one token from a bucket whose fill rate follows
// a cubic curve: cut to 70 % of the measured send rate at each throttle, growing back with the time
// since, and never above twice the measured rate. A request that finds the bucket empty waits on its
// own thread. All operations of one bucket are serialised by its mutex.
class RetryTokenBucket {
 public:
  // Where the bucket takes the current time and how it waits for tokens; tests replace both so that
  // nothing sleeps. The wait may return early; the bucket re-checks after every wait.
  struct TimeSource {
    std::function<Utils::DateTime()> now;
    std::function<void(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds)> waitFor;
  };

  RetryTokenBucket();
  RetryTokenBucket(double fillRate, double maxCapacity, double currentCapacity, const Utils::DateTime& lastTimestamp,
                   double measuredTxRate, double lastTxRateBucket, std::size_t requestCount, bool enabled,
                   double lastMaxRate, const Utils::DateTime& lastThrottleTime);

  // Takes amount tokens, waiting until they are there unless fastFail is set.
  bool Acquire(std::size_t amount = 1, bool fastFail = false);
  void UpdateClientSendingRate(bool isThrottlingResponse, const Utils::DateTime& now = Utils::DateTime::Now());

  // Steps of the two above; the caller holds the bucket's mutex.
  void Refill(const Utils::DateTime& now = Utils::DateTime::Now());
  void UpdateRate(double newRps, const Utils::DateTime& now = Utils::DateTime::Now());
  void UpdateMeasuredRate(const Utils::DateTime& now = Utils::DateTime::Now());
  void Enable();

  double CUBICThrottle(double rateToUse) const;
  double CalculateTimeWindow() const;
  double CUBICSuccess(const Utils::DateTime& timestamp, double timeWindow) const;

  void SetTimeSource(TimeSource timeSource);

  // Snapshots for callers that watch the limiter (taken under the mutex).
  double GetFillRate() const;
  double GetMaxCapacity() const;
  double GetCurrentCapacity() const;
  double GetMeasuredTxRate() const;
  double GetLastMaxRate() const;
  bool IsEnabled() const;

 private:
  Utils::DateTime Now() const;

  double m_fillRate = 0;
  double m_maxCapacity = 0;
  double m_currentCapacity = 0;
  Utils::DateTime m_lastTimestamp;
  double m_measuredTxRate = 0;
  double m_lastTxRateBucket = 0;
  std::size_t m_requestCount = 0;
  bool m_enabled = false;
  double m_lastMaxRate = 0;
  Utils::DateTime m_lastThrottleTime;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  TimeSource m_timeSource;
};

// The standard policy plus the client-side send-rate limiter.
class AdaptiveRetryStrategy : public StandardRetryStrategy {
 public:
  explicit AdaptiveRetryStrategy(long maxAttempts = 3);
  AdaptiveRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer, long maxAttempts = 3);
  explicit AdaptiveRetryStrategy(const StandardRetryStrategyOptions& options);

  bool HasSendToken() override;
  void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome) override;
  void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome,
                          const NVXError<CoreErrors>& lastError) override;
  const char* GetStrategyName() const override { return "adaptive"; }

  static bool IsThrottlingResponse(const HttpResponseOutcome& httpResponseOutcome);

  RetryTokenBucket& GetRetryTokenBucket() { return m_retryTokenBucket; }

 private:
  RetryTokenBucket m_retryTokenBucket;
  bool m_fastFail = false;
};

}  // namespace Client
}  // namespace Nvx
