/*
 * Decides whether a failed request is tried again and how long to wait before the next try.
 * DefaultRetryStrategy and SpecifiedRetryableErrorsRetryStrategy work from the retry count and the
 * error alone. StandardRetryStrategy also draws on a quota container: ShouldRetry spends quota,
 * and RequestBookkeeping gives some back after a success, so the two calls have to be paired over
 * the life of a request. The functions in Internal hold the error classification and the delay
 * arithmetic the strategies rely on.
 */
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>
#include <cstring>

namespace Nvx {
namespace Client {

namespace {

constexpr char kStandardTag[] = "StandardRetryStrategy";
constexpr char kRetryAfterHeader[] = "x-nvz-retry-after";

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Reports true whatever GetSendToken did; the call is made for its effect.
bool RetryStrategy::HasSendToken() {
  GetSendToken();
  return true;
}

// The check and the subtraction share one writer lock, so two threads cannot both spend the same
// remaining quota. With 5 left and a cost of 10 the call fails and the 5 stay untouched.
bool CappedRetryQuotaContainer::AcquireRetryQuota(int capacityAmount) {
  Utils::Threading::WriterLockGuard guard(m_lock);
  if (m_retryQuota < capacityAmount) {
    return false;
  }
  m_retryQuota -= capacityAmount;
  return true;
}

void CappedRetryQuotaContainer::ReleaseRetryQuota(int capacityAmount) {
  Utils::Threading::WriterLockGuard guard(m_lock);
  // The cap stops a run of successes from building up quota beyond m_maxQuota: with a maximum of
  // 500, releasing 5 at 498 gives 500.
  m_retryQuota = std::min(m_retryQuota + capacityAmount, m_maxQuota);
}

int CappedRetryQuotaContainer::GetRetryQuota() const {
  Utils::Threading::ReaderLockGuard guard(m_lock);
  return m_retryQuota;
}

bool DefaultRetryStrategy::ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const {
  // attemptedRetries counts retries already made, so with m_maxRetries at 3 the counts 0, 1 and 2
  // may go on and 3 is refused.
  if (attemptedRetries >= m_maxRetries) {
    return false;
  }
  // These errors are turned down even when error.ShouldRetry() is true, which keeps them exclusive
  // to the standard strategy.
  if (Internal::IsStandardOnlyRetryableError(error)) {
    return false;
  }
  return error.ShouldRetry();
}

long DefaultRetryStrategy::CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error,
                                                         long attemptedRetries) const {
  (void)error;
  if (attemptedRetries <= 0) {
    return 0;
  }
  // Beyond 62 bits the shift would overflow; the legacy policy never gets there (10 retries).
  const long shift = std::min<long>(attemptedRetries, 62);
  // The delay doubles with each retry: a scale factor of 25 at attemptedRetries 3 gives 25 << 3 =
  // 200.
  return static_cast<long>(static_cast<unsigned long>(m_scaleFactor) << shift);
}

long DefaultRetryStrategy::GetMaxAttempts() const { return m_maxRetries + 1; }

// This exact text is what IsLegacyRetryStrategy compares against and what the user agent's retry
// mapping looks up, so changing it affects both.
const char* DefaultRetryStrategy::GetStrategyName() const { return "default"; }

SpecifiedRetryableErrorsRetryStrategy::~SpecifiedRetryableErrorsRetryStrategy() = default;

bool SpecifiedRetryableErrorsRetryStrategy::ShouldRetry(const NVXError<CoreErrors>& error,
                                                        long attemptedRetries) const {
  if (attemptedRetries >= m_maxRetries) {
    return false;
  }
  // A listed name forces a retry even if the error itself is marked as not retryable, but the
  // retry limit above still wins.
  for (const auto& name : m_specifiedRetryableErrors) {
    if (error.GetExceptionName() == name) {
      return true;
    }
  }
  return error.ShouldRetry();
}

// A null container is replaced by a new ThrottleBasedRetryQuotaContainer, so the other methods can
// dereference m_retryQuotaContainer without a check. A container passed in stays shared with its
// other holders.
StandardRetryStrategy::StandardRetryStrategy(StandardRetryStrategyOptions options)
    : m_retryQuotaContainer(options.retryQuotaContainer ? std::move(options.retryQuotaContainer)
                                                        : std::make_shared<ThrottleBasedRetryQuotaContainer>()),
      m_maxAttempts(options.maxAttempts),
      m_backoffScaleFactor(options.backoffScaleFactor) {}

StandardRetryStrategy::StandardRetryStrategy(long maxAttempts)
    : StandardRetryStrategy(StandardRetryStrategyOptions{maxAttempts, 0.05, nullptr}) {}

StandardRetryStrategy::StandardRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer,
                                             long maxAttempts)
    : StandardRetryStrategy(StandardRetryStrategyOptions{maxAttempts, 0.05, std::move(retryQuotaContainer)}) {}

StandardRetryStrategy::StandardRetryStrategy(long maxAttempts, double backoffScaleFactor)
    : StandardRetryStrategy(StandardRetryStrategyOptions{maxAttempts, backoffScaleFactor, nullptr}) {}

bool StandardRetryStrategy::ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const {
  if (!error.ShouldRetry()) {
    return false;
  }
  // The first try counts as an attempt: with m_maxAttempts at 3, attemptedRetries 0 and 1 may
  // continue, while 2 + 1 reaches the limit.
  if (attemptedRetries + 1 >= m_maxAttempts) {
    return false;
  }
  // Must stay the last test, because a successful acquire spends quota and a later refusal would
  // lose it.
  return m_retryQuotaContainer->AcquireRetryQuota(error);
}

long StandardRetryStrategy::CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error,
                                                          long attemptedRetries) const {
  // The random number is drawn here and passed in, so StandardRetryDelay gives the same result for
  // the same arguments.
  return Internal::StandardRetryDelay(error, attemptedRetries, m_backoffScaleFactor, Utils::GetRandomValue());
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome) {
  if (httpResponseOutcome.IsSuccess()) {
    m_retryQuotaContainer->ReleaseRetryQuota(1);
  }
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome,
                                               const NVXError<CoreErrors>& lastError) {
  if (httpResponseOutcome.IsSuccess()) {
    // Passes on the last error, so the container can relate the refund to it rather than return a
    // fixed single unit.
    m_retryQuotaContainer->ReleaseRetryQuota(lastError);
  }
}

