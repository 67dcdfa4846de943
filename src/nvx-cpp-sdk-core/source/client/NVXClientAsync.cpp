// The attempt loop cut into the three callbacks an asynchronous HTTP client drives.
#include <nvx/core/client/NVXClient.h>

#include <anvilo/interceptor/Interceptor.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <optional>

namespace Nvx {
namespace Client {

using anvilo::components::tracing::TracingUtils;
using Utils::Logging::LogLevel;

namespace {
constexpr char kNVXClientAsyncTag[] = "NVXClient";
}  // namespace

// Everything one asynchronous call carries from callback to callback. Not locked: the HTTP client
// calls the callbacks of one call one at a time.
struct NVXClientAsyncRequestContext {
  Http::URI uri;
  const NorvexWebServiceRequest* request = nullptr;
  Http::HttpMethod method = Http::HttpMethod::HTTP_GET;
  std::string signerName;
  std::optional<std::string> signerRegionOverride;
  std::optional<std::string> signerServiceNameOverride;
  std::shared_ptr<Http::HttpRequest> httpRequest;
  HttpResponseOutcome outcome;
  NVXError<CoreErrors> lastError;
  std::map<std::string, int64_t> coreMetrics;
  std::vector<void*> monitoringContexts;
  std::string invocationId;
  RequestInfo requestInfo;
  std::shared_ptr<anvilo::interceptor::InterceptorContext> interceptorContext;
  int64_t clockSkewMs = 0;
  Utils::DateTime attemptStartTime;
  long retryCount = 0;
  bool regionCorrected = false;
  std::function<void(HttpResponseOutcome&&)> responseHandler;
  std::shared_ptr<Utils::Threading::Executor> executor;
  std::optional<TracingUtils::ScopedMetricTimer> serviceCallTimer;

