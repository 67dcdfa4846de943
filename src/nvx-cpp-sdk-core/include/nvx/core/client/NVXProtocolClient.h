#pragma once

#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/NVXClient.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <memory>
#include <string>
#include <utility>

namespace Nvx {
namespace Client {

// Takes the signer name and overrides from a resolved endpoint's auth scheme: the scheme's name
// when not empty, its signing region (a signing region set wins), its signing name. Absent values
// leave the caller's. The texts then point into the endpoint.
void ExtractSignerInfoFromEndpoint(const Endpoint::NVXEndpoint& endpoint, const char*& signerName,
                                   const char*& signerRegionOverride, const char*& signerServiceNameOverride,
                                   bool keepSignerNameWhenEmpty);

// The reading of one wire protocol's payloads; each protocol client gives its own.
template <typename PayloadT>
struct PayloadReader;

// Sends a request through the attempt loop and maps the HTTP outcome to a typed outcome of one wire
// protocol. Holds nothing beyond the base client.
template <typename OutcomeT, typename PayloadT>
class NVXProtocolClient : public NVXClient {
 public:
  using NVXClient::NVXClient;

  OutcomeT MakeRequest(const Http::URI& uri, const NorvexWebServiceRequest& request, Http::HttpMethod method,
                       const char* signerName, const char* signerRegionOverride = nullptr,
                       const char* signerServiceNameOverride = nullptr) const {
    std::string requestName = request.GetServiceRequestName();
    if (TryAsyncPath<OutcomeT>(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride, true,
                               [this, requestName](HttpResponseOutcome&& httpOutcome) {
                                 return ProcessHttpResponse(std::move(httpOutcome), requestName.c_str());
                               })) {
      return OutcomeT(AsyncPathPlaceholder());
    }
    return ProcessHttpResponse(
        AttemptExhaustively(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride),
        request.GetServiceRequestName());
  }

  OutcomeT ProcessHttpResponse(HttpResponseOutcome&& httpOutcome, const char* requestName) const {
    using anvilo::components::tracing::TracingUtils;
    return TracingUtils::MakeCallWithTiming(
        [&]() -> OutcomeT {
          if (!httpOutcome.IsSuccess()) return OutcomeT(std::move(httpOutcome.GetError()));
          const auto& response = httpOutcome.GetResult();
          if (IsBodyEmpty(*response)) {
            return OutcomeT(NorvexWebServiceResult<PayloadT>(PayloadT(), response->GetHeaders(),
                                                             Http::HttpResponseCode::OK));
          }
          bool parsed = false;
          PayloadT payload = PayloadReader<PayloadT>::Read(response->GetResponseBody(), parsed);
          if (!parsed) return OutcomeT(CreateParseError());
          return OutcomeT(NorvexWebServiceResult<PayloadT>(std::move(payload), response->GetHeaders(),
                                                           response->GetResponseCode()));
        },
        TracingUtils::ANVILO_CLIENT_DESERIALIZATION_METRIC, GetMeter(), MetricAttributes(requestName), "");
  }

  static void ExtractSignerInfo(const Endpoint::NVXEndpoint& endpoint, const char*& signerName,
                                const char*& signerRegionOverride, const char*& signerServiceNameOverride) {
    ExtractSignerInfoFromEndpoint(endpoint, signerName, signerRegionOverride, signerServiceNameOverride, true);
  }

  NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& response) const override {
    return BuildErrorFromResponse(response, GetClientLogTag());
  }

 protected:
  virtual NVXError<CoreErrors> CreateParseError() const = 0;
  virtual const char* GetClientLogTag() const = 0;
};

}  // namespace Client
}  // namespace Nvx
