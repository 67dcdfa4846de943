#include <nvx/core/client/NVXClient.h>

#include <nvx/core/ApiCalls.h>
#include <nvx/core/http/RequestDeadline.h>

#include <anvilo/client/UserAgentInterceptor.h>
#include <anvilo/client/features/ChunkingInterceptor.h>
#include <anvilo/interceptor/Interceptor.h>
#include <anvilo/tracing/TelemetryProvider.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/Region.h>
#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/client/RequestCompression.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/http/standard/StandardHttpResponse.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/platform/Environment.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/crypto/Hashes.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>

namespace Nvx {
namespace Client {

using anvilo::components::tracing::TracingUtils;
using Utils::Logging::LogLevel;

namespace {
constexpr char kNVXClientTag[] = "NVXClient";
constexpr int64_t kMaxSkewRoundTripMs = 15 * 60 * 1000;
constexpr int64_t kSkewChangeThresholdMs = 4 * 60 * 1000;

HttpResponseOutcome FailedOutcome(CoreErrors type, const char* message) {
  return HttpResponseOutcome(NVXError<CoreErrors>(type, "", message, false));
}

bool IsSkewError(const NVXError<CoreErrors>& error) {
  switch (error.GetErrorType()) {
    case CoreErrors::ACCESS_DENIED:
    case CoreErrors::REQUEST_TIME_TOO_SKEWED:
    case CoreErrors::INVALID_SIGNATURE:
    case CoreErrors::SIGNATURE_DOES_NOT_MATCH:
      return true;
    default:
      return false;
  }
}
}  // namespace

RequestInfo::operator std::string() const {
  std::string text;
  if (ttl && ttl != Utils::DateTime()) {
    text += "ttl=" + ttl.ToGmtString(Utils::DateFormat::ISO_8601_BASIC) + "; ";
  }
  text += "attempt=" + std::to_string(attempt);
  if (maxAttempts > 0) text += "; max=" + std::to_string(maxAttempts);
  return text;
}

void NVXClient::Init(const ClientConfiguration& configuration, ChecksumPolicy requestChecksumCalculation,
                     ChecksumPolicy responseChecksumValidation) {
  m_region = configuration.region;
  m_telemetryProvider = configuration.telemetryProvider;
  if (!m_telemetryProvider && configuration.providerFactories.telemetryProviderFactory) {
    m_telemetryProvider = configuration.providerFactories.telemetryProviderFactory();
  }
  {
    ClientConfiguration copy(configuration);
    copy.telemetryProvider = m_telemetryProvider;
    m_httpClient = Http::CreateHttpClient(copy);
  }
  m_retryStrategy = configuration.retryStrategy;
  if (!m_retryStrategy && configuration.providerFactories.retryStrategyFactory) {
    m_retryStrategy = configuration.providerFactories.retryStrategyFactory();
  }
  if (!m_retryStrategy) {
    // Every attempt consults a strategy; a configuration that yields none gets the standard one.
    m_retryStrategy = std::make_shared<StandardRetryStrategy>();
  }
  m_writeRateLimiter = configuration.writeRateLimiter;
  if (!m_writeRateLimiter && configuration.providerFactories.writeRateLimiterFactory) {
    m_writeRateLimiter = configuration.providerFactories.writeRateLimiterFactory();
  }
  m_readRateLimiter = configuration.readRateLimiter;
  if (!m_readRateLimiter && configuration.providerFactories.readRateLimiterFactory) {
    m_readRateLimiter = configuration.providerFactories.readRateLimiterFactory();
  }
  m_hash = Utils::Crypto::CreateMD5Implementation();
  m_requestTimeoutMs = configuration.requestTimeoutMs;
  m_enableClockSkewAdjustment = configuration.enableClockSkewAdjustment;
  m_clockSkew = std::make_shared<std::atomic<int64_t>>(0);
  m_serviceClientName = "NVXBaseClient";
  m_requestCompressionConfig = configuration.requestCompression;
  m_userAgentInterceptor = std::make_shared<anvilo::client::UserAgentInterceptor>(
      configuration, m_retryStrategy->GetStrategyName(), m_serviceClientName);
  const int32_t chunkedMode =
      m_httpClient && m_httpClient->IsDefaultNvxHttpClient() ? 0 : configuration.chunkedEncodingMode;
  m_interceptors = {
      std::make_shared<anvilo::client::ChecksumInterceptor>(requestChecksumCalculation, responseChecksumValidation),
      std::make_shared<anvilo::client::features::ChunkingInterceptor>(chunkedMode, configuration.chunkedBufferSize),
      m_userAgentInterceptor};
  m_isLegacyRetryStrategy = Internal::IsLegacyRetryStrategy(m_retryStrategy.get());
  m_disableExpectHeader = configuration.disableExpectHeader;
}

NVXClient::~NVXClient() = default;

NVXClient& NVXClient::operator=(const NVXClient& other) {
  if (this == &other) return *this;
  m_region = other.m_region;
  m_telemetryProvider = other.m_telemetryProvider;
  m_signerProvider = other.m_signerProvider;
  m_httpClient = other.m_httpClient;
  m_errorMarshaller = other.m_errorMarshaller;
  m_retryStrategy = other.m_retryStrategy;
  m_writeRateLimiter = other.m_writeRateLimiter;
  m_readRateLimiter = other.m_readRateLimiter;
  m_hash = other.m_hash;
  m_requestTimeoutMs = other.m_requestTimeoutMs;
  m_enableClockSkewAdjustment = other.m_enableClockSkewAdjustment;
  m_clockSkew = other.m_clockSkew;
  m_serviceClientName = other.m_serviceClientName;
  m_requestCompressionConfig = other.m_requestCompressionConfig;
  m_userAgentInterceptor = other.m_userAgentInterceptor;
  m_interceptors = other.m_interceptors;
  m_isLegacyRetryStrategy = other.m_isLegacyRetryStrategy;
  m_disableExpectHeader = other.m_disableExpectHeader;
  return *this;
}

void NVXClient::SetServiceClientName(const std::string& name) {
  m_serviceClientName = name;
  if (m_userAgentInterceptor) m_userAgentInterceptor->GetUserAgent().SetApiName(name);
}

void NVXClient::AppendToUserAgent(const std::string& valueToAppend) {
  if (m_userAgentInterceptor) m_userAgentInterceptor->GetUserAgent().AddLegacyFeature(valueToAppend);
}

void NVXClient::DisableRequestProcessing() {
  if (m_httpClient) m_httpClient->DisableRequestProcessing();
}

void NVXClient::EnableRequestProcessing() {
  if (m_httpClient) m_httpClient->EnableRequestProcessing();
}

std::shared_ptr<anvilo::components::tracing::Meter> NVXClient::GetMeter() const {
  return m_telemetryProvider ? m_telemetryProvider->getMeter(m_serviceClientName, {}) : nullptr;
}

std::map<std::string, std::string> NVXClient::MetricAttributes(const char* requestName) const {
  return {{TracingUtils::ANVILO_METHOD_DIMENSION, requestName != nullptr ? requestName : ""},
          {TracingUtils::ANVILO_SERVICE_DIMENSION, m_serviceClientName}};
}

HttpResponseOutcome NVXClient::AttemptExhaustively(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                                   Http::HttpMethod method, const char* signerName,
                                                   const char* signerRegionOverride,
                                                   const char* signerServiceNameOverride) const {
  return AttemptLoop(uri, &request, method, signerName, request.GetServiceRequestName(), signerRegionOverride,
                     signerServiceNameOverride);
}

HttpResponseOutcome NVXClient::AttemptExhaustively(const Http::URI& uri, Http::HttpMethod method,
                                                   const char* signerName, const char* requestName,
                                                   const char* signerRegionOverride,
                                                   const char* signerServiceNameOverride) const {
  return AttemptLoop(uri, nullptr, method, signerName, requestName != nullptr ? requestName : "",
                     signerRegionOverride, signerServiceNameOverride);
}

void NVXClient::RecordClockSkew(const std::shared_ptr<Http::HttpResponse>& response,
                                const Utils::DateTime& requestTime, const Utils::DateTime& responseTime) const {
  if (!m_enableClockSkewAdjustment || !response) return;
  const auto measurement = Nvx::Internal::MakeClockSkewMeasurement(response->GetHeaders(), requestTime, responseTime);
  if (measurement.IsUsable()) m_clockSkew->exchange(measurement.Skew());
}

bool NVXClient::AdjustClockSkew(HttpResponseOutcome& outcome, const Utils::DateTime& requestTime,
                                const Utils::DateTime& responseTime, int64_t previousSkewMs) const {
  if (!m_enableClockSkewAdjustment || outcome.IsSuccess()) return false;
  const auto& error = outcome.GetError();
  const auto measurement =
      Nvx::Internal::MakeClockSkewMeasurement(error.GetResponseHeaders(), requestTime, responseTime);
  bool changed = false;
  if (measurement.IsUsable()) {
    const int64_t newSkew = measurement.Skew();
    m_clockSkew->exchange(newSkew);
    changed = std::llabs(previousSkewMs - newSkew) > kSkewChangeThresholdMs;
  }
  if (!changed) return false;
  if (!IsSkewError(error) && error.GetExceptionName() != "AuthFailure") return false;
  NVX_LOG(LogLevel::Warn, kNVXClientTag,
          "Signature check likely failed due to clock skew; adjusting the signing timestamp and retrying.");
  NVXError<CoreErrors> retryable(error.GetErrorType(), error.GetExceptionName(), error.GetMessage(), true);
  retryable.SetResponseHeaders(error.GetResponseHeaders());
  retryable.SetResponseCode(error.GetResponseCode());
  outcome = HttpResponseOutcome(std::move(retryable));
  return true;
}

bool NVXClient::RewindBody(const NorvexWebServiceRequest& request, const Http::HttpRequest& httpRequest) {
  const auto body = request.GetBody();
  if (!body) return true;
  if (body->tellg() == -1 && !request.GetRetryContext().m_requestHash && httpRequest.GetRequestHash().second) {
    RetryContext context;
    context.m_requestHash = std::make_shared<Http::HttpRequest::HashPair>(httpRequest.GetRequestHash());
    request.SetRetryContext(context);
  }
  body->clear();
  body->seekg(0, std::ios_base::beg);
  return !body->fail() && body->tellg() == 0;
}

std::shared_ptr<Http::HttpRequest> NVXClient::FirstAttemptRequest(const Http::URI& uri, Http::HttpMethod method,
                                                                  const Nvx::IOStreamFactory& streamFactory,
                                                                  const std::string& invocationId,
                                                                  const RequestInfo& requestInfo) const {
  auto httpRequest = Http::CreateHttpRequest(uri, method, streamFactory);
  // Null outside InitAPI..ShutdownAPI, where no factory is installed.
  if (!httpRequest) return nullptr;
  httpRequest->SetHeaderValue(Http::SDK_INVOCATION_ID_HEADER, invocationId);
  httpRequest->SetHeaderValue(Http::SDK_REQUEST_HEADER, static_cast<std::string>(requestInfo));
  AppendRecursionDetectionHeader(httpRequest);
  return httpRequest;
}

std::shared_ptr<Http::HttpRequest> NVXClient::NextAttemptRequest(
    const Http::URI& uri, Http::HttpMethod method, const Nvx::IOStreamFactory& streamFactory,
    const std::string& invocationId, const NVXError<CoreErrors>& lastError, const Utils::DateTime& serverTime,
    int64_t serverOffsetMs, RequestInfo& requestInfo) const {
  Http::URI nextUri = uri;
  const std::string endpoint = ExtractEndpointFromError(lastError);
  if (!endpoint.empty()) nextUri.SetAuthority(endpoint);
  auto httpRequest = Http::CreateHttpRequest(nextUri, method, streamFactory);
  if (!httpRequest) return nullptr;
  httpRequest->SetHeaderValue(Http::SDK_INVOCATION_ID_HEADER, invocationId);
  if (serverTime && serverTime != Utils::DateTime()) {
    requestInfo.ttl = Utils::DateTime::Now() + std::chrono::milliseconds(serverOffsetMs) +
                      std::chrono::milliseconds(m_requestTimeoutMs);
  }
  requestInfo.attempt += 1;
  requestInfo.maxAttempts = m_retryStrategy->GetMaxAttempts();
  httpRequest->SetHeaderValue(Http::SDK_REQUEST_HEADER, static_cast<std::string>(requestInfo));
  return httpRequest;
}

HttpResponseOutcome NVXClient::AttemptLoop(const Http::URI& uri, const NorvexWebServiceRequest* request,
                                           Http::HttpMethod method, const char* signerName,
                                           const char* requestName, const char* signerRegionOverride,
                                           const char* signerServiceNameOverride) const {
  if (!Utils::IsValidHost(uri.GetHost())) {
    return FailedOutcome(CoreErrors::VALIDATION, "Invalid DNS Label found in URI host");
  }
  if (!m_httpClient) return FailedOutcome(CoreErrors::NOT_INITIALIZED, "The client has no HTTP client.");
  // Counted for the whole request, retries included: a process that ends meanwhile leaves the SDK in
  // place for it. Once the exit has begun no request starts.
  const ApiCallScope call;
  if (!call.Entered()) {
    return FailedOutcome(CoreErrors::NOT_INITIALIZED, "The SDK is stopping: the process is exiting.");
  }
  const Nvx::IOStreamFactory& streamFactory =
      request != nullptr ? request->GetResponseStreamFactory() : Nvx::IOStreamFactory(Utils::Stream::DefaultResponseStreamFactoryMethod);
  const std::string invocationId = Utils::UUID::PseudoRandomUUID();
  RequestInfo requestInfo;
  requestInfo.maxAttempts = m_isLegacyRetryStrategy ? 0 : m_retryStrategy->GetMaxAttempts();
  std::shared_ptr<Http::HttpRequest> httpRequest =
      FirstAttemptRequest(uri, method, streamFactory, invocationId, requestInfo);
  if (!httpRequest) {
    return FailedOutcome(CoreErrors::NOT_INITIALIZED, "No HTTP request can be made: the SDK is not started.");
  }
  HttpResponseOutcome outcome{NVXError<CoreErrors>()};
  NVXError<CoreErrors> lastError;
  const std::vector<void*> contexts = Monitoring::OnRequestStarted(m_serviceClientName, requestName, httpRequest);

  int64_t skew = m_clockSkew->load();
  long retries = 0;
  const char* signerRegion = signerRegionOverride;
  std::string correctedRegion;
  bool regionCorrected = false;
  const auto attributes = MetricAttributes(requestName);
  while (true) {
    if (!m_retryStrategy->HasSendToken()) {
      return FailedOutcome(CoreErrors::SLOW_DOWN, "Unable to acquire enough send tokens to execute request.");
    }
    if (request != nullptr) {
      httpRequest->SetEventStreamRequest(request->IsEventStreamRequest());
      httpRequest->SetHasEventStreamResponse(request->HasEventStreamResponse());
    }
    const Utils::DateTime requestTime = Utils::DateTime::Now();
    httpRequest->SetSigningTimestamp(requestTime + std::chrono::milliseconds(skew));
    httpRequest->ClearResponseStartTime();
    outcome = request != nullptr
                  ? AttemptOneRequest(httpRequest, *request, signerName, signerRegion, signerServiceNameOverride)
                  : AttemptOneRequest(httpRequest, signerName, requestName, signerRegion, signerServiceNameOverride);
    const Utils::DateTime responseTime = httpRequest->GetResponseStartTime().value_or(Utils::DateTime::Now());
    outcome.SetRetryCount(static_cast<int32_t>(retries));
    if (retries == 0) {
      m_retryStrategy->RequestBookkeeping(outcome);
    } else {
      m_retryStrategy->RequestBookkeeping(outcome, lastError);
    }
    Monitoring::CoreMetricsCollection coreMetrics;
    coreMetrics.httpClientMetrics = httpRequest->GetRequestMetrics();
    const auto meter = GetMeter();
    TracingUtils::EmitCoreHttpMetrics(coreMetrics.httpClientMetrics, meter, attributes);
    if (outcome.IsSuccess()) {
      RecordClockSkew(outcome.GetResult(), requestTime, responseTime);
      Monitoring::OnRequestSucceeded(m_serviceClientName, requestName, httpRequest, outcome, coreMetrics, contexts);
      NVX_LOG(LogLevel::Trace, kNVXClientTag, "Request successful returning.");
      break;
    }
    lastError = outcome.GetError();
    const Utils::DateTime serverTime = anvilo::client::Utils::GetServerTimeFromError(lastError);
    const int64_t serverOffset = Utils::DateTime::Diff(serverTime, Utils::DateTime::Now());
    Monitoring::OnRequestFailed(m_serviceClientName, requestName, httpRequest, outcome, coreMetrics, contexts);
    if (!m_httpClient->IsRequestProcessingEnabled()) {
      NVX_LOG(LogLevel::Trace, kNVXClientTag, "Request was cancelled externally.");
      break;
    }
    if (Http::RequestDeadlinePassed()) {
      NVX_LOG(LogLevel::Debug, kNVXClientTag, "The time allowed for the request has run out; it is not retried.");
      break;
    }
    // A call moves to the region an answer names only once: answers that keep naming other
    // regions would otherwise bounce it between them for ever.
    bool retryWithCorrectRegion = false;
    if (!regionCorrected) {
      std::string currentRegion = signerRegion != nullptr ? signerRegion : "";
      std::string region = CorrectedRegion(lastError, &currentRegion);
      if (!region.empty()) {
        correctedRegion = std::move(region);
        signerRegion = correctedRegion.c_str();
        retryWithCorrectRegion = true;
        regionCorrected = true;
      }
    }
    const long delay = TracingUtils::MakeCallWithTiming(
        [&]() -> long { return m_retryStrategy->CalculateDelayBeforeNextRetry(outcome.GetError(), retries); },
        TracingUtils::ANVILO_CLIENT_SERVICE_BACKOFF_DELAY_METRIC, meter, attributes);
    const bool skewAdjusted = AdjustClockSkew(outcome, requestTime, responseTime, skew);
    skew = m_clockSkew->load();
    if (!retryWithCorrectRegion && !m_retryStrategy->ShouldRetry(outcome.GetError(), retries)) {
      const auto& error = outcome.GetError();
      if (request != nullptr && error.ShouldRetry() && !m_isLegacyRetryStrategy &&
          retries + 1 < m_retryStrategy->GetMaxAttempts() && request->IsLongPollingOperation()) {
        m_httpClient->RetryRequestSleep(delay);
      }
      break;
    }
    if (request != nullptr && request->IsEventStreamRequest()) {
      const auto body = request->GetBody();
      const auto code = static_cast<int32_t>(outcome.GetError().GetResponseCode());
      const bool bodyLeft = !body || !body->eof();
      if (!(bodyLeft && (code == -1 || code == 599 || code == 503))) {
        NVX_LOG(LogLevel::Error, kNVXClientTag,
                "SDK is not able to retry EventStream request after the connection was established");
        break;
      }
    }
    if (request != nullptr) {
      if (!RewindBody(*request, *httpRequest)) {
        NVX_LOG(LogLevel::Error, kNVXClientTag, "The request body cannot be rewound; the request is not retried.");
        break;
      }
    }
    NVX_LOGSTREAM(LogLevel::Warn, kNVXClientTag, "Request failed, now waiting " << delay << " ms before attempting again.");
    if (request != nullptr && request->GetRequestRetryHandler()) request->GetRequestRetryHandler()(*request);
    if (!retryWithCorrectRegion && !skewAdjusted) m_httpClient->RetryRequestSleep(delay);
    std::shared_ptr<Http::HttpRequest> next = NextAttemptRequest(uri, method, streamFactory, invocationId, lastError,
                                                                 serverTime, serverOffset, requestInfo);
    // The last attempt's outcome stands when no further request can be made.
    if (!next) break;
    httpRequest = std::move(next);
    Monitoring::OnRequestRetry(m_serviceClientName, requestName, httpRequest, contexts);
    ++retries;
  }
  if (const auto meter = GetMeter()) {
    if (auto counter = meter->CreateCounter(TracingUtils::ANVILO_CLIENT_SERVICE_ATTEMPTS_METRIC,
                                            TracingUtils::COUNT_METRIC_TYPE, "")) {
      counter->add(static_cast<long>(requestInfo.attempt), attributes);
    }
  }
  Monitoring::OnFinish(m_serviceClientName, requestName, httpRequest, contexts);
  return outcome;
}

// ---- One attempt ----

std::shared_ptr<Http::HttpResponse> NVXClient::MakeHttpRequest(std::shared_ptr<Http::HttpRequest>& request) const {
  if (!m_httpClient) {
    auto response = std::make_shared<Http::Standard::StandardHttpResponse>(request);
    response->SetClientErrorType(static_cast<int32_t>(CoreErrors::NOT_INITIALIZED));
    response->SetClientErrorMessage("The client has no HTTP client.");
    return response;
  }
  return m_httpClient->MakeRequest(request, m_readRateLimiter.get(), m_writeRateLimiter.get());
}

bool NVXClient::DoesResponseGenerateError(const std::shared_ptr<Http::HttpResponse>& response) {
  if (response->HasClientError()) return true;
  const auto code = static_cast<int32_t>(response->GetResponseCode());
  return code < 200 || code > 299;
}

CoreErrors NVXClient::GuessBodylessErrorType(Http::HttpResponseCode responseCode) {
  switch (responseCode) {
    case Http::HttpResponseCode::UNAUTHORIZED:
    case Http::HttpResponseCode::FORBIDDEN:
      return CoreErrors::ACCESS_DENIED;
    case Http::HttpResponseCode::NOT_FOUND:
      return CoreErrors::RESOURCE_NOT_FOUND;
    default:
      return CoreErrors::UNKNOWN;
  }
}

HttpResponseOutcome NVXClient::ClassifyResponse(const std::shared_ptr<Http::HttpResponse>& response,
                                                const NorvexWebServiceRequest* request) const {
  if (DoesResponseGenerateError(response)) {
    NVX_LOG(LogLevel::Debug, kNVXClientTag, "Request returned error. Attempting to generate appropriate error codes from response");
    auto error = BuildNVXError(response);
    if (error.GetErrorType() == CoreErrors::UNKNOWN &&
        error.GetResponseCode() == Http::HttpResponseCode::TOO_MANY_REQUESTS) {
      error.SetRetryableType(RetryableType::RETRYABLE_THROTTLING);
    }
    return HttpResponseOutcome(std::move(error));
  }
  if (request != nullptr && request->HasEmbeddedError(response->GetResponseBody(), response->GetHeaders())) {
    NVX_LOG(LogLevel::Debug, kNVXClientTag, "Response has embedded errors");
    if (!m_errorMarshaller) return FailedOutcome(CoreErrors::UNKNOWN, "No error marshaller.");
    return HttpResponseOutcome(m_errorMarshaller->Marshall(*response));
  }
  return HttpResponseOutcome(response);
}

std::optional<NVXError<CoreErrors>> NVXClient::SignOrFail(const char* signerName, Http::HttpRequest& request,
                                                          const char* region, const char* service,
                                                          const std::map<std::string, std::string>& attributes) const {
  bool signedIt = false;
  try {
    signedIt = SignWith(signerName, request, region, service, attributes);
  } catch (const std::bad_alloc&) {
    // Memory ran out while the request's digests or signature were made: that, not the
    // credentials or the signer, is why it cannot be sent.
    return NVXError<CoreErrors>(CoreErrors::MEMORY_ALLOCATION, "", kSigningOutOfMemoryMessage, false);
  }
  if (signedIt) return std::nullopt;
  NVX_LOG(LogLevel::Error, kNVXClientTag, "Request signing failed. Returning error.");
  return NVXError<CoreErrors>(CoreErrors::CLIENT_SIGNING_FAILURE, "", "SDK failed to sign the request", false);
}

std::optional<NVXError<CoreErrors>> NVXClient::PrepareAttempt(
    const std::shared_ptr<Http::HttpRequest>& httpRequest, const NorvexWebServiceRequest& request,
    anvilo::interceptor::InterceptorContext& context, const char* signerName, const char* signerRegionOverride,
    const char* signerServiceNameOverride) const {
  const auto attributes = MetricAttributes(request.GetServiceRequestName());
  TracingUtils::MakeCallWithTiming([&]() { BuildHttpRequest(request, httpRequest); },
                                   TracingUtils::ANVILO_CLIENT_SERIALIZATION_METRIC, GetMeter(), attributes);
  context.SetTransmitRequest(httpRequest);
  context.SetAttribute("signer_name", signerName != nullptr ? signerName : "");
  for (const auto& interceptor : m_interceptors) {
    auto modified = interceptor->ModifyBeforeSigning(context);
    if (!modified.IsSuccess()) return modified.GetError();
  }
  if (auto error = SignOrFail(signerName, *httpRequest, signerRegionOverride, signerServiceNameOverride, attributes)) {
    return error;
  }
  if (const auto& handler = request.GetRequestSignedHandler()) handler(*httpRequest);
  for (const auto& interceptor : m_interceptors) {
    auto modified = interceptor->ModifyBeforeTransmit(context);
    if (!modified.IsSuccess()) return modified.GetError();
  }
  return std::nullopt;
}

HttpResponseOutcome NVXClient::FinishClassification(const std::shared_ptr<Http::HttpResponse>& response,
                                                    const NorvexWebServiceRequest& request,
                                                    anvilo::interceptor::InterceptorContext& context) const {
  auto outcome = ClassifyResponse(response, &request);
  if (!outcome.IsSuccess()) return outcome;
  context.SetTransmitResponse(response);
  for (const auto& interceptor : m_interceptors) {
    auto modified = interceptor->ModifyBeforeDeserialization(context);
    if (!modified.IsSuccess()) return HttpResponseOutcome(modified.GetError());
  }
  return outcome;
}

HttpResponseOutcome NVXClient::AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                                 const NorvexWebServiceRequest& request, const char* signerName,
                                                 const char* signerRegionOverride,
                                                 const char* signerServiceNameOverride) const {
  anvilo::interceptor::InterceptorContext context(request);
  if (auto error = PrepareAttempt(httpRequest, request, context, signerName, signerRegionOverride,
                                  signerServiceNameOverride)) {
    return HttpResponseOutcome(std::move(*error));
  }
  NVX_LOG(LogLevel::Debug, kNVXClientTag, "Request Successfully signed");
  std::shared_ptr<Http::HttpRequest> toSend = httpRequest;
  const auto response = TracingUtils::MakeCallWithTiming([&]() { return MakeHttpRequest(toSend); },
                                                         TracingUtils::ANVILO_CLIENT_SERVICE_CALL_METRIC, GetMeter(),
                                                         MetricAttributes(request.GetServiceRequestName()));
  auto outcome = FinishClassification(response, request, context);
  if (outcome.IsSuccess()) NVX_LOG(LogLevel::Debug, kNVXClientTag, "Request returned successful response.");
  return outcome;
}

HttpResponseOutcome NVXClient::AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                                 const char* signerName, const char* requestName,
                                                 const char* signerRegionOverride,
                                                 const char* signerServiceNameOverride) const {
  const auto meter = GetMeter();
  const auto attributes = MetricAttributes(requestName);
  if (auto error = SignOrFail(signerName, *httpRequest, signerRegionOverride, signerServiceNameOverride, attributes)) {
    return HttpResponseOutcome(std::move(*error));
  }
  NVX_LOG(LogLevel::Debug, kNVXClientTag, "Request Successfully signed");
  std::shared_ptr<Http::HttpRequest> toSend = httpRequest;
  const auto response = TracingUtils::MakeCallWithTiming([&]() { return MakeHttpRequest(toSend); },
                                                         TracingUtils::ANVILO_CLIENT_SERVICE_CALL_METRIC, meter,
                                                         attributes);
  auto outcome = ClassifyResponse(response, nullptr);
  if (outcome.IsSuccess()) NVX_LOG(LogLevel::Debug, kNVXClientTag, "Request returned successful response.");
  return outcome;
}

