#include <nvx/core/client/AdaptiveRetryStrategy.h>

#include <algorithm>
#include <cmath>

namespace Nvx {
namespace Client {

namespace {

constexpr double kMinFillRate = 0.5;
constexpr double kMinCapacity = 1.0;
constexpr double kSmooth = 0.8;
constexpr double kBeta = 0.7;
constexpr double kScaleConstant = 0.4;
constexpr double kMaxWaitSeconds = 3600;

double Seconds(const Utils::DateTime& t) { return static_cast<double>(t.Millis()) / 1000.0; }

double ElapsedSeconds(const Utils::DateTime& later, const Utils::DateTime& earlier) {
  return static_cast<double>(later.Millis() - earlier.Millis()) / 1000.0;
}

bool IsThrottlingName(const std::string& name) {
  static const char* const kNames[] = {"Throttling",
                                       "ThrottlingException",
                                       "ThrottledException",
                                       "RequestThrottledException",
                                       "TooManyRequestsException",
                                       "ProvisionedThroughputExceededException",
                                       "TransactionInProgressException",
                                       "RequestLimitExceeded",
                                       "BandwidthLimitExceeded",
                                       "LimitExceededException",
                                       "RequestThrottled",
                                       "SlowDown",
                                       "PriorRequestNotComplete",
                                       "Cx9ThrottledException"};
  for (const char* candidate : kNames) {
    if (name == candidate) {
      return true;
    }
  }
  return false;
}

}  // namespace

RetryTokenBucket::RetryTokenBucket() : m_lastTimestamp(int64_t{0}), m_lastThrottleTime(int64_t{0}) {}

RetryTokenBucket::RetryTokenBucket(double fillRate, double maxCapacity, double currentCapacity,
                                   const Utils::DateTime& lastTimestamp, double measuredTxRate,
                                   double lastTxRateBucket, std::size_t requestCount, bool enabled, double lastMaxRate,
                                   const Utils::DateTime& lastThrottleTime)
    : m_fillRate(fillRate),
      m_maxCapacity(maxCapacity),
      m_currentCapacity(currentCapacity),
      m_lastTimestamp(lastTimestamp),
      m_measuredTxRate(measuredTxRate),
      m_lastTxRateBucket(lastTxRateBucket),
      m_requestCount(requestCount),
      m_enabled(enabled),
      m_lastMaxRate(lastMaxRate),
      m_lastThrottleTime(lastThrottleTime) {}

void RetryTokenBucket::SetTimeSource(TimeSource timeSource) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timeSource = std::move(timeSource);
}

Utils::DateTime RetryTokenBucket::Now() const {
  return m_timeSource.now ? m_timeSource.now() : Utils::DateTime::Now();
}

bool RetryTokenBucket::Acquire(std::size_t amount, bool fastFail) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_enabled) {
    return true;
  }
  Refill(Now());
  const double needed = static_cast<double>(amount);
  if (needed > m_currentCapacity && fastFail) {
    return false;
  }
  while (needed > m_currentCapacity) {
    // An enabled bucket fills at 0.5 tokens per second or more; the bound only keeps the conversion
    // defined for a bucket built with no fill rate.
    const double waitSeconds = std::min((needed - m_currentCapacity) / m_fillRate, kMaxWaitSeconds);
    const auto waitNanos = static_cast<int64_t>(waitSeconds * 1000000000);
    if (waitNanos >= 1) {
      if (m_timeSource.waitFor) {
        m_timeSource.waitFor(m_cv, lock, std::chrono::nanoseconds(waitNanos));
      } else {
        m_cv.wait_for(lock, std::chrono::nanoseconds(waitNanos));
      }
    }
    Refill(Now());
  }
  m_currentCapacity -= needed;
  return true;
}

void RetryTokenBucket::Refill(const Utils::DateTime& now) {
  if (m_lastTimestamp.Millis() != 0) {
    const double fillAmount = std::abs(ElapsedSeconds(now, m_lastTimestamp)) * m_fillRate;
    m_currentCapacity = std::min(m_maxCapacity, m_currentCapacity + fillAmount);
  }
  m_lastTimestamp = now;
}

