/*
 * Builds the client and runs its operations through the shared base client. Every constructor ends
 * in the private one, which assembles the HTTP client, error marshaller, endpoint provider and
 * authentication schemes. Role operations post the request and convert the generic XML outcome
 * into a typed one, while presigning places the same serialised pairs in a URL instead of a body.
 */
#include <nvx/tkv/TkvClient.h>

#include <anvilo/auth/NvxAuthSchemes.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/endpoint/EndpointResolution.h>
#include <nvx/core/endpoint/ServiceRuleSets.h>
#include <nvx/core/http/HttpClientFactory.h>

namespace Nvx {
namespace Tkv {

namespace {

constexpr char kUserAgentName[] = "TKV";

// Maps each scheme id to its implementation. Both signing schemes share one resolver and the
// region given at construction.
TkvClientBase::AuthSchemeMap SchemesFor(const std::shared_ptr<anvilo::NvxCredentialIdentityResolver>& resolver,
                                        const std::string& region) {
  TkvClientBase::AuthSchemeMap schemes;
  schemes.emplace(anvilo::SIGV4_SCHEME_ID, anvilo::SigV4AuthScheme(resolver, SERVICE_NAME, region));
  schemes.emplace(anvilo::SIGV4A_SCHEME_ID, anvilo::SigV4aAuthScheme(resolver, SERVICE_NAME, region));
  // Takes no resolver, as it needs no identity; it serves the requests that are sent unsigned.
  schemes.emplace(anvilo::NO_AUTH_SCHEME_ID, anvilo::NoAuthScheme());
  return schemes;
}

// Version 4 first, then the asymmetric form; requests that name their own schemes bring their own.
std::shared_ptr<TkvClientBase::ServiceAuthSchemeResolver> MakeResolver() {
  return std::make_shared<anvilo::GenericAuthSchemeResolver<anvilo::DefaultAuthSchemeResolverParameters>>(
      std::vector<anvilo::AuthSchemeOption>{anvilo::SigV4AuthSchemeOption::sigV4AuthSchemeOption,
                                            anvilo::SigV4aAuthSchemeOption::sigV4aAuthSchemeOption});
}

// Turns the base client's XML outcome into an operation's own type. A failure moves the error
// across, and a success builds ResultT from the XML result, so ResultT needs a constructor that
// accepts it.
template <typename OutcomeT, typename ResultT>
OutcomeT ToOutcome(anvilo::client::XmlOutcome&& outcome) {
  if (!outcome.IsSuccess()) return OutcomeT(std::move(outcome.GetError()));
  return OutcomeT(ResultT(outcome.GetResult()));
}

}  // namespace

// Makes a new provider on each call, so overriding the endpoint of one default provider leaves
// those of other clients alone.
std::shared_ptr<TkvEndpointProviderBase> MakeTkvEndpointProvider() {
  // Built once, on the first call, and kept for the life of the program, so the pointer passed
  // below stays valid for every provider.
  static const std::string rules = Endpoint::MakeServiceRuleSet("tkv", "tkv");
  return std::make_shared<Endpoint::DefaultEndpointProvider>(rules.c_str(), rules.size());
}

// A null endpointProvider is replaced by the default rules here, so the public constructors can
// pass theirs on unchecked.
TkvClient::TkvClient(const Client::ClientConfiguration& configuration,
                     std::shared_ptr<anvilo::NvxCredentialIdentityResolver> identityResolver,
                     std::shared_ptr<TkvEndpointProviderBase> endpointProvider)
    : TkvClientBase(Client::GenericClientConfiguration(configuration), SERVICE_NAME, kUserAgentName,
                    Http::CreateHttpClient(configuration), std::make_shared<Client::TkvErrorMarshaller>(),
                    endpointProvider ? std::move(endpointProvider) : MakeTkvEndpointProvider(), MakeResolver(),
                    SchemesFor(identityResolver, configuration.region)) {}

// Builds the default credentials chain from the configuration's credentialProviderConfig.
TkvClient::TkvClient(const Client::ClientConfiguration& configuration,
                     std::shared_ptr<TkvEndpointProviderBase> endpointProvider)
    : TkvClient(configuration,
                std::make_shared<anvilo::DefaultNvxCredentialIdentityResolver>(
                    std::make_shared<Auth::DefaultNVXCredentialsProviderChain>(configuration.credentialProviderConfig)),
                std::move(endpointProvider)) {}

TkvClient::TkvClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
                     const Client::ClientConfiguration& configuration,
                     std::shared_ptr<TkvEndpointProviderBase> endpointProvider)
    : TkvClient(configuration, std::make_shared<anvilo::DefaultNvxCredentialIdentityResolver>(credentialsProvider),
                std::move(endpointProvider)) {}

TkvClient::TkvClient(const Auth::NVXCredentials& credentials, const Client::ClientConfiguration& configuration,
                     std::shared_ptr<TkvEndpointProviderBase> endpointProvider)
    : TkvClient(configuration, std::make_shared<anvilo::SimpleNvxCredentialIdentityResolver>(credentials),
                std::move(endpointProvider)) {}

// Updates both the stored configuration and the provider so that they agree. A provider passed in
// by the caller is shared, so other holders of it see the new endpoint too.
void TkvClient::OverrideEndpoint(const std::string& endpoint) {
  m_clientConfiguration.endpointOverride = endpoint;
  if (m_endpointProvider) m_endpointProvider->OverrideEndpoint(endpoint);
}

AssumeRoleOutcome TkvClient::AssumeRole(const Model::AssumeRoleRequest& request) const {
  // The empty callback leaves the resolved endpoint as it is: no path is added, because the
  // operation is named by the Action pair in the body.
  return ToOutcome<AssumeRoleOutcome, Model::AssumeRoleResult>(MakeRequestDeserialize(
      &request, request.GetServiceRequestName(), Http::HttpMethod::HTTP_POST, [](Endpoint::NVXEndpoint&) {}));
}

// Follows the same path as AssumeRole; the difference lies in the request, which supplies its own
// authentication schemes.
AssumeRoleWithSAMLOutcome TkvClient::AssumeRoleWithSAML(const Model::AssumeRoleWithSAMLRequest& request) const {
  return ToOutcome<AssumeRoleWithSAMLOutcome, Model::AssumeRoleWithSAMLResult>(MakeRequestDeserialize(
      &request, request.GetServiceRequestName(), Http::HttpMethod::HTTP_POST, [](Endpoint::NVXEndpoint&) {}));
}

// Also differs from AssumeRole through the request's own schemes, not through anything done here.
AssumeRoleWithWebIdentityOutcome TkvClient::AssumeRoleWithWebIdentity(
    const Model::AssumeRoleWithWebIdentityRequest& request) const {
  return ToOutcome<AssumeRoleWithWebIdentityOutcome, Model::AssumeRoleWithWebIdentityResult>(MakeRequestDeserialize(
      &request, request.GetServiceRequestName(), Http::HttpMethod::HTTP_POST, [](Endpoint::NVXEndpoint&) {}));
}

// Signs for the region passed in, which may differ from the one in the client's configuration.
std::string TkvClient::GeneratePresignedUrl(const TkvRequest& request, const std::string& region,
                                            long long expirationInSeconds) const {
  // Serialised up front and copied into the callback, which therefore does not depend on the
  // request object.
  const std::string query = request.SerializePayload();
  return TkvClientBase::GeneratePresignedUrl(
      [query](Endpoint::NVXEndpoint& endpoint) { endpoint.SetQueryString("?" + query); }, Http::HttpMethod::HTTP_GET,
      region, SERVICE_NAME, expirationInSeconds, {}, nullptr);
}

}  // namespace Tkv
}  // namespace Nvx