// ---- Request assembly ----

void NVXClient::BuildHttpRequest(const NorvexWebServiceRequest& request,
                                 const std::shared_ptr<Http::HttpRequest>& httpRequest) const {
  AddHeadersToRequest(httpRequest, request.GetHeaders());
  AddHeadersToRequest(httpRequest, request.GetAdditionalCustomHeaders());
  if (request.IsEventStreamRequest()) {
    httpRequest->AddContentBody(request.GetBody());
  } else {
    const bool isChunked = request.IsStreaming() && request.IsChunked() && m_httpClient &&
                           m_httpClient->SupportsChunkedTransferEncoding();
    const CompressionAlgorithm algorithm = request.GetSelectedCompressionAlgorithm(m_requestCompressionConfig);
    std::shared_ptr<Nvx::IOStream> body = request.GetBody();
    if (algorithm != CompressionAlgorithm::NONE) {
      RequestCompression compression;
      auto compressed = compression.compress(body, algorithm);
      if (compressed.IsSuccess()) {
        AppendHeaderValueToRequest(httpRequest, Http::CONTENT_ENCODING_HEADER, GetCompressionAlgorithmId(algorithm));
        if (algorithm == CompressionAlgorithm::GZIP) {
          request.AddUserAgentFeature(UserAgentFeature::GZIP_REQUEST_COMPRESSION);
        }
        body = compressed.GetResult();
      } else {
        NVX_LOG(LogLevel::Error, kNVXClientTag, "Failed to compress request, submitting uncompressed");
      }
    }
    AddContentBodyToRequest(httpRequest, body, request.ShouldComputeContentMd5(), isChunked);
  }
  if (httpRequest->HasHeader(Http::ANVILO_PROTOCOL_HEADER)) {
    request.AddUserAgentFeature(UserAgentFeature::ANVILO_PROTOCOL);
  }
  if (request.IsStreaming() && !m_disableExpectHeader) {
    httpRequest->SetHeaderValue(Http::EXPECT_HEADER, "100-continue");
  }
  httpRequest->SetHeadersReceivedEventHandler(request.GetHeadersReceivedEventHandler());
  httpRequest->SetDataReceivedEventHandler(request.GetDataReceivedEventHandler());
  httpRequest->SetDataSentEventHandler(request.GetDataSentEventHandler());
  httpRequest->SetContinueRequestHandler(request.GetContinueRequestHandler());
  httpRequest->SetServiceSpecificParameters(request.GetServiceSpecificParameters());
  request.AddQueryStringParameters(httpRequest->GetUri());
  if (const auto& saved = request.GetRetryContext().m_requestHash; saved && saved->second) {
    const auto digest = saved->second->GetHash();
    if (digest.IsSuccess()) {
      httpRequest->SetRequestHash(saved->first, std::make_shared<Utils::Crypto::PrecalculatedHash>(
                                                    Utils::HashingUtils::Base64Encode(digest.GetResult())));
    }
  }
}

