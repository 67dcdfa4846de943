/*
 * Connects the general request machinery to one service's configuration, endpoint provider, auth
 * schemes and serializer. The base calls back into the overrides here; identity has to be resolved
 * before GetContextEndpointParameters and SignHttpRequest, as both read it from the context.
 * MakeRequestDeserialize sends through the base, either blocking or through the request's async
 * state, and turns the reply into ResponseT. Presigning bypasses the attempt loop: it selects an
 * option, resolves an endpoint and calls the signing dispatch directly.
 */
#pragma once
// The template a generated service client derives from: it supplies the service-dependent steps of
// the client base (auth scheme choice, identity, signing, endpoint) and runs operations to an XML
// document outcome or a presigned URL.

#include <anvilo/auth/NvxAuthSchemeResolver.h>
#include <anvilo/auth/NvxClientRequestSigning.h>
#include <anvilo/client/NvxAnviloClient.h>
#include <anvilo/client/XmlOutcomeSerializer.h>
#include <nvx/core/client/AsyncOperationState.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace anvilo {
namespace client {

// ServiceNameT must be an array with static storage, not a string literal, and is used here only
// to tag the log entry in initClient; the working name is the constructor's serviceName. ResponseT
// must be constructible from a ClientError, since MakeRequestDeserialize returns one in that form.
template <const char* ServiceNameT, typename ServiceClientConfigurationT, typename ServiceAuthSchemeResolverT,
          typename AuthSchemesVariantT, typename EndpointProviderT, typename SerializerT, typename ResponseT,
          typename ErrorMarshallerT>
class NvxAnviloClientT : public NvxAnviloClientBase {
 public:
  using ClientConfigurationType = ServiceClientConfigurationT;
  using ServiceAuthSchemeResolver = ServiceAuthSchemeResolverT;
  using EndpointProvider = EndpointProviderT;
  using AuthSchemeMap = std::unordered_map<std::string, AuthSchemesVariantT>;
  using Signing = NvxClientRequestSigning<AuthSchemesVariantT>;
  // Fills the URI, and may change the region and service name, of a presigned URL; false when no
  // endpoint was found.
  using PresignEndpointCallback =
      std::function<bool(Nvx::Http::URI&, std::string&, std::string&, const AuthSchemeOption&)>;
  using PresignRequestFactory = std::function<std::shared_ptr<Nvx::Http::HttpRequest>(const Nvx::Http::URI&,
                                                                                      const Nvx::Http::HttpMethod&)>;

  // The base is given a ServiceClientConfigurationT under a base-class pointer, which is what
  // makes the static_cast back to that type valid. Members are initialized in the order of their
  // declaration, so m_clientConfiguration must stay declared before m_serializer, whose
  // construction reads from it.
  NvxAnviloClientT(const ServiceClientConfigurationT& configuration, const std::string& serviceName,
                   const std::string& serviceUserAgentName, const std::shared_ptr<Nvx::Http::HttpClient>& httpClient,
                   const std::shared_ptr<ErrorMarshallerT>& errorMarshaller,
                   std::shared_ptr<EndpointProviderT> endpointProvider,
                   const std::shared_ptr<ServiceAuthSchemeResolverT>& authSchemeResolver,
                   const AuthSchemeMap& authSchemes)
      : NvxAnviloClientBase(std::make_unique<ServiceClientConfigurationT>(configuration), serviceName,
                            serviceUserAgentName, httpClient, errorMarshaller),
        m_clientConfiguration(static_cast<ServiceClientConfigurationT&>(*m_clientConfig)),
        m_endpointProvider(std::move(endpointProvider)),
        m_authSchemeResolver(authSchemeResolver),
        m_authSchemes(authSchemes),
        m_serializer(std::make_shared<SerializerT>(m_clientConfiguration.telemetryProvider)) {
    // Runs last because it uses the provider, the resolver and the configuration reference set up
    // above.
    initClient();
  }
  ~NvxAnviloClientT() override = default;

