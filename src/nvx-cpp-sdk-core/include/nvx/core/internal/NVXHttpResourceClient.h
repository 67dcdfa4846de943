#pragma once

#include <nvx/core/NorvexWebServiceResult.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/NVXErrorMarshaller.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Http {
class HttpClient;
class HttpRequest;
}  // namespace Http
namespace Client {
class RetryStrategy;
}  // namespace Client

namespace Internal {

// The configuration of a resource client that talks to a local endpoint: plain HTTP, two
// connections, no proxy, 1000 ms limits and one immediate retry. The tag has no effect.
Client::ClientConfiguration MakeDefaultHttpResourceClientConfiguration(const char* logtag);

// Fetches a small document over HTTP outside the signed service pipeline: an unsigned request, sent
// through an HTTP client of its own, repeated under a retry strategy. Never throws: a failure is an
// empty payload with a status that tells what happened (-1 when nothing was sent or the transfer
// failed on this side, 444 when the HTTP client made no response). Any number of threads may fetch
// through one client.
class NVXHttpResourceClient {
 public:
  NVXHttpResourceClient(const Client::ClientConfiguration& clientConfiguration, const char* logtag);
  explicit NVXHttpResourceClient(const char* logtag);
  virtual ~NVXHttpResourceClient();
  NVXHttpResourceClient(const NVXHttpResourceClient&) = delete;
  NVXHttpResourceClient& operator=(const NVXHttpResourceClient&) = delete;

  // The payload of a GET of the endpoint followed directly by the path (when not null). A non-null
  // token goes unchanged into "authorization".
  virtual std::string GetResource(const char* endpoint, const char* resourcePath, const char* authToken) const;
  virtual NorvexWebServiceResult<std::string> GetResourceWithNVXWebServiceResult(const char* endpoint,
                                                                                 const char* resourcePath,
                                                                                 const char* authToken) const;
  // Sends a request built by the caller through the attempt loop.
  virtual NorvexWebServiceResult<std::string> GetResourceWithNVXWebServiceResult(
      const std::shared_ptr<Http::HttpRequest>& httpRequest) const;

  // Replaces (and destroys) the marshaller that judges error answers with a body.
  void SetErrorMarshaller(std::unique_ptr<Client::NVXErrorMarshaller> errorMarshaller);

 protected:
  const std::string& GetLogTag() const { return m_logtag; }
  const std::string& GetUserAgent() const { return m_userAgent; }

 private:
  std::string m_logtag;
  std::string m_userAgent;
  std::shared_ptr<Client::RetryStrategy> m_retryStrategy;
  std::shared_ptr<Http::HttpClient> m_httpClient;
  std::unique_ptr<Client::NVXErrorMarshaller> m_errorMarshaller;
};

}  // namespace Internal
}  // namespace Nvx
