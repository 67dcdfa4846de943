#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/HttpResponseOutcome.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace Client {

// The policy a client consults around every attempt: may a send start, is a failure retried, how long
// to wait, and what to record once an attempt has ended. Shared by every client of a configuration
// and used from many threads at once.
class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  virtual bool ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const = 0;
  // Milliseconds to wait before the next attempt.
  virtual long CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const = 0;
  virtual long GetMaxAttempts() const = 0;
  virtual void GetSendToken() {}
  virtual bool HasSendToken();
  virtual void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome) { (void)httpResponseOutcome; }
  virtual void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome,
                                  const NVXError<CoreErrors>& lastError) {
    (void)httpResponseOutcome;
    (void)lastError;
  }
  virtual const char* GetStrategyName() const = 0;
};

// A shared budget of retry units; every operation is atomic under the container's lock.
class RetryQuotaContainer {
 public:
  virtual ~RetryQuotaContainer() = default;
  virtual bool AcquireRetryQuota(int capacityAmount) = 0;
  virtual bool AcquireRetryQuota(const NVXError<CoreErrors>& error) = 0;
  virtual void ReleaseRetryQuota(int capacityAmount) = 0;
  virtual void ReleaseRetryQuota(const NVXError<CoreErrors>& lastError) = 0;
  virtual int GetRetryQuota() const = 0;
};

// The bookkeeping both containers share: a quota under a reader-writer lock that starts at its
// ceiling, never rises above it, and is charged per error by the container's cost rule.
class CappedRetryQuotaContainer : public RetryQuotaContainer {
 public:
  bool AcquireRetryQuota(int capacityAmount) override;
  bool AcquireRetryQuota(const NVXError<CoreErrors>& error) override { return AcquireRetryQuota(CostOf(error)); }
  void ReleaseRetryQuota(int capacityAmount) override;
  void ReleaseRetryQuota(const NVXError<CoreErrors>& lastError) override { ReleaseRetryQuota(CostOf(lastError)); }
  int GetRetryQuota() const override;

 protected:
  explicit CappedRetryQuotaContainer(int maxQuota) : m_maxQuota(maxQuota), m_retryQuota(maxQuota) {}
  virtual int CostOf(const NVXError<CoreErrors>& error) const = 0;

 private:
  const int m_maxQuota;
  mutable Utils::Threading::ReaderWriterLock m_lock;
  int m_retryQuota;
};

// 500 units; a retry after a request timeout costs 10, any other 5.
class DefaultRetryQuotaContainer : public CappedRetryQuotaContainer {
 public:
  DefaultRetryQuotaContainer() : CappedRetryQuotaContainer(500) {}

 protected:
  int CostOf(const NVXError<CoreErrors>& error) const override {
    return error.GetErrorType() == CoreErrors::REQUEST_TIMEOUT ? 10 : 5;
  }
};

// 500 units; a retry after a throttling error costs 5, any other 14.
class ThrottleBasedRetryQuotaContainer : public CappedRetryQuotaContainer {
 public:
  ThrottleBasedRetryQuotaContainer() : CappedRetryQuotaContainer(500) {}

 protected:
  int CostOf(const NVXError<CoreErrors>& error) const override { return m_retryCosts[error.ShouldThrottle() ? 1 : 0]; }

 private:
  const int m_retryCosts[2] = {14, 5};
};

// The legacy policy: exponential delays of scaleFactor * 2^n milliseconds, no quota.
class DefaultRetryStrategy : public RetryStrategy {
 public:
  DefaultRetryStrategy(long maxRetries = 10, long scaleFactor = 25)
      : m_scaleFactor(scaleFactor), m_maxRetries(maxRetries) {}
  bool ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override;
  long CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override;
  long GetMaxAttempts() const override;
  const char* GetStrategyName() const override;

 protected:
  long m_scaleFactor;
  long m_maxRetries;
};

// The legacy policy that also retries the listed exception names, whatever their retry kind.
class SpecifiedRetryableErrorsRetryStrategy : public DefaultRetryStrategy {
 public:
  SpecifiedRetryableErrorsRetryStrategy(const std::vector<std::string>& specifiedRetryableErrors, long maxRetries = 10,
                                        long scaleFactor = 25)
      : DefaultRetryStrategy(maxRetries, scaleFactor), m_specifiedRetryableErrors(specifiedRetryableErrors) {}
  ~SpecifiedRetryableErrorsRetryStrategy() override;
  bool ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override;

 private:
  std::vector<std::string> m_specifiedRetryableErrors;
};

struct StandardRetryStrategyOptions {
  long maxAttempts = 3;
  double backoffScaleFactor = 0.05;
  std::shared_ptr<RetryQuotaContainer> retryQuotaContainer;
};

// The standard policy: bounded attempts, jittered exponential back-off, and retries drawn from a
// quota container (a throttle-based one of its own when none is given).
class StandardRetryStrategy : public RetryStrategy {
 public:
  explicit StandardRetryStrategy(StandardRetryStrategyOptions options);
  explicit StandardRetryStrategy(long maxAttempts = 3);
  StandardRetryStrategy(std::shared_ptr<RetryQuotaContainer> retryQuotaContainer, long maxAttempts = 3);
  StandardRetryStrategy(long maxAttempts, double backoffScaleFactor);

  bool ShouldRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override;
  long CalculateDelayBeforeNextRetry(const NVXError<CoreErrors>& error, long attemptedRetries) const override;
  long GetMaxAttempts() const override { return m_maxAttempts; }
  void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome) override;
  void RequestBookkeeping(const HttpResponseOutcome& httpResponseOutcome,
                          const NVXError<CoreErrors>& lastError) override;
  const char* GetStrategyName() const override { return "standard"; }

  const std::shared_ptr<RetryQuotaContainer>& GetRetryQuotaContainer() const { return m_retryQuotaContainer; }

 protected:
  std::shared_ptr<RetryQuotaContainer> m_retryQuotaContainer;
  long m_maxAttempts;
  double m_backoffScaleFactor;
};

namespace Internal {
// Errors that only the standard policy retries; the legacy policy refuses them.
bool IsStandardOnlyRetryableError(const NVXError<CoreErrors>& error);
// False for null, else whether the strategy is the legacy one ("default").
bool IsLegacyRetryStrategy(const RetryStrategy* strategy);
// The standard policy's delay in milliseconds for one random draw; the strategy passes GetRandomValue().
long StandardRetryDelay(const NVXError<CoreErrors>& error, long attemptedRetries, double backoffScaleFactor,
                        uint32_t randomDraw);
}  // namespace Internal

}  // namespace Client
}  // namespace Nvx