void NVXClient::AddHeadersToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                    const Http::HeaderValueCollection& headerValues) const {
  for (const auto& [name, value] : headerValues) httpRequest->SetHeaderValue(name, value);
}

void NVXClient::AppendHeaderValueToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                           const std::string& header, const std::string& value) const {
  if (!httpRequest->HasHeader(header.c_str())) {
    httpRequest->SetHeaderValue(header, value);
  } else {
    httpRequest->SetHeaderValue(header, httpRequest->GetHeaderValue(header.c_str()) + "," + value);
  }
}

void NVXClient::AddContentBodyToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                        const std::shared_ptr<Nvx::IOStream>& body, bool needsContentMd5,
                                        bool isChunked) const {
  httpRequest->AddContentBody(body);
  if (!body) {
    NVX_LOG(LogLevel::Trace, kNVXClientTag, "No content body, content-length headers");
    const auto method = httpRequest->GetMethod();
    if (method == Http::HttpMethod::HTTP_POST || method == Http::HttpMethod::HTTP_PUT) {
      httpRequest->SetHeaderValue(Http::CONTENT_LENGTH_HEADER, "0");
    } else {
      httpRequest->DeleteHeader(Http::CONTENT_LENGTH_HEADER);
    }
  }
  AddContentLengthToRequest(httpRequest, body, isChunked);
  if (needsContentMd5 && body && !httpRequest->HasHeader(Http::CONTENT_MD5_HEADER)) {
    NVX_LOG(LogLevel::Trace, kNVXClientTag, "Found body, and content-md5 needs to be set, attempting to compute content-md5");
    if (m_hash) {
      const auto hash = m_hash->Calculate(*body);
      body->clear();
      if (hash.IsSuccess()) {
        httpRequest->SetHeaderValue(Http::CONTENT_MD5_HEADER, Utils::HashingUtils::Base64Encode(hash.GetResult()));
      }
    }
  }
}

