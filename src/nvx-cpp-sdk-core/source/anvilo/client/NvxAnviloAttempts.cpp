// The attempt loop of the generic client: one prepared context becomes HTTP attempts until a reply
// is final, with retries, region and clock corrections, telemetry and monitoring on the way.
#include <anvilo/client/NvxAnviloClient.h>

#include <anvilo/tracing/TelemetryProvider.h>
#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/Region.h>
#include <nvx/core/http/RequestDeadline.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/monitoring/MonitoringManager.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <chrono>
#include <new>
#include <optional>

namespace anvilo {
namespace client {

using components::tracing::TracingUtils;
using Nvx::Client::CoreErrors;

namespace {

// Most of these go straight into context->outcome and end the call; only those for a missing error
// marshaller are also shown to the retry strategy.
ClientError Failure(CoreErrors type, const std::string& message) { return ClientError(type, "", message, false); }

// The status alone does not cause a region retry: HandleAsyncReply also needs a region in the
// error that differs from the one used for signing.
bool IsRegionCorrectionStatus(Nvx::Http::HttpResponseCode code) {
  const int status = static_cast<int>(code);
  return status == 301 || status == 307 || status == 400 || status == 403;
}

// A service may point a retry at another host. It is followed only to a valid host under the
// parent domain of the host it came from, over https: an error reply must not be able to send the
// signed request (and its credentials' signature) to an arbitrary server.
bool IsAcceptableRedirectHost(const Nvx::Http::URI& current, const std::string& candidate) {
  if (current.GetScheme() != Nvx::Http::Scheme::HTTPS) return false;
  if (candidate.empty() || !Nvx::Utils::IsValidHost(candidate)) return false;
  // For host "a.svc.test" the parent is "svc.test" and the suffix ".svc.test". Then "b.svc.test"
  // is accepted, while "bsvc.test" fails for want of the dot and "svc.test" because it is not
  // longer than the suffix.
  const std::string& host = current.GetAuthority();
  const auto dot = host.find('.');
  if (dot == std::string::npos) return false;
  const std::string parent = host.substr(dot + 1);
  // A parent of one label ("com") would admit every host of a top-level domain.
  if (parent.find('.') == std::string::npos) return false;
  const std::string suffix = "." + parent;
  return candidate.size() > suffix.size() &&
         candidate.compare(candidate.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Runs the attempts one after another on the calling thread, waits included, and passes the result
// to the response handler through the executor. AttemptOneRequestAsync prepares a signed request,
// the HTTP client sends it, and HandleAsyncReply judges the reply and readies the context for
// another try.
void NvxAnviloClientBase::RunAttemptsBlocking(std::shared_ptr<RequestContext> context) const {
  // Without a context there is no handler to call, so logging is all that can be done.
  if (!context) {
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Missing request context!");
    NVX_LOG_FLUSH();
    return;
  }
  const auto& config = *m_clientConfig;
  const components::tracing::Attributes attributes{{TracingUtils::ANVILO_METHOD_DIMENSION, context->requestName},
                                            {TracingUtils::ANVILO_SERVICE_DIMENSION, m_serviceName}};
  // A null request means that the attempt failed before sending and its error is already in
  // context->outcome; the loop is then skipped and that error delivered.
  auto request = AttemptOneRequestAsync(context);
  while (request) {
    std::shared_ptr<Nvx::Http::HttpResponse> response;
    if (m_httpClient) {
      const auto meter = config.telemetryProvider ? config.telemetryProvider->getMeter(m_serviceName, {}) : nullptr;
      response = TracingUtils::MakeCallWithTiming(
          [&]() {
            return m_httpClient->MakeRequest(request, config.readRateLimiter.get(), config.writeRateLimiter.get());
          },
          TracingUtils::ANVILO_CLIENT_SERVICE_CALL_METRIC, meter, attributes, "");
    }
    if (!response) {
      // Nothing answered and nothing can be marshalled: a clear failure rather than a null reply.
      context->outcome = HttpResponseOutcome(
          Failure(CoreErrors::NETWORK_CONNECTION, m_httpClient ? "The HTTP client returned no response"
                                                               : "The client has no HTTP client"));
      break;
    }
    const auto [retry, delay] = HandleAsyncReply(context, response);
    // No retry once the calling thread's deadline has passed: it could only fail unsent.
    const bool outOfTime = Nvx::Http::RequestDeadlinePassed();
    // A delay can come without a retry: a failed long-polling call is held back for that time
    // before its error is delivered, so that a caller polling in a loop does not hammer the
    // service.
    if ((delay > 0 || retry) && m_httpClient && !outOfTime) m_httpClient->RetryRequestSleep(delay);
    if (!retry || outOfTime) break;
    request = AttemptOneRequestAsync(context);
  }
  auto handler = context->responseHandler;
  // The lambda's own copy of the context keeps the outcome alive until the handler runs. The
  // outcome is moved out, so the context no longer holds a usable one afterwards.
  context->executor->SubmitToThread([context, handler]() { handler(std::move(context->outcome)); });
}

// Builds a new HTTP request for each attempt, since the endpoint, signing region or clock
// correction may have changed after the last reply. The order is fixed: build, interceptors, send
// token, hook, signing, interceptors again. Apart from a null context, each null return leaves the
// reason in context->outcome.
std::shared_ptr<Nvx::Http::HttpRequest> NvxAnviloClientBase::AttemptOneRequestAsync(
    std::shared_ptr<RequestContext> context) const {
  if (!context) {
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Missing request context!");
    NVX_LOG_FLUSH();
    return nullptr;
  }
  const auto& config = *m_clientConfig;
  const components::tracing::Attributes attributes{{TracingUtils::ANVILO_METHOD_DIMENSION, context->requestName},
                                            {TracingUtils::ANVILO_SERVICE_DIMENSION, m_serviceName}};
  auto meter = [&]() { return config.telemetryProvider ? config.telemetryProvider->getMeter(m_serviceName, {}) : nullptr; };

  // Repeated on each attempt, because HandleAsyncReply may have put another signing region into
  // the endpoint.
  UpdateAuthSchemeFromEndpoint(context->endpoint, context->authSchemeOption);

  TracingUtils::MakeCallWithTiming(
      [&]() { context->httpRequest = BuildHttpRequest(context, context->endpoint.GetURI(), context->method); },
      TracingUtils::ANVILO_CLIENT_SERIALIZATION_METRIC, meter(), attributes, "");
  if (!context->httpRequest) {
    NVX_LOGSTREAM_ERROR(NVX_ANVILO_CLIENT_LOG, "Failed to BuildHttpRequest");
    context->outcome = HttpResponseOutcome(Failure(CoreErrors::VALIDATION, "Unable to create HttpRequest object"));
    return nullptr;
  }

  if (context->interceptorContext) context->interceptorContext->SetTransmitRequest(context->httpRequest);
  if (context->interceptorContext) {
    // Interceptors run in list order and each sees the changes of those before it. The first
    // failure ends the whole call, not just this attempt.
    for (const auto& interceptor : m_interceptors) {
      auto modified = interceptor->ModifyBeforeSigning(*context->interceptorContext);
      if (!modified.IsSuccess()) {
        context->outcome = HttpResponseOutcome(std::move(modified.GetError()));
        return nullptr;
      }
    }
  }

  context->monitoringContexts = Nvx::Monitoring::OnRequestStarted(m_serviceName, context->requestName,
                                                                  context->httpRequest);

  // Asked before signing, so a client that may not send now does not spend work on a signature.
  if (config.retryStrategy && !config.retryStrategy->HasSendToken()) {
    context->outcome = HttpResponseOutcome(
        Failure(CoreErrors::SLOW_DOWN, "Unable to acquire enough send tokens to execute request."));
    return nullptr;
  }

  // Runs before signing, so that changes it makes to the HTTP request are still there for the
  // signer to cover.
  if (context->perAttemptHook) context->perAttemptHook(context);

  // requestTime stays on the local clock because the skew is later measured from it; only the
  // signing timestamp is corrected. With a signingSkewMs of 5000 the request is stamped five
  // seconds ahead of local time.
  context->requestTime = Nvx::Utils::DateTime::Now();
  context->httpRequest->SetSigningTimestamp(context->requestTime + std::chrono::milliseconds(context->signingSkewMs));
  // Drops any earlier value, so that HandleAsyncReply falls back to the current time if this
  // attempt records no start.
  context->httpRequest->ClearResponseStartTime();

  // The optional lets the result be created inside the try block and used after it. The call
  // inside decltype only names the type; nothing is signed there.
  std::optional<decltype(SignHttpRequest(context->httpRequest, *context))> signing;
  try {
    signing.emplace(TracingUtils::MakeCallWithTiming(
        [&]() { return SignHttpRequest(context->httpRequest, *context); }, TracingUtils::ANVILO_CLIENT_SIGNING_METRIC,
        meter(), attributes, ""));
  } catch (const std::bad_alloc&) {
    // Memory ran out while the request's digests or signature were made: that, not the
    // credentials or the signer, is why it cannot be sent.
    context->outcome = HttpResponseOutcome(Failure(CoreErrors::MEMORY_ALLOCATION, Nvx::Client::kSigningOutOfMemoryMessage));
    return nullptr;
  }
  auto& signedOutcome = *signing;
  if (!signedOutcome.IsSuccess()) {
    NVX_LOGSTREAM_ERROR(NVX_ANVILO_CLIENT_LOG, "Request signing failed. Returning error.");
    context->outcome = HttpResponseOutcome(Failure(CoreErrors::CLIENT_SIGNING_FAILURE, "SDK failed to sign the request"));
    return nullptr;
  }
  auto signedRequest = std::move(signedOutcome.GetResultWithOwnership());
  // A signer may report success yet hand back no request. Returning that null as it is would end
  // the loop without an error for the caller.
  if (!signedRequest) {
    NVX_LOGSTREAM_ERROR(NVX_ANVILO_CLIENT_LOG, "Request signing failed. Returning error.");
    context->outcome = HttpResponseOutcome(Failure(CoreErrors::CLIENT_SIGNING_FAILURE, "SDK failed to sign the request"));
    return nullptr;
  }
  // The handler sees the request as signed, before the transmit interceptors run, and so before a
  // chunked body is wrapped.
  if (context->request != nullptr && context->request->GetRequestSignedHandler()) {
    context->request->GetRequestSignedHandler()(*signedRequest);
  }

  // The signature is already made, so a header changed from here on would not match it. Replacing
  // the body with its chunked form belongs here.
  if (context->interceptorContext) {
    for (const auto& interceptor : m_interceptors) {
      auto modified = interceptor->ModifyBeforeTransmit(*context->interceptorContext);
      if (!modified.IsSuccess()) {
        context->outcome = HttpResponseOutcome(std::move(modified.GetError()));
        return nullptr;
      }
    }
  }
  NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG, "Request Successfully signed");
  return signedRequest;
}

// Returns whether to try again and how many milliseconds to wait first. With a false result the
// final outcome is in context->outcome; with a true one the context has been prepared for the next
// attempt.
std::pair<bool, int64_t> NvxAnviloClientBase::HandleAsyncReply(std::shared_ptr<RequestContext> context,
                                                               std::shared_ptr<Nvx::Http::HttpResponse> response) const {
  const auto& config = *m_clientConfig;
  const auto& retryStrategy = config.retryStrategy;
  const components::tracing::Attributes attributes{{TracingUtils::ANVILO_METHOD_DIMENSION, context->requestName},
                                            {TracingUtils::ANVILO_SERVICE_DIMENSION, m_serviceName}};
  auto meter = [&]() { return config.telemetryProvider ? config.telemetryProvider->getMeter(m_serviceName, {}) : nullptr; };

  const auto& started = context->httpRequest ? context->httpRequest->GetResponseStartTime() : std::nullopt;
  context->responseTime = started ? *started : Nvx::Utils::DateTime::Now();

  if (context->interceptorContext) {
    context->interceptorContext->SetTransmitResponse(response);
    // Runs before the reply is read as success or error. A failure here, such as a checksum
    // mismatch, is final: the retry strategy is not asked.
    for (const auto& interceptor : m_interceptors) {
      auto modified = interceptor->ModifyBeforeDeserialization(*context->interceptorContext);
      if (!modified.IsSuccess()) {
        context->outcome = HttpResponseOutcome(std::move(modified.GetError()));
        return {false, 0};
      }
    }
  }

  HttpResponseOutcome outcome{ClientError()};
  if (response->HasClientError() || static_cast<int>(response->GetResponseCode()) < 200 ||
      static_cast<int>(response->GetResponseCode()) > 299) {
    NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG,
                        "Request returned error. Attempting to generate appropriate error codes from response");
    outcome = HttpResponseOutcome(m_errorMarshaller ? m_errorMarshaller->BuildNVXError(response)
                                                    : Failure(CoreErrors::UNKNOWN, "No error marshaller"));
  } else if (context->request != nullptr &&
             context->request->HasEmbeddedError(response->GetResponseBody(), response->GetHeaders())) {
    NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG, "Response has embedded errors");
    outcome = HttpResponseOutcome(m_errorMarshaller ? m_errorMarshaller->Marshall(*response)
                                                    : Failure(CoreErrors::UNKNOWN, "No error marshaller"));
  } else {
    NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG, "Request returned successful response.");
    outcome = HttpResponseOutcome(response);
  }

