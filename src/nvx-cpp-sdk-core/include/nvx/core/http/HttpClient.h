#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/crt/Optional.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Nvx {
namespace Utils {
namespace RateLimits {
class RateLimiterInterface;
}  // namespace RateLimits
namespace Threading {
class Executor;
}  // namespace Threading
}  // namespace Utils

namespace Http {

// A connection handed out by clients that manage their own connections; opaque to this layer.
class Connection;

// The abstract client every service client sends through. Shared by all threads of a service client.
class HttpClient {
 public:
  // The response callback's answer after an asynchronous attempt: retry (after the delay), or
  // finish (waiting the delay first when it is above 0).
  struct AttemptOutcome {
    bool retry = false;
    int64_t delayMs = 0;
  };
  using ConnectionCallback = std::function<void(const std::shared_ptr<Connection>&, int)>;

  HttpClient() = default;
  virtual ~HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  virtual std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request,
                                                    Utils::RateLimits::RateLimiterInterface* readLimiter = nullptr,
                                                    Utils::RateLimits::RateLimiterInterface* writeLimiter = nullptr) const = 0;
  virtual bool SupportsChunkedTransferEncoding() const { return true; }
  virtual bool IsDefaultNvxHttpClient() const { return false; }
  virtual Crt::Optional<Client::NVXError<Client::CoreErrors>> AcquireConnection(
      const std::shared_ptr<HttpRequest>& request, const ConnectionCallback& callback);
  virtual Crt::Optional<Client::NVXError<Client::CoreErrors>> MakeRequestAsync(
      const std::function<std::shared_ptr<HttpRequest>()>& makeRequest,
      const std::function<AttemptOutcome(const std::shared_ptr<HttpResponse>&)>& handleResponse,
      const std::function<void()>& onComplete,
      const std::shared_ptr<Utils::Threading::Executor>& executor) const;
  virtual bool SupportsAsyncRequests() const { return false; }

  // Switching processing off makes running transfers give up and wakes every RetryRequestSleep.
  void DisableRequestProcessing();
  void EnableRequestProcessing();
  bool IsRequestProcessingEnabled() const { return !m_disableRequestProcessing.load(); }
  // Sleeps up to sleepTime milliseconds; returns at once while processing is off.
  void RetryRequestSleep(int64_t sleepTimeMs);
  // The request's continue-request handler's answer; true without a handler.
  bool ContinueRequest(const HttpRequest& request) const;

  bool IsSetupFailed() const { return m_bad; }

 protected:
  // Marks a client whose set-up failed; CreateHttpClient treats it as missing.
  void SetSetupFailed(bool failed) { m_bad = failed; }

 private:
  bool m_bad = false;
  std::atomic<bool> m_disableRequestProcessing{false};
  std::mutex m_signalMutex;
  std::condition_variable m_signal;
};

}  // namespace Http
}  // namespace Nvx