  // Runs one operation and reads its reply as an XML document (or the error that ended it).
  ResponseT MakeRequestDeserialize(const Nvx::NorvexWebServiceRequest* request, const char* requestName,
                                   Nvx::Http::HttpMethod method, EndpointUpdateCallback&& endpointCallback,
                                   RequestContext::HookFunc&& contextCallback = {}) const {
    // Copied into a string because the async handler may run after the caller's pointer is gone,
    // and because a null name has to become an empty one.
    const std::string name = requestName != nullptr ? requestName : "";
    if (request != nullptr) {
      auto state = request->GetAsyncOperationState();
      // The call goes asynchronous only if the request carries a state and this call manages to
      // take it. Otherwise control falls through to the blocking path below.
      if (state && state->TryTake()) {
        // The request context holds a plain pointer to the request, and work on it goes on after
        // this function returns, so this has to come before the request is handed over.
        state->ExtendRequestLifetime();
        auto serializer = m_serializer;
        const std::string serviceName = GetServiceClientName();
        // The handler captures copies and shared pointers instead of this, so it can read the
        // reply without touching the client.
        ResponseHandlerFunc handler = [serializer, serviceName, name, state](HttpResponseOutcome&& outcome) {
          // The cast gives null if the state was made for another response type, and Complete is
          // then not called.
          auto typed = std::dynamic_pointer_cast<Nvx::Client::ProtocolAsyncOperationState<ResponseT>>(state);
          auto result = serializer->Deserialize(std::move(outcome), serviceName, name);
          if (typed) typed->Complete(std::move(result));
        };
        MakeRequestAsync(request, requestName, method, std::move(endpointCallback), std::move(handler),
                         std::move(contextCallback), m_clientConfiguration.executor);
        // This is not the operation's result but a marker for the caller that took the async
        // route. The real outcome arrives through the state's Complete.
        return ResponseT(ClientError(Nvx::Client::CoreErrors::INTERNAL_FAILURE, "",
                                     "Request continues on the async request path", false));
      }
    }
    // Both callbacks are still intact here, because the branch that moves from them has already
    // returned.
    auto outcome = MakeRequestSync(request, requestName, method, std::move(endpointCallback), std::move(contextCallback));
    return m_serializer->Deserialize(std::move(outcome), GetServiceClientName(), name);
  }

  // A URL whose query carries the signature; empty on any failure.
  std::string GeneratePresignedUrl(PresignEndpointCallback&& endpointCallback, PresignRequestFactory&& requestFactory,
                                   Nvx::Http::HttpMethod method, const std::string& region,
                                   const std::string& serviceName, long long expirationInSeconds) const {
    // An empty context makes SelectAuthSchemeOption work from the client's service name, region
    // and preferences alone, and fall back to the client's own resolver because the context brings
    // none.
    RequestContext context(nullptr, nullptr, nullptr, nullptr);
    auto selected = SelectAuthSchemeOption(context);
    if (!selected.IsSuccess()) {
      NVX_LOGSTREAM_ERROR(GetServiceClientName(), "Presigned URL generating failed. Encountered error: "
                                                      << selected.GetError().GetMessage());
      return {};
    }
    const AuthSchemeOption option = selected.GetResult();
    Nvx::Http::URI uri;
    // The caller's values are only a starting point: the endpoint callback receives them by
    // reference, and whatever it leaves there is what gets signed.
    std::string signingRegion = region;
    std::string signingName = serviceName;
    if (!endpointCallback || !endpointCallback(uri, signingRegion, signingName, option)) return {};
    if (!requestFactory) return {};
    auto request = requestFactory(uri, method);
    if (!request) return {};
    // The request must already carry its final URI and headers at this point, since the signature
    // is computed from them.
    auto presigned = Signing::PreSignRequest(request, option, m_authSchemes, signingRegion, signingName,
                                             expirationInSeconds);
    if (!presigned.IsSuccess() || !presigned.GetResult()) return {};
    // The argument keeps the query string in the text; without it the signature would be lost.
    return presigned.GetResult()->GetUri().GetURIString(true);
  }