  // From the second attempt on, the strategy also gets the error of the attempt before. This must
  // come before lastError is overwritten below.
  if (retryStrategy) {
    if (context->retryCount == 0 || !context->lastError) {
      retryStrategy->RequestBookkeeping(outcome);
    } else {
      retryStrategy->RequestBookkeeping(outcome, *context->lastError);
    }
  }

  Nvx::Monitoring::CoreMetricsCollection coreMetrics;
  if (context->httpRequest) coreMetrics.httpClientMetrics = context->httpRequest->GetRequestMetrics();
  TracingUtils::EmitCoreHttpMetrics(coreMetrics.httpClientMetrics, meter(), attributes, "");

  int64_t delay = 0;
  bool retry = false;
  bool regionRetry = false;
  bool skewFixed = false;
  Nvx::Utils::DateTime serverTime;
  int64_t clockSkewMs = 0;
  if (outcome.IsSuccess()) {
    // Successful replies are measured as well, so the clock skew can be learned before a request
    // is refused because of it.
    if (response && config.enableClockSkewAdjustment) {
      RecordClockSkew(Nvx::Internal::MakeClockSkewMeasurement(response->GetHeaders(), context->requestTime,
                                                              context->responseTime));
    }
    Nvx::Monitoring::OnRequestSucceeded(m_serviceName, context->requestName, context->httpRequest, outcome,
                                        coreMetrics, context->monitoringContexts);
    NVX_LOGSTREAM_TRACE(NVX_ANVILO_CLIENT_LOG, "Request successful returning.");
  } else {
    context->lastError = outcome.GetError();
    serverTime = Utils::GetServerTimeFromError(outcome.GetError());
    clockSkewMs = Nvx::Utils::DateTime::Diff(serverTime, Nvx::Utils::DateTime::Now());
    Nvx::Monitoring::OnRequestFailed(m_serviceName, context->requestName, context->httpRequest, outcome, coreMetrics,
                                     context->monitoringContexts);
    if (m_httpClient && !m_httpClient->IsRequestProcessingEnabled()) {
      NVX_LOGSTREAM_TRACE(NVX_ANVILO_CLIENT_LOG, "Request was cancelled externally.");
    } else if (!retryStrategy) {
      // Without a strategy there is nothing to ask about retries: the reply is the answer.
    } else {
      auto& error = outcome.GetError();
      // At most one region correction per call: regionCorrected is set when the retry is made,
      // which stops two regions from sending the request back and forth.
      if (!context->regionCorrected && IsRegionCorrectionStatus(error.GetResponseCode()) && m_errorMarshaller) {
        const std::string found = m_errorMarshaller->ExtractRegion(error);
        auto& attributesOfEndpoint = context->endpoint.AccessAttributes();
        std::string current;
        if (attributesOfEndpoint && attributesOfEndpoint->authScheme.GetSigningRegion()) {
          current = *attributesOfEndpoint->authScheme.GetSigningRegion();
        }
        // Only a client configured for the global region follows the hint; one set to a specific
        // region keeps it. The new region is written into the context's endpoint, where the next
        // attempt picks it up for signing.
        if (config.region == Nvx::Region::NVX_GLOBAL && !found.empty() && found != current && attributesOfEndpoint) {
          attributesOfEndpoint->authScheme.SetSigningRegion(found);
          NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG, "Need to retry with a correct region");
          regionRetry = true;
        }
      }
      // Computed before the retry decision, because a long-polling call may need the wait even
      // when it is not retried.
      delay = TracingUtils::MakeCallWithTiming(
          [&]() -> int64_t { return retryStrategy->CalculateDelayBeforeNextRetry(error, static_cast<long>(context->retryCount)); },
          TracingUtils::ANVILO_CLIENT_SERVICE_BACKOFF_DELAY_METRIC, meter(), attributes, "");
      if (config.enableClockSkewAdjustment) {
        skewFixed = AdjustClockSkew(Nvx::Internal::MakeClockSkewMeasurement(error.GetResponseHeaders(),
                                                                            context->requestTime, context->responseTime),
                                    context->signingSkewMs, error);
      }
      // Must follow the adjustment above, which is given the skew this attempt was signed with.
      // The next attempt signs with the new value.
      context->signingSkewMs = GetClientSkewMs();
      // A region retry does not ask ShouldRetry, so it goes ahead even where the strategy would
      // refuse the error.
      if (regionRetry || retryStrategy->ShouldRetry(error, static_cast<long>(context->retryCount))) {
        retry = true;
      } else {
        const auto kind = error.GetRetryableType();
        const bool retryableKind = kind == Nvx::Client::RetryableType::RETRYABLE ||
                                   kind == Nvx::Client::RetryableType::RETRYABLE_THROTTLING;
        const bool longPolling = context->request != nullptr && context->request->IsLongPollingOperation();
        // Keeps the wait only for a long-polling call that was refused a retry although the error
        // is retryable and attempts remain. With a maximum of 3, retryCount 1 gives 2 < 3 and
        // keeps it; retryCount 2 gives 3 < 3 and drops it.
        if (!(retryableKind && !m_legacyRetry && context->retryCount + 1 < retryStrategy->GetMaxAttempts() &&
              longPolling)) {
          delay = 0;
        }
      }
    }
    // Without a strategy, or once the client has stopped processing requests, the caller must not
    // be kept waiting for a final error.
    if (!retry && !(retryStrategy && m_httpClient && m_httpClient->IsRequestProcessingEnabled())) delay = 0;
  }

