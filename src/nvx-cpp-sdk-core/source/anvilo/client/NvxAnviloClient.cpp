#include <anvilo/client/NvxAnviloClient.h>

#include <anvilo/client/features/ChunkingInterceptor.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstring>

namespace anvilo {
namespace client {

namespace {

ClientError MakeError(Nvx::Client::CoreErrors type, const std::string& message) {
  return ClientError(type, "", message, false);
}

std::string RequestNameOf(const Nvx::NorvexWebServiceRequest* request, const char* requestName) {
  if (requestName != nullptr) return requestName;
  if (request != nullptr && request->GetServiceRequestName() != nullptr) return request->GetServiceRequestName();
  return {};
}

// A provider the user set is kept and its factory dropped, so that a copy of the client shares it;
// otherwise the factory makes one.
template <typename ProviderT, typename FactoryT>
void InitProvider(std::shared_ptr<ProviderT>& provider, FactoryT& factory) {
  if (provider) {
    factory = nullptr;
  } else {
    provider = factory();  // an empty factory throws std::bad_function_call
  }
}

template <typename ProviderT, typename FactoryT>
void RenewProvider(std::shared_ptr<ProviderT>& provider, const FactoryT& factory) {
  if (provider && factory) provider = factory();
}

// A request that names its own auth schemes gets a resolver offering exactly those, in its order.
std::shared_ptr<ContextAuthSchemeResolver> RequestSpecificResolver(const Nvx::NorvexWebServiceRequest* request) {
  if (request == nullptr) return nullptr;
  const auto ids = request->GetRequestSpecificSupportedAuth();
  if (ids.empty()) return nullptr;
  std::vector<AuthSchemeOption> options;
  for (const auto& id : ids) {
    for (const auto* known : {&NoAuthSchemeOption::noAuthSchemeOption, &SigV4AuthSchemeOption::sigV4AuthSchemeOption,
                              &SigV4aAuthSchemeOption::sigV4aAuthSchemeOption}) {
      if (id == known->schemeId()) options.push_back(*known);
    }
  }
  return std::make_shared<GenericAuthSchemeResolver<DefaultAuthSchemeResolverParameters>>(std::move(options));
}

}  // namespace

Nvx::Endpoint::ResolveEndpointOutcome NvxAnviloClientBase::ResolveEndpointFromRequest(
    const Nvx::NorvexWebServiceRequest* request, const char* methodName,
    EndpointUpdateCallback&& endpointCallback) const {
  Nvx::Endpoint::ResolveEndpointOutcome result(
      MakeError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "Response handler was not called"));
  ResponseHandlerFunc handler = [&result](HttpResponseOutcome&& outcome) {
    if (outcome.IsSuccess()) {
      result = Nvx::Endpoint::NVXEndpoint();
    } else {
      result = std::move(outcome.GetError());
    }
  };
  auto context = std::make_shared<RequestContext>(request, methodName, nullptr, RequestSpecificResolver(request));
  if (ResolveIdentityAuth(context, std::move(handler), std::move(endpointCallback))) result = context->endpoint;
  return result;
}

void NvxAnviloClientBase::UpdateAuthSchemeFromEndpoint(const Nvx::Endpoint::NVXEndpoint& endpoint,
                                                       AuthSchemeOption& option) const {
  if (const auto& attributes = endpoint.GetAttributes()) {
    const auto& scheme = attributes->authScheme;
    if (scheme.GetSigningRegion()) option.putSignerProperty(SIGNER_REGION_PROPERTY, *scheme.GetSigningRegion());
    if (scheme.GetSigningRegionSet()) option.putSignerProperty(SIGNER_REGION_PROPERTY, *scheme.GetSigningRegionSet());
    if (scheme.GetSigningName()) option.putSignerProperty(SIGNER_SERVICE_NAME, *scheme.GetSigningName());
  }
  const char* asymmetric = SigV4aAuthSchemeOption::sigV4aAuthSchemeOption.schemeId();
  if (m_clientConfig && option.schemeId() != nullptr && std::strcmp(option.schemeId(), asymmetric) == 0 &&
      !m_clientConfig->sigv4aSigningRegionSet.empty()) {
    option.putSignerProperty(SIGNER_REGION_PROPERTY,
                             Nvx::Utils::StringUtils::Join(m_clientConfig->sigv4aSigningRegionSet, ','));
  }
}

std::string NvxAnviloClientAsyncRequestContext::RequestInfo::ToString() const {
  std::string text;
  if (ttl.WasParseSuccessful() && ttl != Nvx::Utils::DateTime()) {
    text += "ttl=" + ttl.ToGmtString(Nvx::Utils::DateFormat::ISO_8601_BASIC) + "; ";
  }
  text += "attempt=" + std::to_string(attempt);
  if (maxAttempts > 0) text += "; max=" + std::to_string(maxAttempts);
  return text;
}

NvxAnviloClientAsyncRequestContext::NvxAnviloClientAsyncRequestContext(
    const Nvx::NorvexWebServiceRequest* request, const char* requestName,
    std::shared_ptr<Nvx::Utils::Threading::Executor> executor,
    std::shared_ptr<ContextAuthSchemeResolver> authSchemeResolver)
    : invocationId(Nvx::Utils::UUID::PseudoRandomUUID()),
      request(request),
      requestName(RequestNameOf(request, requestName)),
      executor(std::move(executor)),
      authSchemeResolver(std::move(authSchemeResolver)) {}

NvxAnviloClientBase::NvxAnviloClientBase(std::unique_ptr<Nvx::Client::ClientConfiguration> clientConfig,
                                         std::string serviceName, std::string serviceUserAgentName,
                                         std::shared_ptr<Nvx::Http::HttpClient> httpClient,
                                         std::shared_ptr<Nvx::Client::NVXErrorMarshaller> errorMarshaller)
    : m_clientConfig(std::move(clientConfig)),
      m_serviceName(std::move(serviceName)),
      m_serviceUserAgentName(std::move(serviceUserAgentName)),
      m_httpClient(std::move(httpClient)),
      m_errorMarshaller(std::move(errorMarshaller)) {
  BuildBaseInterceptors();
  baseInit();
}

void NvxAnviloClientBase::BuildBaseInterceptors() {
  m_interceptors.clear();
  if (!m_clientConfig) return;
  m_interceptors.push_back(std::make_shared<ChecksumInterceptor>(m_clientConfig->requestChecksumCalculation,
                                                                 m_clientConfig->responseChecksumValidation));
  // The SDK's own HTTP client gets its bodies chunked by the SDK.
  const int32_t chunkedMode =
      (m_httpClient && m_httpClient->IsDefaultNvxHttpClient()) ? 0 : m_clientConfig->chunkedEncodingMode;
  m_interceptors.push_back(
      std::make_shared<features::ChunkingInterceptor>(chunkedMode, m_clientConfig->chunkedBufferSize));
}

void NvxAnviloClientBase::baseInit() {
  if (!m_clientConfig) {
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Unexpected nullptr: m_clientConfig");
    NVX_LOG_FLUSH();
    return;
  }
  m_clientSkew = std::make_shared<Nvx::Internal::ClientSkew>();
  auto& config = *m_clientConfig;
  auto& factories = config.providerFactories;
  InitProvider(config.retryStrategy, factories.retryStrategyFactory);
  InitProvider(config.executor, factories.executorFactory);
  InitProvider(config.writeRateLimiter, factories.writeRateLimiterFactory);
  InitProvider(config.readRateLimiter, factories.readRateLimiterFactory);
  InitProvider(config.telemetryProvider, factories.telemetryProviderFactory);
  m_legacyRetry = config.retryStrategy && std::strcmp(config.retryStrategy->GetStrategyName(), "default") == 0;
  if (config.retryStrategy) {
    m_userAgentInterceptor =
        std::make_shared<UserAgentInterceptor>(config, config.retryStrategy->GetStrategyName(), m_serviceUserAgentName);
    m_interceptors.push_back(m_userAgentInterceptor);
  }
}

void NvxAnviloClientBase::baseCopyInit() {
  if (!m_clientConfig) {
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Unexpected nullptr: m_clientConfig");
    NVX_LOG_FLUSH();
    return;
  }
  m_clientSkew = std::make_shared<Nvx::Internal::ClientSkew>();
  auto& config = *m_clientConfig;
  const auto& factories = config.providerFactories;
  RenewProvider(config.retryStrategy, factories.retryStrategyFactory);
  RenewProvider(config.executor, factories.executorFactory);
  RenewProvider(config.writeRateLimiter, factories.writeRateLimiterFactory);
  RenewProvider(config.readRateLimiter, factories.readRateLimiterFactory);
  RenewProvider(config.telemetryProvider, factories.telemetryProviderFactory);
  m_legacyRetry = config.retryStrategy && std::strcmp(config.retryStrategy->GetStrategyName(), "default") == 0;
  m_userAgentInterceptor.reset();
  if (config.retryStrategy) {
    m_userAgentInterceptor =
        std::make_shared<UserAgentInterceptor>(config, config.retryStrategy->GetStrategyName(), m_serviceUserAgentName);
    m_interceptors.push_back(m_userAgentInterceptor);
  }
}

void NvxAnviloClientBase::baseCopyAssign(const NvxAnviloClientBase& other,
                                         std::shared_ptr<Nvx::Http::HttpClient> httpClient,
                                         std::shared_ptr<Nvx::Client::NVXErrorMarshaller> errorMarshaller) {
  m_serviceName = other.m_serviceName;
  m_serviceUserAgentName = other.m_serviceUserAgentName;
  m_legacyRetry = other.m_legacyRetry;
  m_httpClient = std::move(httpClient);
  m_errorMarshaller = std::move(errorMarshaller);
  BuildBaseInterceptors();
  baseCopyInit();
}

void NvxAnviloClientBase::baseMoveAssign(NvxAnviloClientBase&& other) {
  m_clientSkew = std::make_shared<Nvx::Internal::ClientSkew>();
  m_serviceName = std::move(other.m_serviceName);
  m_serviceUserAgentName = std::move(other.m_serviceUserAgentName);
  m_httpClient = std::move(other.m_httpClient);
  m_errorMarshaller = std::move(other.m_errorMarshaller);
  m_interceptors = std::move(other.m_interceptors);
  m_userAgentInterceptor = std::move(other.m_userAgentInterceptor);
  m_legacyRetry = other.m_legacyRetry;
}

void NvxAnviloClientBase::DisableRequestProcessing() {
  if (m_httpClient) m_httpClient->DisableRequestProcessing();
}

void NvxAnviloClientBase::EnableRequestProcessing() {
  if (m_httpClient) m_httpClient->EnableRequestProcessing();
}

void NvxAnviloClientBase::AppendToUserAgent(const std::string& text) {
  if (m_userAgentInterceptor) m_userAgentInterceptor->GetUserAgent().AddLegacyFeature(text);
}

bool NvxAnviloClientBase::RecordClockSkew(const Nvx::Internal::ClockSkewMeasurement& measurement) const {
  return m_clientSkew && Nvx::Internal::RecordClockSkew(*m_clientSkew, measurement);
}

bool NvxAnviloClientBase::AdjustClockSkew(const Nvx::Internal::ClockSkewMeasurement& measurement,
                                          int64_t signingSkewMs, ClientError& error) const {
  return m_clientSkew && Nvx::Internal::AdjustClockSkew(*m_clientSkew, measurement, signingSkewMs, error);
}

HttpResponseOutcome NvxAnviloClientBase::MakeRequestSync(const Nvx::NorvexWebServiceRequest* request,
                                                         const char* requestName, Nvx::Http::HttpMethod method,
                                                         EndpointUpdateCallback&& endpointCallback,
                                                         RequestContext::HookFunc&& perAttemptHook) const {
  auto executor = std::make_shared<Nvx::Utils::Threading::SameThreadExecutor>();
  HttpResponseOutcome result(MakeError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "Response handler was not called"));
  ResponseHandlerFunc handler = [&result](HttpResponseOutcome&& outcome) {
    if (&outcome != &result) result = std::move(outcome);
  };
  executor->SubmitToThread([&]() {
    MakeRequestAsync(request, requestName, method, std::move(endpointCallback), std::move(handler),
                     std::move(perAttemptHook), executor);
  });
  executor->WaitUntilStopped();
  return result;
}