void RetryTokenBucket::UpdateMeasuredRate(const Utils::DateTime& now) {
  const double t = std::floor(Seconds(now) * 2) / 2;
  m_requestCount += 1;
  if (t > m_lastTxRateBucket) {
    const double currentRate = static_cast<double>(m_requestCount) / (t - m_lastTxRateBucket);
    m_measuredTxRate = currentRate * kSmooth + m_measuredTxRate * (1 - kSmooth);
    m_requestCount = 0;
    m_lastTxRateBucket = t;
  }
}

double RetryTokenBucket::CUBICThrottle(double rateToUse) const { return rateToUse * kBeta; }

double RetryTokenBucket::CalculateTimeWindow() const {
  return std::pow(m_lastMaxRate * (1 - kBeta) / kScaleConstant, 1.0 / 3);
}

double RetryTokenBucket::CUBICSuccess(const Utils::DateTime& timestamp, double timeWindow) const {
  const double dt = ElapsedSeconds(timestamp, m_lastThrottleTime);
  return kScaleConstant * std::pow(dt - timeWindow, 3) + m_lastMaxRate;
}

void RetryTokenBucket::UpdateRate(double newRps, const Utils::DateTime& now) {
  Refill(now);
  m_fillRate = std::max(newRps, kMinFillRate);
  m_maxCapacity = std::max(newRps, kMinCapacity);
  m_currentCapacity = std::min(m_currentCapacity, m_maxCapacity);
  m_cv.notify_all();
}

void RetryTokenBucket::Enable() { m_enabled = true; }

void RetryTokenBucket::UpdateClientSendingRate(bool isThrottlingResponse, const Utils::DateTime& now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  UpdateMeasuredRate(now);
  double calculatedRate = 0;
  if (isThrottlingResponse) {
    const double rateToUse = m_enabled ? std::min(m_fillRate, m_measuredTxRate) : m_measuredTxRate;
    m_lastMaxRate = rateToUse;
    m_lastThrottleTime = now;
    calculatedRate = CUBICThrottle(rateToUse);
    Enable();
  } else {
    calculatedRate = CUBICSuccess(now, CalculateTimeWindow());
  }
  const double newRate = std::min(calculatedRate, 2 * m_measuredTxRate);
  UpdateRate(newRate, now);
}

double RetryTokenBucket::GetFillRate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fillRate;
}
double RetryTokenBucket::GetMaxCapacity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxCapacity;
}
double RetryTokenBucket::GetCurrentCapacity() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_currentCapacity;
}
double RetryTokenBucket::GetMeasuredTxRate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_measuredTxRate;
}
double RetryTokenBucket::GetLastMaxRate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastMaxRate;
}
bool RetryTokenBucket::IsEnabled() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_enabled;
}

AdaptiveRetryStrategy::AdaptiveRetryStrategy(long maxAttempts) : StandardRetryStrategy(maxAttempts) {}

AdaptiveRetryStrategy::AdaptiveRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer,
                                             long maxAttempts)
    : StandardRetryStrategy(std::move(retryQuotaContainer), maxAttempts) {}

AdaptiveRetryStrategy::AdaptiveRetryStrategy(const StandardRetryStrategyOptions& options)
    : StandardRetryStrategy(options) {}

bool AdaptiveRetryStrategy::HasSendToken() { return m_retryTokenBucket.Acquire(1, m_fastFail); }

void AdaptiveRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome) {
  StandardRetryStrategy::RequestBookkeeping(httpResponseOutcome);
  m_retryTokenBucket.UpdateClientSendingRate(IsThrottlingResponse(httpResponseOutcome), Utils::DateTime::Now());
}

void AdaptiveRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome,
                                               const NVXError<CoreErrors>& lastError) {
  StandardRetryStrategy::RequestBookkeeping(httpResponseOutcome, lastError);
  m_retryTokenBucket.UpdateClientSendingRate(IsThrottlingResponse(httpResponseOutcome), Utils::DateTime::Now());
}

bool AdaptiveRetryStrategy::IsThrottlingResponse(const HttpResponseOutcome& httpResponseOutcome) {
  if (httpResponseOutcome.IsSuccess()) {
    return false;
  }
  const auto& error = httpResponseOutcome.GetError();
  if (error.GetRetryableType() == RetryableType::RETRYABLE_THROTTLING) {
    return true;
  }
  if (error.GetErrorType() == CoreErrors::THROTTLING || error.GetErrorType() == CoreErrors::SLOW_DOWN) {
    return true;
  }
  return IsThrottlingName(error.GetExceptionName());
}

}  // namespace Client
}  // namespace Nvx
