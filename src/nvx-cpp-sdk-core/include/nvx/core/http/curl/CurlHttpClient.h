#pragma once

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/curl/CurlHandleContainer.h>
#include <nvx/core/http/curl/CurlTrace.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Nvx {
namespace Http {

// How the client's message begins when a request failed because memory ran
// out; a body that was being received ends with that message too.
inline constexpr char kRequestOutOfMemoryMessage[] = "Memory allocation failed while making the request";

// Sends each request with one blocking libcurl transfer on a pooled easy handle.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(const Client::ClientConfiguration& clientConfig);
  // Waits for the requests still running on other threads before the fields they use go.
  ~CurlHttpClient() override;

  std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request,
                                            Utils::RateLimits::RateLimiterInterface* readLimiter = nullptr,
                                            Utils::RateLimits::RateLimiterInterface* writeLimiter = nullptr) const override;
  bool IsDefaultNvxHttpClient() const override { return true; }

  static void InitGlobalState();
  static void CleanupGlobalState();
  static bool IsGlobalStateInitialized() { return isInit.load(); }

  // Handle pool size, for tests and diagnostics.
  unsigned GetPoolSize() const { return m_curlHandleContainer.GetPoolSize(); }
  // Handles held by requests now, for tests and diagnostics.
  unsigned GetHandlesInUse() const { return m_curlHandleContainer.GetHandlesInUse(); }

 protected:
  // Called just before each transfer; a subclass may set further options.
  virtual void OverrideOptionsOnConnectionHandle(CURL*) const {}

 private:
  static std::atomic<bool> isInit;

  // MakeRequest's work on a response already made; may throw std::bad_alloc,
  // which MakeRequest reports on the response.
  void SendRequest(const std::shared_ptr<HttpRequest>& request, std::shared_ptr<HttpResponse>& response,
                   Utils::RateLimits::RateLimiterInterface* readLimiter,
                   Utils::RateLimits::RateLimiterInterface* writeLimiter) const;

  mutable CurlHandleContainer m_curlHandleContainer;
  bool m_allowSystemProxy;
  bool m_isUsingProxy;
  std::string m_proxyUserName;
  std::string m_proxyPassword;
  std::string m_proxyScheme;
  std::string m_proxyHost;
  std::string m_proxySSLCertPath;
  std::string m_proxySSLCertType;
  std::string m_proxySSLKeyPath;
  std::string m_proxySSLKeyType;
  std::string m_proxyKeyPasswd;
  unsigned m_proxyPort;
  std::string m_nonProxyHosts;
  bool m_verifySSL;
  bool m_revocationBestEffort;
  std::string m_caPath;
  std::string m_caFile;
  std::string m_proxyCaPath;
  std::string m_proxyCaFile;
  bool m_allowRedirects;
  int32_t m_uploadPauseMode;
};

}  // namespace Http
}  // namespace Nvx