void NvxAnviloClientBase::MakeRequestAsync(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                                           Nvx::Http::HttpMethod method, EndpointUpdateCallback&& endpointCallback,
                                           ResponseHandlerFunc&& responseHandler,
                                           RequestContext::HookFunc&& perAttemptHook,
                                           std::shared_ptr<Nvx::Utils::Threading::Executor> executor) const {
  auto context = CreateRequestContext(request, requestName, method, std::move(endpointCallback),
                                      std::move(responseHandler), std::move(perAttemptHook), std::move(executor));
  if (context) RunAttemptsBlocking(std::move(context));
}

StreamOutcome NvxAnviloClientBase::MakeRequestWithUnparsedResponse(const Nvx::NorvexWebServiceRequest* request,
                                                                  const char* requestName, Nvx::Http::HttpMethod method,
                                                                  EndpointUpdateCallback&& endpointCallback) const {
  auto state = request != nullptr ? request->GetAsyncOperationState() : nullptr;
  auto protocolState =
      std::dynamic_pointer_cast<Nvx::Client::ProtocolAsyncOperationState<StreamOutcome>>(state);
  if (protocolState && protocolState->TryTake()) {
    ResponseHandlerFunc handler = [protocolState](HttpResponseOutcome&& outcome) {
      protocolState->Complete(ProcessUnparsedResponse(outcome));
    };
    MakeRequestAsync(request, requestName, method, std::move(endpointCallback), std::move(handler), {},
                     m_clientConfig ? m_clientConfig->executor : nullptr);
    return StreamOutcome(
        MakeError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "Request continues on the async request path"));
  }
  auto outcome = MakeRequestSync(request, requestName, method, std::move(endpointCallback), {});
  return ProcessUnparsedResponse(outcome);
}

