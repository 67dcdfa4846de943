// Calls whose body goes to the caller as a stream.
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/NVXClient.h>

namespace Nvx {
namespace Client {

StreamOutcome NVXClient::MakeRequestWithUnparsedResponse(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                                         Http::HttpMethod method, const char* signerName,
                                                         const char* signerRegionOverride,
                                                         const char* signerServiceNameOverride) const {
  if (TryAsyncPath<StreamOutcome>(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride,
                                  false, [](HttpResponseOutcome&& httpOutcome) {
                                    return ProcessUnparsedResponse(httpOutcome);
                                  })) {
    return StreamOutcome(AsyncPathPlaceholder());
  }
  auto httpOutcome =
      AttemptExhaustively(uri, request, method, signerName, signerRegionOverride, signerServiceNameOverride);
  return ProcessUnparsedResponse(httpOutcome);
}

StreamOutcome NVXClient::MakeRequestWithUnparsedResponse(const Http::URI& uri, Http::HttpMethod method,
                                                         const char* signerName, const char* requestName,
                                                         const char* signerRegionOverride,
                                                         const char* signerServiceNameOverride) const {
  auto httpOutcome =
      AttemptExhaustively(uri, method, signerName, requestName, signerRegionOverride, signerServiceNameOverride);
  return ProcessUnparsedResponse(httpOutcome);
}

StreamOutcome NVXClient::ProcessUnparsedResponse(HttpResponseOutcome& httpOutcome) {
  if (!httpOutcome.IsSuccess()) return StreamOutcome(std::move(httpOutcome.GetError()));
  const auto& response = httpOutcome.GetResult();
  // The stream leaves the response here: destroying the response no longer deletes it.
  Utils::Stream::ResponseStream stream(std::move(response->SwapResponseStreamOwnership()));
  auto headers = response->GetHeaders();
  const auto code = response->GetResponseCode();
  return StreamOutcome(
      NorvexWebServiceResult<Utils::Stream::ResponseStream>(std::move(stream), std::move(headers), code));
}

}  // namespace Client
}  // namespace Nvx