  if (retry) {
    NVX_LOGSTREAM_WARN(NVX_ANVILO_CLIENT_LOG,
                       "Request failed, now waiting " << delay << " ms before attempting again.");
    if (context->request != nullptr) {
      if (const auto body = context->request->GetBody()) {
        // The last attempt may have read the body to its end. The flags are cleared first because
        // seekg does nothing on a stream whose failbit is set.
        body->clear();
        body->seekg(0, std::ios_base::beg);
      }
      if (context->request->GetRequestRetryHandler()) context->request->GetRequestRetryHandler()(*context->request);
    }
    // The marshaller needs no null check here, since regionRetry is set only when there is one. If
    // the named host is missing or refused, the retry still happens, with the new region at the
    // old host.
    if (regionRetry) {
      context->regionCorrected = true;
      const std::string endpoint = m_errorMarshaller->ExtractEndpoint(outcome.GetError());
      if (!endpoint.empty()) {
        if (IsAcceptableRedirectHost(context->endpoint.GetURI(), endpoint)) {
          Nvx::Http::URI uri = context->endpoint.GetURI();
          uri.SetAuthority(endpoint);
          context->endpoint.SetURI(uri);
          NVX_LOGSTREAM_DEBUG(NVX_ANVILO_CLIENT_LOG,
                              "Endpoint has been updated to " << context->endpoint.GetURI().GetURIString(true));
        } else {
          NVX_LOGSTREAM_WARN(NVX_ANVILO_CLIENT_LOG,
                             "Ignoring a redirect to host \"" << endpoint << "\": it is not an https host under \""
                                                              << context->endpoint.GetURI().GetAuthority() << "\"'s domain");
        }
      }
    }
    // Without a usable server time the skew above means nothing, so ttl is left alone. Otherwise
    // it is set on the server's clock: with the server 2000 ms ahead and a timeout of 3000 ms, it
    // is local time plus 5000 ms.
    if (serverTime.WasParseSuccessful() && serverTime != Nvx::Utils::DateTime()) {
      context->requestInfo.ttl = Nvx::Utils::DateTime::Now() + std::chrono::milliseconds(clockSkewMs) +
                                 std::chrono::milliseconds(config.requestTimeoutMs);
    }
    context->requestInfo.attempt += 1;
    // retryStrategy cannot be null here, because retry becomes true only in the branch that has
    // one.
    context->requestInfo.maxAttempts = retryStrategy->GetMaxAttempts();
    Nvx::Monitoring::OnRequestRetry(m_serviceName, context->requestName, context->httpRequest,
                                    context->monitoringContexts);
    context->retryCount += 1;
    // A corrected region or clock removes the cause of the failure, so waiting would gain nothing:
    // a computed delay of 400 ms becomes 0.
    return {true, (regionRetry || skewFixed) ? 0 : delay};
  }

  if (const auto finishMeter = meter()) {
    if (auto counter = finishMeter->CreateCounter(TracingUtils::ANVILO_CLIENT_SERVICE_ATTEMPTS_METRIC,
                                                  TracingUtils::COUNT_METRIC_TYPE, "")) {
      // Added once when the call finishes, with the number of the last attempt, and not once per
      // attempt.
      counter->add(static_cast<long>(context->requestInfo.attempt), attributes);
    }
  }
  Nvx::Monitoring::OnFinish(m_serviceName, context->requestName, context->httpRequest, context->monitoringContexts);
  context->outcome = std::move(outcome);
  // The delay may still be above zero for a long-polling call; RunAttemptsBlocking waits that long
  // before delivering the error.
  return {false, delay};
}

}  // namespace client
}  // namespace anvilo
