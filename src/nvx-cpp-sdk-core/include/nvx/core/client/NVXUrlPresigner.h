#pragma once

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/http/URI.h>

#include <map>
#include <memory>
#include <string>

namespace Nvx {
namespace Endpoint {
class NVXEndpoint;
}  // namespace Endpoint

namespace Client {

class NVXClient;
class NVXAuthSigner;

// Makes URLs that carry their own signature in the query string, with one client's signers. Lives
// for one call; the client outlives it.
class NVXUrlPresigner {
 public:
  explicit NVXUrlPresigner(const NVXClient& client) : m_client(client) {}
  virtual ~NVXUrlPresigner() = default;

  NVXAuthSigner* GetSignerByName(const char* name) const;

  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const char* serviceName, const char* signerName,
                                   const Http::HeaderValueCollection& customizedHeaders, long long expirationInSeconds,
                                   const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const;
  std::string GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                   Http::HttpMethod method, const char* region, const char* serviceName,
                                   const char* signerName, const std::multimap<std::string, std::string>& extraParams,
                                   long long expirationInSeconds,
                                   const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const;
  std::string GeneratePresignedUrl(const Endpoint::NVXEndpoint& endpoint, Http::HttpMethod method,
                                   const Http::HeaderValueCollection& customizedHeaders, long long expirationInSeconds,
                                   const char* signerName, const char* region, const char* serviceName,
                                   const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const;

 private:
  const NVXClient& m_client;
};

}  // namespace Client
}  // namespace Nvx