StreamOutcome NvxAnviloClientBase::ProcessUnparsedResponse(HttpResponseOutcome& outcome) {
  if (!outcome.IsSuccess()) return StreamOutcome(std::move(outcome.GetError()));
  const auto& response = outcome.GetResult();
  if (!response) {
    return StreamOutcome(MakeError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "Response is missing"));
  }
  // The stream leaves the response here: destroying the response no longer deletes it.
  Nvx::Utils::Stream::ResponseStream stream(std::move(response->SwapResponseStreamOwnership()));
  auto headers = response->GetHeaders();
  const auto code = response->GetResponseCode();
  return StreamOutcome(
      Nvx::NorvexWebServiceResult<Nvx::Utils::Stream::ResponseStream>(std::move(stream), std::move(headers), code));
}

std::shared_ptr<NvxAnviloClientAsyncRequestContext> NvxAnviloClientBase::CreateRequestContext(
    const Nvx::NorvexWebServiceRequest* request, const char* requestName, Nvx::Http::HttpMethod method,
    EndpointUpdateCallback&& endpointCallback, ResponseHandlerFunc&& responseHandler,
    RequestContext::HookFunc&& perAttemptHook, std::shared_ptr<Nvx::Utils::Threading::Executor> executor) const {
  if (!executor && m_clientConfig) executor = m_clientConfig->executor;
  if (!responseHandler) {
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Unable to continue NVXClient request: response handler is missing!");
    NVX_LOG_FLUSH();
    return nullptr;
  }
  if (!executor) {
    // Nothing could deliver the outcome: say so rather than drop the call silently.
    NVX_LOGSTREAM_FATAL(NVX_ANVILO_CLIENT_LOG, "Unable to continue NVXClient request: executor is missing!");
    NVX_LOG_FLUSH();
    return nullptr;
  }

  auto resolver = RequestSpecificResolver(request);

  auto context = std::make_shared<RequestContext>(request, requestName, executor, std::move(resolver));
  context->method = method;

  const ResponseHandlerFunc& callerHandler = responseHandler;
  ResponseHandlerFunc earlyFailure = [executor, callerHandler](HttpResponseOutcome&& outcome) {
    auto shared = std::make_shared<HttpResponseOutcome>(std::move(outcome));
    executor->SubmitToThread([callerHandler, shared]() { callerHandler(std::move(*shared)); });
  };
  if (!ResolveIdentityAuth(context, std::move(earlyFailure), std::move(endpointCallback))) return nullptr;

  context->requestInfo.attempt = 1;
  context->signingSkewMs = m_clientSkew ? m_clientSkew->Get() : 0;
  const auto& retryStrategy = m_clientConfig->retryStrategy;
  context->requestInfo.maxAttempts = (m_legacyRetry || !retryStrategy) ? 0 : retryStrategy->GetMaxAttempts();
  if (request != nullptr) context->interceptorContext = std::make_shared<interceptor::InterceptorContext>(*request);
  context->responseHandler = std::move(responseHandler);
  context->perAttemptHook = std::move(perAttemptHook);
  return context;
}

