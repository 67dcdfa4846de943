#pragma once
// Base of the generated service clients: turns one operation call into a request context, resolves
// its auth scheme option, identity and endpoint, and hands it to the attempt loop.

#include <anvilo/auth/NvxAuth.h>
#include <anvilo/auth/NvxAuthSchemeResolver.h>
#include <anvilo/client/UserAgentInterceptor.h>
#include <anvilo/identity/NvxIdentity.h>
#include <anvilo/interceptor/Interceptor.h>
#include <nvx/core/NorvexWebServiceRequest.h>
#include <nvx/core/NorvexWebServiceResult.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/client/NVXErrorMarshaller.h>
#include <nvx/core/endpoint/EndpointParameter.h>
#include <nvx/core/endpoint/EndpointProviderBase.h>
#include <nvx/core/endpoint/NVXEndpoint.h>
#include <nvx/core/http/HttpClient.h>
#include <nvx/core/http/HttpRequest.h>
#include <nvx/core/http/HttpResponse.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/Outcome.h>
#include <nvx/core/utils/stream/ResponseStream.h>
#include <nvx/core/utils/threading/Executor.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace anvilo {
namespace client {

inline constexpr char NVX_ANVILO_CLIENT_LOG[] = "NvxAnviloClient";

using ClientError = Nvx::Client::NVXError<Nvx::Client::CoreErrors>;
using HttpResponseOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpResponse>, ClientError>;
using StreamOutcome =
    Nvx::Utils::Outcome<Nvx::NorvexWebServiceResult<Nvx::Utils::Stream::ResponseStream>, ClientError>;
using ResponseHandlerFunc = std::function<void(HttpResponseOutcome&&)>;
using EndpointUpdateCallback = std::function<void(Nvx::Endpoint::NVXEndpoint&)>;
using ContextAuthSchemeResolver =
    AuthSchemeResolverBase<DefaultAuthSchemeResolverParameters, Nvx::Client::ClientConfiguration>;

// Everything one operation call carries through its attempts. The signing dispatch reads
// authSchemeOption, identity and request.
class NvxAnviloClientAsyncRequestContext {
 public:
  using HookFunc = std::function<void(std::shared_ptr<NvxAnviloClientAsyncRequestContext>)>;

  struct RequestInfo {
    Nvx::Utils::DateTime ttl;
    int64_t attempt = 0;
    int64_t maxAttempts = 0;
    // The value of the per-attempt SDK request header: "ttl=…; attempt=N; max=M", the ttl only when
    // one was set and max only when the strategy bounds the attempts.
    std::string ToString() const;
  };

  NvxAnviloClientAsyncRequestContext(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                                     std::shared_ptr<Nvx::Utils::Threading::Executor> executor,
                                     std::shared_ptr<ContextAuthSchemeResolver> authSchemeResolver);

  const std::string invocationId;
  Nvx::Http::HttpMethod method = Nvx::Http::HttpMethod::HTTP_GET;
  const Nvx::NorvexWebServiceRequest* request;
  RequestInfo requestInfo;
  const std::string requestName;
  std::shared_ptr<Nvx::Http::HttpRequest> httpRequest;
  AuthSchemeOption authSchemeOption{nullptr};
  Nvx::Endpoint::NVXEndpoint endpoint;
  std::optional<ClientError> lastError;
  int64_t signingSkewMs = 0;
  Nvx::Utils::DateTime requestTime;
  Nvx::Utils::DateTime responseTime;
  int64_t retryCount = 0;
  std::vector<void*> monitoringContexts;
  ResponseHandlerFunc responseHandler;
  HttpResponseOutcome outcome{ClientError()};
  HookFunc perAttemptHook;
  const std::shared_ptr<Nvx::Utils::Threading::Executor> executor;
  std::shared_ptr<interceptor::InterceptorContext> interceptorContext;
  std::shared_ptr<NvxIdentity> identity;
  const std::shared_ptr<ContextAuthSchemeResolver> authSchemeResolver;
  // A reply naming another region redirects the call once; a second such reply is an answer.
  bool regionCorrected = false;
};

class NvxAnviloClientBase {
 public:
  using RequestContext = NvxAnviloClientAsyncRequestContext;
  using AuthSchemeOptionOutcome = Nvx::Utils::Outcome<AuthSchemeOption, ClientError>;
  using IdentityOutcome = Nvx::Utils::Outcome<std::shared_ptr<NvxIdentity>, ClientError>;
  using EndpointParametersOutcome = Nvx::Utils::Outcome<Nvx::Endpoint::EndpointParameters, ClientError>;
  using SigningOutcome = Nvx::Utils::Outcome<std::shared_ptr<Nvx::Http::HttpRequest>, ClientError>;

