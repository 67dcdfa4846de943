// The request forms that take their signer settings from a resolved endpoint.
#include <nvx/core/client/NVXClient.h>
#include <nvx/core/client/NVXProtocolClient.h>
#include <nvx/core/client/NVXUrlPresigner.h>
#include <nvx/core/client/NVXXMLClient.h>
#include <nvx/core/endpoint/NVXEndpoint.h>

namespace Nvx {
namespace Client {

void ExtractSignerInfoFromEndpoint(const Endpoint::NVXEndpoint& endpoint, const char*& signerName,
                                   const char*& signerRegionOverride, const char*& signerServiceNameOverride,
                                   bool keepSignerNameWhenEmpty) {
  const auto& attributes = endpoint.GetAttributes();
  if (!attributes) return;
  const auto& scheme = attributes->authScheme;
  if (!(keepSignerNameWhenEmpty && scheme.GetName().empty())) signerName = scheme.GetName().c_str();
  if (scheme.GetSigningRegion()) signerRegionOverride = scheme.GetSigningRegion()->c_str();
  if (scheme.GetSigningRegionSet()) signerRegionOverride = scheme.GetSigningRegionSet()->c_str();
  if (scheme.GetSigningName()) signerServiceNameOverride = scheme.GetSigningName()->c_str();
}

StreamOutcome NVXClient::MakeRequestWithUnparsedResponse(const NorvexWebServiceRequest& request,
                                                         const Endpoint::NVXEndpoint& endpoint,
                                                         Http::HttpMethod method, const char* signerName,
                                                         const char* signerRegionOverride,
                                                         const char* signerServiceNameOverride) const {
  ExtractSignerInfoFromEndpoint(endpoint, signerName, signerRegionOverride, signerServiceNameOverride, false);
  return MakeRequestWithUnparsedResponse(endpoint.GetURI(), request, method, signerName, signerRegionOverride,
                                         signerServiceNameOverride);
}

XmlOutcome NVXXMLClient::MakeRequest(const NorvexWebServiceRequest& request, const Endpoint::NVXEndpoint& endpoint,
                                     Http::HttpMethod method, const char* signerName,
                                     const char* signerRegionOverride, const char* signerServiceNameOverride) const {
  ExtractSignerInfoFromEndpoint(endpoint, signerName, signerRegionOverride, signerServiceNameOverride, false);
  if (const auto& attributes = endpoint.GetAttributes(); attributes && attributes->backend == "ZibExpress") {
    request.AddUserAgentFeature(UserAgentFeature::ZIB_EXPRESS_BUCKET);
  }
  return MakeRequest(endpoint.GetURI(), request, method, signerName, signerRegionOverride, signerServiceNameOverride);
}

XmlOutcome NVXXMLClient::MakeRequest(const Endpoint::NVXEndpoint& endpoint, const char* requestName,
                                     Http::HttpMethod method, const char* signerName,
                                     const char* signerRegionOverride, const char* signerServiceNameOverride) const {
  ExtractSignerInfoFromEndpoint(endpoint, signerName, signerRegionOverride, signerServiceNameOverride, false);
  return MakeRequest(endpoint.GetURI(), method, signerName, requestName, signerRegionOverride,
                     signerServiceNameOverride);
}

XmlOutcome NVXXMLClient::MakeRequestWithEventStream(const NorvexWebServiceRequest& request,
                                                    const Endpoint::NVXEndpoint& endpoint, Http::HttpMethod method,
                                                    const char* signerName, const char* signerRegionOverride,
                                                    const char* signerServiceNameOverride) const {
  ExtractSignerInfoFromEndpoint(endpoint, signerName, signerRegionOverride, signerServiceNameOverride, false);
  return MakeRequestWithEventStream(endpoint.GetURI(), request, method, signerName, signerRegionOverride,
                                    signerServiceNameOverride);
}

std::string NVXUrlPresigner::GeneratePresignedUrl(
    const Endpoint::NVXEndpoint& endpoint, Http::HttpMethod method, const Http::HeaderValueCollection& customizedHeaders,
    long long expirationInSeconds, const char* signerName, const char* region, const char* serviceName,
    const std::shared_ptr<Http::ServiceSpecificParameters>& serviceSpecificParameters) const {
  ExtractSignerInfoFromEndpoint(endpoint, signerName, region, serviceName, false);
  return GeneratePresignedUrl(endpoint.GetURI(), method, region, serviceName, signerName, customizedHeaders,
                              expirationInSeconds, serviceSpecificParameters);
}

std::string NVXClient::GeneratePresignedUrl(const Endpoint::NVXEndpoint& endpoint, Http::HttpMethod method,
                                            const Http::HeaderValueCollection& customizedHeaders,
                                            uint64_t expirationInSeconds, const char* signerName,
                                            const char* signerRegionOverride, const char* signerServiceNameOverride,
                                            const std::shared_ptr<Http::ServiceSpecificParameters> params) const {
  return NVXUrlPresigner(*this).GeneratePresignedUrl(endpoint, method, customizedHeaders,
                                                     static_cast<long long>(expirationInSeconds), signerName,
                                                     signerRegionOverride, signerServiceNameOverride, params);
}

}  // namespace Client
}  // namespace Nvx