namespace Internal {

bool IsStandardOnlyRetryableError(const NVXError<CoreErrors>& error) {
  const std::string& name = error.GetExceptionName();
  switch (error.GetErrorType()) {
    case CoreErrors::NETWORK_CONNECTION:
      return name == "IDPCommunicationError";
    case CoreErrors::THROTTLING:
      return IsOneOf(name, {"TooManyRequestsException", "ProvisionedThroughputExceededException",
                            "TransactionInProgressException", "RequestLimitExceeded", "Cx9ThrottledException",
                            "BandwidthLimitExceeded", "LimitExceededException", "PriorRequestNotComplete"});
    case CoreErrors::UNKNOWN:
      // An unclassified error qualifies on the 429 status, provided that it carries an exception
      // name.
      return error.GetResponseCode() == Http::HttpResponseCode::TOO_MANY_REQUESTS && !name.empty();
    default:
      return false;
  }
}

bool IsLegacyRetryStrategy(const RetryStrategy* strategy) {
  if (strategy == nullptr) {
    return false;
  }
  const char* name = strategy->GetStrategyName();
  return name != nullptr && std::strcmp(name, "default") == 0;
}

// Works in seconds and returns milliseconds. A non-throttling error with a scale factor of 0.05 at
// attempt 3 has a backoff of 0.05 * 8 = 0.4; a draw of 5000 halves it, giving 200.
long StandardRetryDelay(const NVXError<CoreErrors>& error, long attemptedRetries, double backoffScaleFactor,
                        uint32_t randomDraw) {
  const double base = error.ShouldThrottle() ? 1.0 : backoffScaleFactor;
  // The clamp keeps the shift in range for negative or very large counts.
  const long exponent = std::clamp<long>(attemptedRetries, 0, 30);
  const double backoff = std::min(20.0, base * static_cast<double>(int64_t{1} << exponent));
  const double jitter = static_cast<double>(randomDraw % 10000) / 10000.0;
  double delay = backoff * jitter;

  const auto& headers = error.GetResponseHeaders();
  const auto retryAfter = headers.find(kRetryAfterHeader);
  if (retryAfter != headers.end()) {
    const long long value = Utils::StringUtils::ConvertToInt64(retryAfter->second.c_str());
    if (value >= 0) {
      // The header value is in milliseconds and can lengthen the delay by at most 5 seconds, never
      // shorten it. With a delay of 0.2, a value of 3000 gives 3.0, 60000 gives 5.2 and 50 leaves
      // 0.2.
      delay = std::max(delay, std::min(delay + 5.0, static_cast<double>(value) / 1000.0));
    } else {
      NVX_LOGSTREAM_DEBUG(kStandardTag, "Ignoring invalid x-nvz-retry-after value: " << retryAfter->second);
    }
  }
  return static_cast<long>(delay * 1000);
}

}  // namespace Internal

}  // namespace Client
}  // namespace Nvx