  NvxAnviloClientBase(std::unique_ptr<Nvx::Client::ClientConfiguration> clientConfig, std::string serviceName,
                      std::string serviceUserAgentName, std::shared_ptr<Nvx::Http::HttpClient> httpClient,
                      std::shared_ptr<Nvx::Client::NVXErrorMarshaller> errorMarshaller);
  virtual ~NvxAnviloClientBase() = default;
  NvxAnviloClientBase(const NvxAnviloClientBase&) = delete;
  NvxAnviloClientBase& operator=(const NvxAnviloClientBase&) = delete;

  virtual void DisableRequestProcessing();
  virtual void EnableRequestProcessing();
  virtual const char* GetServiceClientName() const { return m_serviceName.c_str(); }
  virtual std::shared_ptr<Nvx::Http::HttpClient>& GetHttpClient() { return m_httpClient; }

  // Adds a legacy token to the User-Agent of later requests; set up the client before it sends.
  // Without a retry strategy the client writes no User-Agent, and this does nothing.
  void AppendToUserAgent(const std::string& text);

  HttpResponseOutcome MakeRequestSync(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                                      Nvx::Http::HttpMethod method, EndpointUpdateCallback&& endpointCallback,
                                      RequestContext::HookFunc&& perAttemptHook = {}) const;
  void MakeRequestAsync(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                        Nvx::Http::HttpMethod method, EndpointUpdateCallback&& endpointCallback,
                        ResponseHandlerFunc&& responseHandler, RequestContext::HookFunc&& perAttemptHook,
                        std::shared_ptr<Nvx::Utils::Threading::Executor> executor) const;

  // The endpoint one call would go to, resolved without sending anything.
  Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpointFromRequest(const Nvx::NorvexWebServiceRequest* request,
                                                                   const char* methodName,
                                                                   EndpointUpdateCallback&& endpointCallback) const;
  // Carries the endpoint's signing region, region set and service name into the option's signer
  // properties; a configured asymmetric-signing region set wins for the asymmetric scheme.
  void UpdateAuthSchemeFromEndpoint(const Nvx::Endpoint::NVXEndpoint& endpoint, AuthSchemeOption& option) const;

  // The reply's body handed over unread, with its headers and code.
  StreamOutcome MakeRequestWithUnparsedResponse(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                                                Nvx::Http::HttpMethod method,
                                                EndpointUpdateCallback&& endpointCallback) const;
  static StreamOutcome ProcessUnparsedResponse(HttpResponseOutcome& outcome);

  // The clock correction shared by every request of this client, in milliseconds.
  int64_t GetClientSkewMs() const { return m_clientSkew ? m_clientSkew->Get() : 0; }
  const Nvx::Client::ClientConfiguration* GetClientConfiguration() const { return m_clientConfig.get(); }
  const std::vector<std::shared_ptr<interceptor::Interceptor>>& GetInterceptors() const { return m_interceptors; }
  bool IsLegacyRetry() const { return m_legacyRetry; }

