#pragma once

#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/NorvexWebServiceResult.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/HttpResponseOutcome.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/http/URI.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace anvilo {
namespace components {
namespace tracing {
class TelemetryProvider;
class Meter;
}  // namespace tracing
}  // namespace components
namespace interceptor {
class Interceptor;
class InterceptorContext;
}  // namespace interceptor
namespace client {
class UserAgentInterceptor;
}  // namespace client
}  // namespace anvilo

namespace Nvx {
namespace Auth {
class NVXAuthSignerProvider;
}  // namespace Auth
namespace Endpoint {
class NVXEndpoint;
}  // namespace Endpoint
namespace Utils {
namespace Crypto {
class Hash;
}  // namespace Crypto
namespace RateLimits {
class RateLimiterInterface;
}  // namespace RateLimits
namespace Threading {
class Executor;
}  // namespace Threading
}  // namespace Utils

namespace Client {

class NVXAuthSigner;
class NVXErrorMarshaller;
class RetryStrategy;
struct NVXClientAsyncRequestContext;

// The "nvz-sdk-request" values of one attempt.
struct RequestInfo {
  Utils::DateTime ttl;
  int64_t attempt = 1;
  int64_t maxAttempts = 0;

  // "ttl=<basic ISO 8601>; " when a ttl is set, "attempt=N", then "; max=M" when M > 0.
  explicit operator std::string() const;
};

using StreamOutcome = Utils::Outcome<NorvexWebServiceResult<Utils::Stream::ResponseStream>, NVXError<CoreErrors>>;

// The base of every service client: turns one service call into signed HTTP attempts with retries,
// clock-skew and region correction, monitoring and telemetry, and hands back one outcome. Calls are
// const and may run on many threads at once; the only shared mutable datum is the clock skew.
class NVXClient {
 public:
  NVXClient(const ClientConfiguration& configuration, const std::shared_ptr<NVXAuthSigner>& signer,
            const std::shared_ptr<NVXErrorMarshaller>& errorMarshaller);
  NVXClient(const ClientConfiguration& configuration,
            const std::shared_ptr<Auth::NVXAuthSignerProvider>& signerProvider,
            const std::shared_ptr<NVXErrorMarshaller>& errorMarshaller);
  virtual ~NVXClient();
  // Shallow: the target shares every component of the source, the clock skew included.
  NVXClient& operator=(const NVXClient& other);

  virtual const char* GetServiceClientName() const { return m_serviceClientName.c_str(); }
  virtual void SetServiceClientName(const std::string& name);
  void AppendToUserAgent(const std::string& valueToAppend);

  // Switching off ends running calls after their current attempt and wakes their retry sleeps.
  void DisableRequestProcessing();
  void EnableRequestProcessing();

  HttpResponseOutcome AttemptExhaustively(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                          Http::HttpMethod method, const char* signerName,
                                          const char* signerRegionOverride = nullptr,
                                          const char* signerServiceNameOverride = nullptr) const;
  // For calls without a request object (presigned and raw requests).
  HttpResponseOutcome AttemptExhaustively(const Http::URI& uri, Http::HttpMethod method, const char* signerName,
                                          const char* requestName = "", const char* signerRegionOverride = nullptr,
                                          const char* signerServiceNameOverride = nullptr) const;

  // True when it replaced the outcome's error by a retryable one because the clock skew changed.
  bool AdjustClockSkew(HttpResponseOutcome& outcome, const Utils::DateTime& requestTime,
                       const Utils::DateTime& responseTime, int64_t previousSkewMs) const;
  // The provider's signer of that name, kept alive by the client; null when there is none.
  NVXAuthSigner* GetSignerByName(const char* name) const;

  // One attempt: build, intercept, sign, send, classify.
  HttpResponseOutcome AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const NorvexWebServiceRequest& request, const char* signerName,
                                        const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;
  HttpResponseOutcome AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const char* signerName, const char* requestName,
                                        const char* signerRegionOverride = nullptr,
                                        const char* signerServiceNameOverride = nullptr) const;
  std::shared_ptr<Http::HttpResponse> MakeHttpRequest(std::shared_ptr<Http::HttpRequest>& request) const;
  static bool DoesResponseGenerateError(const std::shared_ptr<Http::HttpResponse>& response);
  static CoreErrors GuessBodylessErrorType(Http::HttpResponseCode responseCode);