void NVXClient::AddContentLengthToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                          const std::shared_ptr<Nvx::IOStream>& body, bool isChunked) const {
  if (isChunked && body && !httpRequest->HasHeader(Http::CONTENT_LENGTH_HEADER)) {
    httpRequest->SetHeaderValue(Http::TRANSFER_ENCODING_HEADER, "chunked");
    return;
  }
  if (!body || httpRequest->HasHeader(Http::CONTENT_LENGTH_HEADER)) return;
  if (m_httpClient && !m_httpClient->SupportsChunkedTransferEncoding()) {
    NVX_LOG(LogLevel::Warn, kNVXClientTag,
            "This http client doesn't support transfer-encoding:chunked. The request may fail if it's not a seekable stream.");
  }
  NVX_LOG(LogLevel::Trace, kNVXClientTag, "Found body, but content-length has not been set, attempting to compute content-length");
  body->seekg(0, std::ios_base::end);
  const auto length = static_cast<int64_t>(body->tellg());
  body->clear();
  body->seekg(0, std::ios_base::beg);
  if (length < 0) {
    // A stream that cannot tell its size (a pipe, say) is framed in chunks: a negative length must
    // never reach the wire.
    body->clear();
    httpRequest->SetHeaderValue(Http::TRANSFER_ENCODING_HEADER, "chunked");
    return;
  }
  httpRequest->SetHeaderValue(Http::CONTENT_LENGTH_HEADER, std::to_string(length));
}

