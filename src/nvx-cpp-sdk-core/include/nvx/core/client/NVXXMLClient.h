#pragma once

#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/NVXClient.h>
#include <nvx/core/utils/xml/XmlSerializer.h>

#include <memory>

namespace Nvx {
namespace Client {

using XmlOutcome = Utils::Outcome<NorvexWebServiceResult<Utils::Xml::XmlDocument>, NVXError<CoreErrors>>;

// The protocol client of XML services (the object store), with request-less and event-stream forms.
class NVXXMLClient : public NVXClient {
 public:
  using NVXClient::NVXClient;

  XmlOutcome MakeRequest(const NorvexWebServiceRequest& request, const Endpoint::NVXEndpoint& endpoint,
                         Http::HttpMethod method = Http::HttpMethod::HTTP_POST, const char* signerName = nullptr,
                         const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequest(const Http::URI& uri, const NorvexWebServiceRequest& request,
                         Http::HttpMethod method = Http::HttpMethod::HTTP_POST, const char* signerName = nullptr,
                         const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequest(const Endpoint::NVXEndpoint& endpoint, const char* requestName = "",
                         Http::HttpMethod method = Http::HttpMethod::HTTP_POST, const char* signerName = nullptr,
                         const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequest(const Http::URI& uri, Http::HttpMethod method, const char* signerName,
                         const char* requestName = "", const char* signerRegionOverride = nullptr,
                         const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequestWithEventStream(const NorvexWebServiceRequest& request, const Endpoint::NVXEndpoint& endpoint,
                                        Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                                        const char* signerName = nullptr, const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequestWithEventStream(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                        Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                                        const char* signerName = nullptr, const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;
  XmlOutcome MakeRequestWithEventStream(const Http::URI& uri, Http::HttpMethod method, const char* signerName,
                                        const char* requestName = "", const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;

  XmlOutcome ProcessHttpResponse(HttpResponseOutcome&& httpOutcome, const char* requestName) const;
  NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& response) const override;

 private:
  // A request-less answer: the document whatever its parse state.
  XmlOutcome ProcessRequestlessResponse(HttpResponseOutcome&& httpOutcome, const char* requestName) const;
  // Success carries an empty document and 200; the event stream went to the request's decoder.
  static XmlOutcome HeadersOnly(HttpResponseOutcome&& httpOutcome);
};

}  // namespace Client
}  // namespace Nvx