bool NvxAnviloClientBase::ResolveIdentityAuth(std::shared_ptr<RequestContext>& context, ResponseHandlerFunc&& handler,
                                              EndpointUpdateCallback&& endpointCallback) const {
  auto option = SelectAuthSchemeOption(*context);
  if (!option.IsSuccess()) {
    handler(HttpResponseOutcome(std::move(option.GetError())));
    return false;
  }
  context->authSchemeOption = option.GetResult();

  auto identity = ResolveIdentity(*context);
  if (!identity.IsSuccess()) {
    handler(HttpResponseOutcome(std::move(identity.GetError())));
    return false;
  }
  if (context->request != nullptr && identity.GetResult()) {
    for (const auto feature : identity.GetResult()->GetUserAgentFeatures()) {
      context->request->AddUserAgentFeature(feature);
    }
  }
  context->identity = std::move(identity.GetResultWithOwnership());

  auto templateParameters = GetContextEndpointParameters(*context);
  if (!templateParameters.IsSuccess()) {
    handler(HttpResponseOutcome(ClientError(templateParameters.GetError())));
    return false;
  }
  Nvx::Endpoint::EndpointParameters parameters;
  if (context->request != nullptr) parameters = context->request->GetEndpointContextParams();
  for (const auto& parameter : templateParameters.GetResult()) parameters.push_back(parameter);

  auto endpoint = ResolveEndpoint(parameters, std::move(endpointCallback));
  if (!endpoint.IsSuccess()) {
    const auto& error = endpoint.GetError();
    handler(HttpResponseOutcome(ClientError(Nvx::Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                            error.GetExceptionName(), error.GetMessage(), false)));
    return false;
  }
  context->endpoint = endpoint.GetResult();
  if (!Nvx::Utils::IsValidHost(context->endpoint.GetURI().GetAuthority())) {
    NVX_LOGSTREAM_ERROR(NVX_ANVILO_CLIENT_LOG, "Invalid DNS Label found in URI host");
    handler(HttpResponseOutcome(MakeError(Nvx::Client::CoreErrors::VALIDATION, "Invalid DNS Label found in URI host")));
    return false;
  }
  return true;
}

}  // namespace client
}  // namespace anvilo