void NVXClient::AppendRecursionDetectionHeader(std::shared_ptr<Http::HttpRequest> ioRequest) {
  if (!ioRequest || ioRequest->HasHeader(Http::X_NVZN_TRACE_ID_HEADER)) return;
  if (Environment::GetEnv("NVX_SKARVEL_FUNCTION_NAME").empty()) return;
  const std::string traceId = Environment::GetEnv("_X_NVZN_TRACE_ID");
  if (traceId.empty()) return;
  std::string encoded;
  encoded.reserve(traceId.size());
  for (const unsigned char c : traceId) {
    if (c >= 32 && c <= 126) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      encoded += escaped;
    }
  }
  ioRequest->SetHeaderValue(Http::X_NVZN_TRACE_ID_HEADER, encoded);
}

}  // namespace Client
}  // namespace Nvx

namespace Nvx {
namespace Client {

bool NVXClient::IsBodyEmpty(const Http::HttpResponse& response) {
  auto& body = response.GetResponseBody();
  return body.fail() || body.tellp() <= 0;
}

NVXError<CoreErrors> NVXClient::BuildErrorFromResponse(const std::shared_ptr<Http::HttpResponse>& response,
                                                       const char* logTag) const {
  NVXError<CoreErrors> error;
  if (response->HasClientError()) {
    const auto type = static_cast<CoreErrors>(response->GetClientErrorType());
    error = NVXError<CoreErrors>(type, "", response->GetClientErrorMessage(), type == CoreErrors::NETWORK_CONNECTION);
  } else if (IsBodyEmpty(*response)) {
    const auto code = response->GetResponseCode();
    error = NVXError<CoreErrors>(GuessBodylessErrorType(code), "", "No response body.", IsRetryableStatusCode(code));
  } else if (m_errorMarshaller) {
    error = m_errorMarshaller->Marshall(*response);
  } else {
    error = NVXError<CoreErrors>(CoreErrors::UNKNOWN, "", "No error marshaller.", false);
  }
  error.SetResponseHeaders(response->GetHeaders());
  error.SetResponseCode(response->GetResponseCode());
  error.SetRemoteHostIpAddress(response->GetOriginatingRequest().GetResolvedRemoteHost());
  NVX_LOGSTREAM(Utils::Logging::LogLevel::Error, logTag, error);
  return error;
}

}  // namespace Client
}  // namespace Nvx