 protected:
  // Operations the service template supplies.
  virtual Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Nvx::Endpoint::EndpointParameters& parameters,
                                                                EndpointUpdateCallback&& callback) const = 0;
  virtual AuthSchemeOptionOutcome SelectAuthSchemeOption(const RequestContext& context) const = 0;
  virtual SigningOutcome SignHttpRequest(std::shared_ptr<Nvx::Http::HttpRequest> httpRequest,
                                         const RequestContext& context) const = 0;
  virtual IdentityOutcome ResolveIdentity(const RequestContext& context) const = 0;
  virtual EndpointParametersOutcome GetContextEndpointParameters(const RequestContext& context) const = 0;

  // Runs the attempts of a prepared context on the calling thread and submits its outcome to the
  // context's response handler through the context's executor.
  virtual void RunAttemptsBlocking(std::shared_ptr<RequestContext> context) const;
  // Builds, intercepts and signs one attempt; null (with the reason in the context's outcome) when
  // the attempt cannot be made.
  virtual std::shared_ptr<Nvx::Http::HttpRequest> AttemptOneRequestAsync(std::shared_ptr<RequestContext> context) const;
  // Turns one reply into the context's outcome: (true, delay) to try again after delay milliseconds,
  // (false, delay) when the outcome is final (a positive delay is waited out before it is delivered).
  virtual std::pair<bool, int64_t> HandleAsyncReply(std::shared_ptr<RequestContext> context,
                                                    std::shared_ptr<Nvx::Http::HttpResponse> response) const;

  std::shared_ptr<RequestContext> CreateRequestContext(const Nvx::NorvexWebServiceRequest* request,
                                                       const char* requestName, Nvx::Http::HttpMethod method,
                                                       EndpointUpdateCallback&& endpointCallback,
                                                       ResponseHandlerFunc&& responseHandler,
                                                       RequestContext::HookFunc&& perAttemptHook,
                                                       std::shared_ptr<Nvx::Utils::Threading::Executor> executor) const;
  bool ResolveIdentityAuth(std::shared_ptr<RequestContext>& context, ResponseHandlerFunc&& handler,
                           EndpointUpdateCallback&& endpointCallback) const;

  // A fresh HTTP request for one attempt: tracking headers, the modeled request's headers, body and
  // handlers, and the body's framing. Null when the request cannot be made.
  std::shared_ptr<Nvx::Http::HttpRequest> BuildHttpRequest(const std::shared_ptr<RequestContext>& context,
                                                           const Nvx::Http::URI& uri,
                                                           Nvx::Http::HttpMethod method) const;

  // After a success: a usable measurement of the server's clock becomes the client's skew.
  bool RecordClockSkew(const Nvx::Internal::ClockSkewMeasurement& measurement) const;
  // After a failure signed with the context's skew: true when the error was made retryable because
  // the client's clock looks off.
  bool AdjustClockSkew(const Nvx::Internal::ClockSkewMeasurement& measurement, int64_t signingSkewMs,
                       ClientError& error) const;

  void baseInit();
  void baseCopyInit();
  void baseCopyAssign(const NvxAnviloClientBase& other, std::shared_ptr<Nvx::Http::HttpClient> httpClient,
                      std::shared_ptr<Nvx::Client::NVXErrorMarshaller> errorMarshaller);
  void baseMoveAssign(NvxAnviloClientBase&& other);

  std::unique_ptr<Nvx::Client::ClientConfiguration> m_clientConfig;
  std::string m_serviceName;
  std::string m_serviceUserAgentName;
  std::shared_ptr<Nvx::Http::HttpClient> m_httpClient;
  std::shared_ptr<Nvx::Client::NVXErrorMarshaller> m_errorMarshaller;
  std::vector<std::shared_ptr<interceptor::Interceptor>> m_interceptors;
  std::shared_ptr<UserAgentInterceptor> m_userAgentInterceptor;
  std::shared_ptr<Nvx::Internal::ClientSkew> m_clientSkew;
  bool m_legacyRetry = false;

 private:
  void BuildBaseInterceptors();
};

}  // namespace client
}  // namespace anvilo