  // Builds the two callbacks of the overload above: one resolves the endpoint and its signing
  // values, the other creates the request with the custom headers.
  std::string GeneratePresignedUrl(EndpointUpdateCallback&& endpointCallback, Nvx::Http::HttpMethod method,
                                   const std::string& region, const std::string& serviceName,
                                   long long expirationInSeconds,
                                   const std::map<std::string, std::string>& customizedHeaders,
                                   const std::shared_ptr<Nvx::Http::ServiceSpecificParameters>& serviceParameters) const {
    // The lambda below is not mutable, so a callback captured by value would be const and could
    // not be passed on as an rvalue. The shared pointer leaves it modifiable. Since it is offered
    // for moving, count on the lambda for one call only.
    auto callerCallback = std::make_shared<EndpointUpdateCallback>(std::move(endpointCallback));
    PresignEndpointCallback resolve = [this, callerCallback, serviceParameters, region, serviceName](
                                          Nvx::Http::URI& uri, std::string& signingRegion, std::string& signingName,
                                          const AuthSchemeOption& option) -> bool {
      // A copy, because the option is const and the bucket may be added for this URL alone.
      Nvx::Endpoint::EndpointParameters parameters = option.endpointParameters();
      if (serviceParameters) {
        // The caller's "bucketName" entry becomes the endpoint parameter "Bucket". Without such an
        // entry the endpoint is resolved from the option's parameters only.
        const auto bucket = serviceParameters->parameterMap.find("bucketName");
        if (bucket != serviceParameters->parameterMap.end()) {
          parameters.emplace_back("Bucket", bucket->second,
                                  Nvx::Endpoint::EndpointParameter::ParameterOrigin::NOT_SET);
        }
      }
      // On success this also runs the caller's callback on the endpoint, so the URI and attributes
      // read below include its changes.
      auto endpoint = ResolveEndpoint(parameters, std::move(*callerCallback));
      if (!endpoint.IsSuccess()) {
        NVX_LOGSTREAM_ERROR(GetServiceClientName(), "Presigned URL generating failed. Encountered error: "
                                                        << endpoint.GetError().GetMessage());
        return false;
      }
      const auto& resolved = endpoint.GetResult();
      uri = resolved.GetURI();
      signingRegion = region;
      signingName = serviceName;
      // An endpoint without attributes leaves the caller's region and service name in force.
      if (const auto& attributes = resolved.GetAttributes()) {
        const auto& scheme = attributes->authScheme;
        if (scheme.GetSigningRegion()) signingRegion = *scheme.GetSigningRegion();
        // Comes after the single region on purpose, so that a region set wins. With region "us",
        // an endpoint signing region "eu" and a region set "*", signingRegion goes from "us" to
        // "eu" and ends as "*".
        if (scheme.GetSigningRegionSet()) signingRegion = *scheme.GetSigningRegionSet();
        if (scheme.GetSigningName()) signingName = *scheme.GetSigningName();
      }
      return true;
    };
    // Everything the factory needs is captured by value, so it does not depend on the lifetime of
    // this function's arguments.
    PresignRequestFactory factory = [serviceParameters, customizedHeaders](const Nvx::Http::URI& uri,
                                                                          const Nvx::Http::HttpMethod& httpMethod) {
      auto request = Nvx::Http::CreateHttpRequest(uri, httpMethod, Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod);
      // A null request is passed on as it is, and the calling overload turns it into an empty URL.
      if (!request) return request;
      request->SetServiceSpecificParameters(serviceParameters);
      // Headers are set here, before presigning, so that the signer finds them on the request.
      for (const auto& [name, value] : customizedHeaders) request->SetHeaderValue(name, value);
      return request;
    };
    return GeneratePresignedUrl(std::move(resolve), std::move(factory), method, region, serviceName,
                                expirationInSeconds);
  }

  // The pointer may be null, because initClient logs a missing provider but does not stop the
  // construction.
  const std::shared_ptr<EndpointProviderT>& accessEndpointProvider() const { return m_endpointProvider; }

 protected:
  void initClient() {
    // Both parts are required: if either is missing, neither is initialized. The client object
    // still exists afterwards. Without a provider, ResolveEndpoint returns an error. Without a
    // resolver, SelectAuthSchemeOption finds no options unless the context brings its own
    // resolver.
    if (m_endpointProvider && m_authSchemeResolver) {
      m_endpointProvider->InitBuiltInParameters(m_clientConfiguration, m_serviceName);
      m_authSchemeResolver->Init(m_clientConfiguration);
    } else {
      NVX_LOGSTREAM_FATAL(ServiceNameT, "Unable to init client: endpoint provider=" << m_endpointProvider.get() << " or "
                                                                                  << "authSchemeResolver="
                                                                                  << m_authSchemeResolver.get()
                                                                                  << " are null!");
      NVX_LOG_FLUSH();
    }
  }

  Nvx::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Nvx::Endpoint::EndpointParameters& parameters,
                                                        EndpointUpdateCallback&& callback) const override {
    if (!m_endpointProvider) {
      return ClientError(Nvx::Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "",
                         "The client has no endpoint provider", false);
    }
    auto outcome = m_endpointProvider->ResolveEndpoint(parameters);
    // The callback edits the endpoint inside the outcome, so the caller receives the edited
    // version. It is skipped when resolution failed, as there is no endpoint to edit.
    if (outcome.IsSuccess() && callback) callback(outcome.GetResult());
    return outcome;
  }

