#include <nvx/core/client/NVXXMLClient.h>

#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace Nvx {
namespace Client {

using anvilo::components::tracing::TracingUtils;
using Utils::Xml::XmlDocument;

namespace {
constexpr char kNVXXMLClientTag[] = "NVXXmlClient";
}  // namespace

XmlOutcome NVXXMLClient::MakeRequest(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                     Http::HttpMethod method, const char* signerName,
                                     const char* signerRegionOverride, const char* signerServiceNameOverride) const {
  std::string requestName = request.GetServiceRequestName();
  if (TryAsyncPath<XmlOutcome>(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride, false,
                               [this, requestName](HttpResponseOutcome&& httpOutcome) {
                                 return ProcessHttpResponse(std::move(httpOutcome), requestName.c_str());
                               })) {
    return XmlOutcome(AsyncPathPlaceholder());
  }
  return ProcessHttpResponse(
      AttemptExhaustively(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride),
      request.GetServiceRequestName());
}

XmlOutcome NVXXMLClient::MakeRequest(const Http::URI& uri, Http::HttpMethod method, const char* signerName,
                                     const char* requestName, const char* signerRegionOverride,
                                     const char* signerServiceNameOverride) const {
  return ProcessRequestlessResponse(AttemptExhaustively(uri, method, signerName, requestName, signerRegionOverride,
                                                        signerServiceNameOverride),
                                    requestName);
}

XmlOutcome NVXXMLClient::MakeRequestWithEventStream(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                                    Http::HttpMethod method, const char* signerName,
                                                    const char* signerRegionOverride,
                                                    const char* signerServiceNameOverride) const {
  if (TryAsyncPath<XmlOutcome>(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride, true,
                               [](HttpResponseOutcome&& httpOutcome) { return HeadersOnly(std::move(httpOutcome)); })) {
    return XmlOutcome(AsyncPathPlaceholder());
  }
  return HeadersOnly(
      AttemptExhaustively(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride));
}

XmlOutcome NVXXMLClient::MakeRequestWithEventStream(const Http::URI& uri, Http::HttpMethod method,
                                                    const char* signerName, const char* requestName,
                                                    const char* signerRegionOverride,
                                                    const char* signerServiceNameOverride) const {
  return HeadersOnly(
      AttemptExhaustively(uri, method, signerName, requestName, signerRegionOverride, signerServiceNameOverride));
}

XmlOutcome NVXXMLClient::HeadersOnly(HttpResponseOutcome&& httpOutcome) {
  if (!httpOutcome.IsSuccess()) return XmlOutcome(std::move(httpOutcome.GetError()));
  return XmlOutcome(NorvexWebServiceResult<XmlDocument>(XmlDocument(), httpOutcome.GetResult()->GetHeaders(),
                                                        Http::HttpResponseCode::OK));
}

XmlOutcome NVXXMLClient::ProcessHttpResponse(HttpResponseOutcome&& httpOutcome, const char* requestName) const {
  if (httpOutcome.IsSuccess() && IsBodyEmpty(*httpOutcome.GetResult())) {
    return XmlOutcome(NorvexWebServiceResult<XmlDocument>(XmlDocument(), httpOutcome.GetResult()->GetHeaders(),
                                                          Http::HttpResponseCode::OK));
  }
  return TracingUtils::MakeCallWithTiming(
      [&]() -> XmlOutcome {
        if (!httpOutcome.IsSuccess()) return XmlOutcome(std::move(httpOutcome.GetError()));
        const auto& response = httpOutcome.GetResult();
        XmlDocument document = XmlDocument::CreateFromXmlStream(response->GetResponseBody());
        if (!document.WasParseSuccessful()) {
          NVX_LOGSTREAM(Utils::Logging::LogLevel::Error, kNVXXMLClientTag,
                        "Xml parsing for error failed with message " << document.GetErrorMessage());
          return XmlOutcome(
              NVXError<CoreErrors>(CoreErrors::UNKNOWN, "Xml Parse Error", document.GetErrorMessage(), false));
        }
        return XmlOutcome(NorvexWebServiceResult<XmlDocument>(std::move(document), response->GetHeaders(),
                                                              response->GetResponseCode()));
      },
      TracingUtils::ANVILO_CLIENT_DESERIALIZATION_METRIC, GetMeter(), MetricAttributes(requestName), "");
}

XmlOutcome NVXXMLClient::ProcessRequestlessResponse(HttpResponseOutcome&& httpOutcome, const char* requestName) const {
  return TracingUtils::MakeCallWithTiming(
      [&]() -> XmlOutcome {
        if (!httpOutcome.IsSuccess()) return XmlOutcome(std::move(httpOutcome.GetError()));
        const auto& response = httpOutcome.GetResult();
        if (IsBodyEmpty(*response)) {
          return XmlOutcome(NorvexWebServiceResult<XmlDocument>(XmlDocument(), response->GetHeaders(),
                                                                Http::HttpResponseCode::OK));
        }
        return XmlOutcome(NorvexWebServiceResult<XmlDocument>(
            XmlDocument::CreateFromXmlStream(response->GetResponseBody()), response->GetHeaders(),
            response->GetResponseCode()));
      },
      TracingUtils::ANVILO_CLIENT_DESERIALIZATION_METRIC, GetMeter(), MetricAttributes(requestName), "");
}

NVXError<CoreErrors> NVXXMLClient::BuildNVXError(const std::shared_ptr<Http::HttpResponse>& response) const {
  // Something may have read part of the body already; the marshaller needs all of it.
  auto& body = response->GetResponseBody();
  if (body.good() && body.tellp() > 0 && body.tellg() > 0) body.seekg(0);
  return BuildErrorFromResponse(response, kNVXXMLClientTag);
}

}  // namespace Client
}  // namespace Nvx
