#pragma once

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/URI.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Http {

// Makes clients and requests for the SDK; one is installed process-wide.
class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration) const = 0;
  virtual std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                                         const Nvx::IOStreamFactory& streamFactory) const = 0;
  virtual std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                                         const Nvx::IOStreamFactory& streamFactory) const = 0;
  virtual void InitStaticState() {}
  virtual void CleanupStaticState() {}
};

// libcurl clients and standard requests.
class DefaultHttpClientFactory : public HttpClientFactory {
 public:
  std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration) const override;
  std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                                 const Nvx::IOStreamFactory& streamFactory) const override;
  std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                                 const Nvx::IOStreamFactory& streamFactory) const override;
  void InitStaticState() override;
  void CleanupStaticState() override;
};

// Installed as the SIGPIPE handler: a write to a closed socket must not end the process.
void LogAndSwallowHandler(int signal);

void SetInitCleanupCurlFlag(bool initCleanupFlag);
void SetInstallSigPipeHandlerFlag(bool installHandler);
// Asks the process's OpenSSL, where libcurl uses it and the host has not set it up yet, to leave its
// global state to the process's end instead of freeing it from its own exit handler under a transfer
// still running on another thread. Once per process; InitHttp calls it first.
void KeepTlsLibraryStateThroughExit();
// Installs the default factory when none is installed, then starts the installed factory's state.
void InitHttp();
// Cleans up and drops the installed factory; nothing without one.
void CleanupHttp();
void SetHttpClientFactory(const std::shared_ptr<HttpClientFactory>& factory);
std::shared_ptr<HttpClientFactory> GetInstalledHttpClientFactory();

std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration);
std::shared_ptr<HttpRequest> CreateHttpRequest(const std::string& uri, HttpMethod method,
                                               const Nvx::IOStreamFactory& streamFactory);
std::shared_ptr<HttpRequest> CreateHttpRequest(const URI& uri, HttpMethod method,
                                               const Nvx::IOStreamFactory& streamFactory);

}  // namespace Http
}  // namespace Nvx