  // Collects what is known about the call, asks a resolver for ordered options and returns the
  // first whose scheme this client has. If the resolver gives options A and B and the scheme map
  // holds only B, the result is B, even though A was preferred.
  AuthSchemeOptionOutcome SelectAuthSchemeOption(const RequestContext& context) const override {
    DefaultAuthSchemeResolverParameters parameters;
    parameters.serviceName = m_serviceName;
    parameters.operation = context.requestName;
    parameters.region = m_clientConfiguration.region;
    parameters.preferences = m_clientConfiguration.authSchemePreference;
    if (context.request != nullptr) {
      using Type = Nvx::Endpoint::EndpointParameter::ParameterType;
      for (const auto& parameter : context.request->GetEndpointContextParams()) {
        // There is no default case, so a parameter of another stored type is left out of the
        // properties.
        switch (parameter.GetStoredType()) {
          case Type::BOOLEAN:
            parameters.additionalProperties.emplace(parameter.GetName(), parameter.GetBoolValueNoCheck());
            break;
          case Type::STRING:
            parameters.additionalProperties.emplace(parameter.GetName(), parameter.GetStrValueNoCheck());
            break;
          case Type::STRING_ARRAY:
            parameters.additionalProperties.emplace(parameter.GetName(), parameter.GetStrArrayValueNoCheck());
            break;
        }
      }
      if (const auto serviceParameters = context.request->GetServiceSpecificParameters()) {
        for (const auto& [name, value] : serviceParameters->parameterMap) {
          // emplace does not overwrite, so if an endpoint context parameter already has this name,
          // its value stays and this one is dropped.
          parameters.additionalProperties.emplace(name, value);
        }
      }
    }
    std::vector<AuthSchemeOption> options;
    // A resolver in the context takes precedence over the client's. With neither, the list stays
    // empty and the function ends in the error below.
    if (context.authSchemeResolver) {
      options = context.authSchemeResolver->resolveAuthScheme(parameters);
    } else if (m_authSchemeResolver) {
      options = m_authSchemeResolver->resolveAuthScheme(parameters);
    }
    for (const auto& option : options) {
      // The null check has to come first, because the lookup builds a std::string key from the id.
      if (option.schemeId() != nullptr && m_authSchemes.count(option.schemeId()) != 0) return option;
    }
    return ClientError(Nvx::Client::CoreErrors::CLIENT_SIGNING_FAILURE, "", "Failed to select an auth scheme", false);
  }

  SigningOutcome SignHttpRequest(std::shared_ptr<Nvx::Http::HttpRequest> httpRequest,
                                 const RequestContext& context) const override {
    // Expects the context to hold the identity from ResolveIdentity already; without it the
    // dispatch returns an error.
    return Signing::SignRequest(std::move(httpRequest), context, m_authSchemes);
  }

  IdentityOutcome ResolveIdentity(const RequestContext& context) const override {
    return Signing::ResolveIdentity(context, m_authSchemes);
  }

  EndpointParametersOutcome GetContextEndpointParameters(const RequestContext& context) const override {
    return GetContextEndpointParametersImpl(context);
  }

  // Returns either one parameter or none. A missing identity, a missing account id and an empty
  // one are all normal and give an empty list, not an error.
  Nvx::Endpoint::EndpointParameters GetContextEndpointParametersImpl(const RequestContext& context) const {
    Nvx::Endpoint::EndpointParameters result;
    if (!context.identity) return result;
    const auto accountId = context.identity->accountId();
    if (!accountId || accountId->empty()) return result;
    // Recorded only after the checks above, so the feature is noted only for calls that really
    // pass an account id on.
    if (context.request != nullptr) context.request->AddUserAgentFeature(Nvx::Client::UserAgentFeature::RESOLVED_ACCOUNT_ID);
    // No configuration setting names an account id, so the identity's is always the one passed on.
    result.emplace_back("AccountId", *accountId, Nvx::Endpoint::EndpointParameter::ParameterOrigin::OPERATION_CONTEXT);
    return result;
  }

  // Refers to the object owned by m_clientConfig in the base. Replacing that object would leave
  // this reference dangling, so change the configuration in place.
  ServiceClientConfigurationT& m_clientConfiguration;
  std::shared_ptr<EndpointProviderT> m_endpointProvider;
  std::shared_ptr<ServiceAuthSchemeResolverT> m_authSchemeResolver;
  // The client's own copy of the map; its schemes still share their resolvers and signers with the
  // map that was passed in.
  AuthSchemeMap m_authSchemes;
  // Shared so that an async handler can keep the serializer alive on its own.
  std::shared_ptr<SerializerT> m_serializer;
};

}  // namespace client
}  // namespace anvilo