  // Request assembly.
  virtual void BuildHttpRequest(const NorvexWebServiceRequest& request,
                                const std::shared_ptr<Http::HttpRequest>& httpRequest) const;
  void AddHeadersToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                           const Http::HeaderValueCollection& headerValues) const;
  void AppendHeaderValueToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest, const std::string& header,
                                  const std::string& value) const;
  void AddContentBodyToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                               const std::shared_ptr<Nvx::IOStream>& body, bool needsContentMd5 = false,
                               bool isChunked = false) const;
  virtual void AddContentLengthToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                         const std::shared_ptr<Nvx::IOStream>& body, bool isChunked) const;
  static void AppendRecursionDetectionHeader(std::shared_ptr<Http::HttpRequest> ioRequest);

  // The asynchronous pipeline: the same attempts, driven by an HTTP client's callbacks. The callback
  // runs exactly once, before this returns or later on the HTTP client's threads; the client must
  // outlive the call.
  void AttemptExhaustivelyAsync(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                Http::HttpMethod method, const char* signerName,
                                std::function<void(HttpResponseOutcome&&)> responseHandler,
                                const std::shared_ptr<Utils::Threading::Executor>& executor,
                                const char* signerRegionOverride = nullptr,
                                const char* signerServiceNameOverride = nullptr) const;
  std::shared_ptr<Http::HttpRequest> StartOneAttemptAsync(
      const std::shared_ptr<NVXClientAsyncRequestContext>& context) const;
  Http::HttpClient::AttemptOutcome OnResponseReceivedAsync(const std::shared_ptr<NVXClientAsyncRequestContext>& context,
                                                           const std::shared_ptr<Http::HttpResponse>& response) const;
  Http::HttpClient::AttemptOutcome OnAttemptCompleteAsync(const std::shared_ptr<NVXClientAsyncRequestContext>& context,
                                                          HttpResponseOutcome&& outcome) const;
  void FinishAsync(const std::shared_ptr<NVXClientAsyncRequestContext>& context) const;

  // Calls whose body goes to the caller unparsed, as a stream.
  StreamOutcome MakeRequestWithUnparsedResponse(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                                Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                                                const char* signerName = nullptr,
                                                const char* signerRegionOverride = nullptr,
                                                const char* signerServiceNameOverride = nullptr) const;
  StreamOutcome MakeRequestWithUnparsedResponse(const Http::URI& uri, Http::HttpMethod method,
                                                const char* signerName, const char* requestName = "",
                                                const char* signerRegionOverride = nullptr,
                                                const char* signerServiceNameOverride = nullptr) const;
  StreamOutcome MakeRequestWithUnparsedResponse(const NorvexWebServiceRequest& request,
                                                const Endpoint::NVXEndpoint& endpoint,
                                                Http::HttpMethod method = Http::HttpMethod::HTTP_POST,
                                                const char* signerName = nullptr,
                                                const char* signerRegionOverride = nullptr,
                                                const char* signerServiceNameOverride = nullptr) const;
  static StreamOutcome ProcessUnparsedResponse(HttpResponseOutcome& httpOutcome);

  // Presigned URLs; an empty text when presigning fails.
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method,
                                   const Http::HeaderValueCollection& customizedHeaders,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const Http::HeaderValueCollection& customizedHeaders,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const char* serviceName, long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const char* serviceName, const Http::HeaderValueCollection& customizedHeaders,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const char* serviceName, const char* signerName,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Http::URI& uri, Http::HttpMethod method, const char* region,
                                   const char* serviceName, const char* signerName,
                                   const Http::HeaderValueCollection& customizedHeaders,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const Endpoint::NVXEndpoint& endpoint, Http::HttpMethod method,
                                   const Http::HeaderValueCollection& customizedHeaders,
                                   uint64_t expirationInSeconds, const char* signerName, const char* signerRegionOverride,
                                   const char* signerServiceNameOverride,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                   Http::HttpMethod method, const char* region,
                                   const std::multimap<std::string, std::string>& extraParams,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                   Http::HttpMethod method, const char* region, const char* serviceName,
                                   const std::multimap<std::string, std::string>& extraParams,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                   Http::HttpMethod method, const char* region, const char* serviceName,
                                   const char* signerName, const std::multimap<std::string, std::string>& extraParams,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;
  std::string GeneratePresignedUrl(const NorvexWebServiceRequest& request, const Http::URI& uri,
                                   Http::HttpMethod method, const std::multimap<std::string, std::string>& extraParams,
                                   long long expirationInSeconds = 0,
                                   const std::shared_ptr<Http::ServiceSpecificParameters> serviceSpecificParameter = {}) const;

  // The protocol client's error for a failed response.
  virtual NVXError<CoreErrors> BuildNVXError(const std::shared_ptr<Http::HttpResponse>& response) const = 0;

  // The signing clock correction in milliseconds (server minus local time).
  int64_t GetClockSkewMs() const { return m_clockSkew->load(); }
  const std::shared_ptr<Http::HttpClient>& GetHttpClient() const { return m_httpClient; }
  const std::shared_ptr<NVXErrorMarshaller>& GetErrorMarshaller() const { return m_errorMarshaller; }
  const std::shared_ptr<RetryStrategy>& GetRetryStrategy() const { return m_retryStrategy; }
  const std::vector<std::shared_ptr<anvilo::interceptor::Interceptor>>& GetInterceptors() const {
    return m_interceptors;
  }

 protected:
  // Sends the request on the asynchronous path when it carries an operation state that this call
  // claims; the state's Complete then gets the converted outcome. False when the call stays
  // synchronous (no state, or another caller claimed it).
  template <typename OutcomeT, typename Convert>
  bool TryAsyncPath(const Http::URI& uri, const NorvexWebServiceRequest& request, Http::HttpMethod method,
                    const char* signerName, const char* signerRegionOverride, const char* signerServiceNameOverride,
                    bool extendLifetime, Convert convert) const {
    const auto state = request.GetAsyncOperationState();
    if (!state || !state->TryTake()) return false;
    if (extendLifetime) state->ExtendRequestLifetime();
    auto protocolState = std::dynamic_pointer_cast<ProtocolAsyncOperationState<OutcomeT>>(state);
    AttemptExhaustivelyAsync(
        uri, request, method, signerName,
        [protocolState, convert](HttpResponseOutcome&& httpOutcome) {
          OutcomeT outcome = convert(std::move(httpOutcome));
          if (protocolState) protocolState->Complete(std::move(outcome));
        },
        state->GetExecutor(), signerRegionOverride, signerServiceNameOverride);
    return true;
  }
  // What a call that went on the asynchronous path answers at once.
  static NVXError<CoreErrors> AsyncPathPlaceholder() {
    return NVXError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", "Request continues on the async request path", false);
  }

  // The error of a failed response as the protocol clients build it: the transport's failure, a
  // guess from the status when there is no body, else the marshaller's reading of the body; with the
  // response's headers, status and remote address, logged under the tag.
  NVXError<CoreErrors> BuildErrorFromResponse(const std::shared_ptr<Http::HttpResponse>& response,
                                              const char* logTag) const;
  // A body counts as empty when its stream failed or nothing was written to it.
  static bool IsBodyEmpty(const Http::HttpResponse& response);

  // The meter of this client's service name, for the timed steps of a call.
  std::shared_ptr<anvilo::components::tracing::Meter> GetMeter() const;
  std::map<std::string, std::string> MetricAttributes(const char* requestName) const;

  std::string m_region;
  std::shared_ptr<anvilo::components::tracing::TelemetryProvider> m_telemetryProvider;
  std::shared_ptr<Auth::NVXAuthSignerProvider> m_signerProvider;
  std::shared_ptr<Http::HttpClient> m_httpClient;
  std::shared_ptr<NVXErrorMarshaller> m_errorMarshaller;
  std::shared_ptr<RetryStrategy> m_retryStrategy;
  std::shared_ptr<Utils::RateLimits::RateLimiterInterface> m_writeRateLimiter;
  std::shared_ptr<Utils::RateLimits::RateLimiterInterface> m_readRateLimiter;
  std::shared_ptr<Utils::Crypto::Hash> m_hash;
  int64_t m_requestTimeoutMs;
  bool m_enableClockSkewAdjustment;
  std::shared_ptr<std::atomic<int64_t>> m_clockSkew;
  std::string m_serviceClientName;
  RequestCompressionConfig m_requestCompressionConfig;
  std::shared_ptr<anvilo::client::UserAgentInterceptor> m_userAgentInterceptor;
  std::vector<std::shared_ptr<anvilo::interceptor::Interceptor>> m_interceptors;
  bool m_isLegacyRetryStrategy = false;
  bool m_disableExpectHeader = false;

 private:
  void Init(const ClientConfiguration& configuration, ChecksumPolicy requestChecksumCalculation,
            ChecksumPolicy responseChecksumValidation);
  HttpResponseOutcome AttemptLoop(const Http::URI& uri, const NorvexWebServiceRequest* request,
                                  Http::HttpMethod method, const char* signerName, const char* requestName,
                                  const char* signerRegionOverride, const char* signerServiceNameOverride) const;
  // Serialises, intercepts and signs one attempt; the error that ends it, if any.
  std::optional<NVXError<CoreErrors>> PrepareAttempt(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                                     const NorvexWebServiceRequest& request,
                                                     anvilo::interceptor::InterceptorContext& context,
                                                     const char* signerName, const char* signerRegionOverride,
                                                     const char* signerServiceNameOverride) const;
  // Classifies an answer and runs the interceptors that see it before it is read.
  HttpResponseOutcome FinishClassification(const std::shared_ptr<Http::HttpResponse>& response,
                                           const NorvexWebServiceRequest& request,
                                           anvilo::interceptor::InterceptorContext& context) const;
  // The HTTP request of a call's first attempt, with the invocation and attempt headers.
  std::shared_ptr<Http::HttpRequest> FirstAttemptRequest(const Http::URI& uri, Http::HttpMethod method,
                                                         const Nvx::IOStreamFactory& streamFactory,
                                                         const std::string& invocationId,
                                                         const RequestInfo& requestInfo) const;
  // The HTTP request of the next attempt: the endpoint the error names, the same invocation id, the
  // next attempt number and the ttl the server's clock gives.
  std::shared_ptr<Http::HttpRequest> NextAttemptRequest(const Http::URI& uri, Http::HttpMethod method,
                                                        const Nvx::IOStreamFactory& streamFactory,
                                                        const std::string& invocationId,
                                                        const NVXError<CoreErrors>& lastError,
                                                        const Utils::DateTime& serverTime, int64_t serverOffsetMs,
                                                        RequestInfo& requestInfo) const;
  // The client-error, embedded-error and success classification of one answer.
  HttpResponseOutcome ClassifyResponse(const std::shared_ptr<Http::HttpResponse>& response,
                                       const NorvexWebServiceRequest* request) const;
  // The region a failed answer names when the client is global and it differs from the current one.
  std::string CorrectedRegion(const NVXError<CoreErrors>& error, const std::string* currentRegion) const;
  std::string ExtractEndpointFromError(const NVXError<CoreErrors>& error) const;
  bool SignWith(const char* signerName, Http::HttpRequest& request, const char* region, const char* service,
                const std::map<std::string, std::string>& attributes) const;
  // Signs the request: nothing when it was signed, else the error (the memory error when the
  // signing ran out of memory).
  std::optional<NVXError<CoreErrors>> SignOrFail(const char* signerName, Http::HttpRequest& request, const char* region,
                                                 const char* service,
                                                 const std::map<std::string, std::string>& attributes) const;
  // Measures the skew from a successful answer and stores it.
  void RecordClockSkew(const std::shared_ptr<Http::HttpResponse>& response, const Utils::DateTime& requestTime,
                       const Utils::DateTime& responseTime) const;
  // Puts the body back at its start before the next attempt, saving the checksum of a body that
  // could not tell its position; false when the body cannot go back (it would be sent short).
  static bool RewindBody(const NorvexWebServiceRequest& request, const Http::HttpRequest& httpRequest);
};

}  // namespace Client
}  // namespace Nvx