  const char* RegionOverride() const { return signerRegionOverride ? signerRegionOverride->c_str() : nullptr; }
  const char* ServiceOverride() const {
    return signerServiceNameOverride ? signerServiceNameOverride->c_str() : nullptr;
  }
};

void NVXClient::AttemptExhaustivelyAsync(const Http::URI& uri, const NorvexWebServiceRequest& request,
                                         Http::HttpMethod method, const char* signerName,
                                         std::function<void(HttpResponseOutcome&&)> responseHandler,
                                         const std::shared_ptr<Utils::Threading::Executor>& executor,
                                         const char* signerRegionOverride,
                                         const char* signerServiceNameOverride) const {
  if (!Utils::IsValidHost(uri.GetHost())) {
    responseHandler(HttpResponseOutcome(
        NVXError<CoreErrors>(CoreErrors::VALIDATION, "", "Invalid DNS Label found in URI host", false)));
    return;
  }
  auto context = std::make_shared<NVXClientAsyncRequestContext>();
  context->uri = uri;
  context->request = &request;
  context->method = method;
  context->signerName = signerName != nullptr ? signerName : "";
  if (signerRegionOverride != nullptr) context->signerRegionOverride = signerRegionOverride;
  if (signerServiceNameOverride != nullptr) context->signerServiceNameOverride = signerServiceNameOverride;
  context->responseHandler = std::move(responseHandler);
  context->executor = executor;
  context->invocationId = Utils::UUID::PseudoRandomUUID();
  context->clockSkewMs = m_clockSkew->load();
  context->requestInfo.attempt = 1;
  context->requestInfo.maxAttempts = m_isLegacyRetryStrategy ? 0 : m_retryStrategy->GetMaxAttempts();
  context->httpRequest = FirstAttemptRequest(uri, method, request.GetResponseStreamFactory(), context->invocationId,
                                             context->requestInfo);
  context->monitoringContexts =
      Monitoring::OnRequestStarted(m_serviceClientName, request.GetServiceRequestName(), context->httpRequest);
  context->outcome = HttpResponseOutcome(
      NVXError<CoreErrors>(CoreErrors::USER_CANCELLED, "", "Request cancelled before completion", false));
  if (!m_httpClient) {
    context->outcome = HttpResponseOutcome(
        NVXError<CoreErrors>(CoreErrors::NOT_INITIALIZED, "", "The client has no HTTP client.", false));
    FinishAsync(context);
    return;
  }
  auto error = m_httpClient->MakeRequestAsync(
      [this, context]() { return StartOneAttemptAsync(context); },
      [this, context](const std::shared_ptr<Http::HttpResponse>& response) {
        return OnResponseReceivedAsync(context, response);
      },
      [this, context]() { FinishAsync(context); }, context->executor);
  if (error) {
    context->outcome = HttpResponseOutcome(std::move(*error));
    FinishAsync(context);
  }
}

std::shared_ptr<Http::HttpRequest> NVXClient::StartOneAttemptAsync(
    const std::shared_ptr<NVXClientAsyncRequestContext>& context) const {
  if (!m_retryStrategy->HasSendToken()) {
    context->outcome = HttpResponseOutcome(NVXError<CoreErrors>(
        CoreErrors::SLOW_DOWN, "", "Unable to acquire enough send tokens to execute request.", false));
    return nullptr;
  }
  const auto& request = *context->request;
  auto& httpRequest = context->httpRequest;
  httpRequest->SetEventStreamRequest(request.IsEventStreamRequest());
  httpRequest->SetHasEventStreamResponse(request.HasEventStreamResponse());
  context->attemptStartTime = Utils::DateTime::Now();
  httpRequest->SetSigningTimestamp(context->attemptStartTime + std::chrono::milliseconds(context->clockSkewMs));
  httpRequest->ClearResponseStartTime();
  context->interceptorContext = std::make_shared<anvilo::interceptor::InterceptorContext>(request);
  if (auto error = PrepareAttempt(httpRequest, request, *context->interceptorContext, context->signerName.c_str(),
                                  context->RegionOverride(), context->ServiceOverride())) {
    context->outcome = HttpResponseOutcome(std::move(*error));
    return nullptr;
  }
  context->serviceCallTimer.reset();
  context->serviceCallTimer.emplace(TracingUtils::ANVILO_CLIENT_SERVICE_CALL_METRIC, GetMeter(),
                                    MetricAttributes(request.GetServiceRequestName()));
  return httpRequest;
}

Http::HttpClient::AttemptOutcome NVXClient::OnResponseReceivedAsync(
    const std::shared_ptr<NVXClientAsyncRequestContext>& context,
    const std::shared_ptr<Http::HttpResponse>& response) const {
  context->serviceCallTimer.reset();
  return OnAttemptCompleteAsync(context, FinishClassification(response, *context->request, *context->interceptorContext));
}

Http::HttpClient::AttemptOutcome NVXClient::OnAttemptCompleteAsync(
    const std::shared_ptr<NVXClientAsyncRequestContext>& context, HttpResponseOutcome&& outcome) const {
  const auto& request = *context->request;
  const char* requestName = request.GetServiceRequestName();
  const auto attributes = MetricAttributes(requestName);
  const auto meter = GetMeter();
  const Utils::DateTime responseTime = context->httpRequest->GetResponseStartTime().value_or(Utils::DateTime::Now());
  outcome.SetRetryCount(static_cast<int32_t>(context->retryCount));
  if (context->retryCount == 0) {
    m_retryStrategy->RequestBookkeeping(outcome);
  } else {
    m_retryStrategy->RequestBookkeeping(outcome, context->lastError);
  }
  context->coreMetrics = context->httpRequest->GetRequestMetrics();
  Monitoring::CoreMetricsCollection coreMetrics{context->coreMetrics};
  TracingUtils::EmitCoreHttpMetrics(context->coreMetrics, meter, attributes);
  if (outcome.IsSuccess()) {
    RecordClockSkew(outcome.GetResult(), context->attemptStartTime, responseTime);
    Monitoring::OnRequestSucceeded(m_serviceClientName, requestName, context->httpRequest, outcome, coreMetrics,
                                   context->monitoringContexts);
    NVX_LOG(LogLevel::Trace, kNVXClientAsyncTag, "Request successful returning.");
    context->outcome = std::move(outcome);
    return {false, 0};
  }
  context->lastError = outcome.GetError();
  const Utils::DateTime serverTime = anvilo::client::Utils::GetServerTimeFromError(context->lastError);
  const int64_t serverOffset = Utils::DateTime::Diff(serverTime, Utils::DateTime::Now());
  Monitoring::OnRequestFailed(m_serviceClientName, requestName, context->httpRequest, outcome, coreMetrics,
                              context->monitoringContexts);
  if (!m_httpClient->IsRequestProcessingEnabled()) {
    NVX_LOG(LogLevel::Trace, kNVXClientAsyncTag, "Request was cancelled externally.");
    context->outcome = std::move(outcome);
    return {false, 0};
  }
  bool regionChanged = false;
  if (!context->regionCorrected) {
    const std::string current = context->signerRegionOverride.value_or("");
    std::string region = CorrectedRegion(context->lastError, &current);
    if (!region.empty()) {
      context->signerRegionOverride = std::move(region);
      context->regionCorrected = true;
      regionChanged = true;
    }
  }
  const long delay = TracingUtils::MakeCallWithTiming(
      [&]() -> long { return m_retryStrategy->CalculateDelayBeforeNextRetry(outcome.GetError(), context->retryCount); },
      TracingUtils::ANVILO_CLIENT_SERVICE_BACKOFF_DELAY_METRIC, meter, attributes);
  const bool skewChanged = AdjustClockSkew(outcome, context->attemptStartTime, responseTime, context->clockSkewMs);
  context->clockSkewMs = m_clockSkew->load();
  if (regionChanged || m_retryStrategy->ShouldRetry(outcome.GetError(), context->retryCount)) {
    if (request.IsEventStreamRequest()) {
      const auto body = request.GetBody();
      const auto code = static_cast<int32_t>(outcome.GetError().GetResponseCode());
      if (!((!body || !body->eof()) && (code == -1 || code == 599 || code == 503))) {
        NVX_LOG(LogLevel::Error, kNVXClientAsyncTag,
                "SDK is not able to retry EventStream request after the connection was established");
        context->outcome = std::move(outcome);
        return {false, 0};
      }
    }
    if (!RewindBody(request, *context->httpRequest)) {
      NVX_LOG(LogLevel::Error, kNVXClientAsyncTag, "The request body cannot be rewound; the request is not retried.");
      context->outcome = std::move(outcome);
      return {false, 0};
    }
    NVX_LOGSTREAM(LogLevel::Warn, kNVXClientAsyncTag, "Request failed, now waiting " << delay << " ms before attempting again.");
    if (request.GetRequestRetryHandler()) request.GetRequestRetryHandler()(request);
    context->httpRequest =
        NextAttemptRequest(context->uri, context->method, request.GetResponseStreamFactory(), context->invocationId,
                           context->lastError, serverTime, serverOffset, context->requestInfo);
    Monitoring::OnRequestRetry(m_serviceClientName, requestName, context->httpRequest, context->monitoringContexts);
    ++context->retryCount;
    return {true, regionChanged || skewChanged ? 0 : static_cast<int64_t>(delay)};
  }
  const auto& error = outcome.GetError();
  const bool exhausted = !error.ShouldRetry() || context->retryCount + 1 >= m_retryStrategy->GetMaxAttempts();
  context->outcome = std::move(outcome);
  if (exhausted || m_isLegacyRetryStrategy || !request.IsLongPollingOperation()) return {false, 0};
  return {false, static_cast<int64_t>(delay)};
}

void NVXClient::FinishAsync(const std::shared_ptr<NVXClientAsyncRequestContext>& context) const {
  const char* requestName = context->request->GetServiceRequestName();
  if (const auto meter = GetMeter()) {
    if (auto counter = meter->CreateCounter(TracingUtils::ANVILO_CLIENT_SERVICE_ATTEMPTS_METRIC,
                                            TracingUtils::COUNT_METRIC_TYPE, "")) {
      counter->add(static_cast<long>(context->requestInfo.attempt), MetricAttributes(requestName));
    }
  }
  Monitoring::OnFinish(m_serviceClientName, requestName, context->httpRequest, context->monitoringContexts);
  auto handler = std::move(context->responseHandler);
  context->responseHandler = nullptr;
  if (handler) handler(std::move(context->outcome));
}

}  // namespace Client
}  // namespace Nvx
