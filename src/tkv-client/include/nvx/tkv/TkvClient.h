/*
 * Declares a client whose public constructors differ just in where credentials come from and all
 * lead to one private constructor. Each operation takes a typed request and returns an outcome
 * holding either the parsed result or an error. Operations are const, while replacing the endpoint
 * changes the client's state for later requests.
 */
#pragma once
// The token-service client: temporary role credentials from AssumeRole (signed with the client's
// credentials), AssumeRoleWithSAML and AssumeRoleWithWebIdentity (always unsigned).

#include <anvilo/auth/NvxAuthSchemeResolver.h>
#include <anvilo/auth/NvxClientRequestSigning.h>
#include <anvilo/client/NvxAnviloClientT.h>
#include <anvilo/client/XmlOutcomeSerializer.h>
#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/GenericClientConfiguration.h>
#include <nvx/core/endpoint/EndpointProviderBase.h>
#include <nvx/tkv/TkvErrorMarshaller.h>
#include <nvx/tkv/TkvServiceClientModel.h>
#include <nvx/tkv/model/AssumeRoleRequest.h>
#include <nvx/tkv/model/AssumeRoleResult.h>
#include <nvx/tkv/model/AssumeRoleWithSAMLRequest.h>
#include <nvx/tkv/model/AssumeRoleWithSAMLResult.h>
#include <nvx/tkv/model/AssumeRoleWithWebIdentityRequest.h>
#include <nvx/tkv/model/AssumeRoleWithWebIdentityResult.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Tkv {

using TkvEndpointProviderBase = Endpoint::EndpointProviderBase<Client::GenericClientConfiguration,
                                                               Endpoint::BuiltInParameters,
                                                               Endpoint::ClientContextParameters>;

using TkvClientBase = anvilo::client::NvxAnviloClientT<
    SERVICE_NAME, Client::GenericClientConfiguration,
    anvilo::AuthSchemeResolverBase<anvilo::DefaultAuthSchemeResolverParameters, Client::ClientConfiguration>,
    anvilo::NvxAuthSchemeVariant, TkvEndpointProviderBase, anvilo::client::XmlOutcomeSerializer,
    anvilo::client::XmlOutcome, Client::TkvErrorMarshaller>;

// The endpoint rules of the token service: "https://tkv.<region>.<dns suffix>", signed for "tkv".
std::shared_ptr<TkvEndpointProviderBase> MakeTkvEndpointProvider();

// The using-declaration below is needed because this class declares its own GeneratePresignedUrl,
// which would otherwise hide the base's overloads of that name.
class TkvClient : public TkvClientBase {
 public:
  using TkvClientBase::GeneratePresignedUrl;

  // Signs with the SDK's default credentials chain.
  explicit TkvClient(const Client::ClientConfiguration& configuration = Client::ClientConfiguration(),
                     std::shared_ptr<TkvEndpointProviderBase> endpointProvider = nullptr);
  // Wraps the given provider in an identity resolver for signing. As in the other constructors, a
  // null endpointProvider selects the rules from MakeTkvEndpointProvider.
  TkvClient(const std::shared_ptr<Auth::NVXCredentialsProvider>& credentialsProvider,
            const Client::ClientConfiguration& configuration,
            std::shared_ptr<TkvEndpointProviderBase> endpointProvider = nullptr);
  // For one fixed set of credentials, held by a simple resolver instead of being fetched from a
  // provider.
  TkvClient(const Auth::NVXCredentials& credentials, const Client::ClientConfiguration& configuration,
            std::shared_ptr<TkvEndpointProviderBase> endpointProvider = nullptr);
  ~TkvClient() override = default;

  static const char* GetServiceName() { return SERVICE_NAME; }
  static const char* GetAllocationTag() { return "TkvClient"; }

  // Replaces the endpoint every later request resolves to.
  void OverrideEndpoint(const std::string& endpoint);

  // Names no schemes of its own, so the client's resolver offers version 4 signing first and the
  // asymmetric form second.
  AssumeRoleOutcome AssumeRole(const Model::AssumeRoleRequest& request) const;
  // The request overrides GetRequestSpecificSupportedAuth, so the client's credentials play no
  // part in this call.
  AssumeRoleWithSAMLOutcome AssumeRoleWithSAML(const Model::AssumeRoleWithSAMLRequest& request) const;
  // Chooses its scheme the same way as the SAML call, with a web identity token as the proof.
  AssumeRoleWithWebIdentityOutcome AssumeRoleWithWebIdentity(const Model::AssumeRoleWithWebIdentityRequest& request) const;

  // A GET URL carrying the request and its signature for the given region; empty on any failure.
  std::string GeneratePresignedUrl(const TkvRequest& request, const std::string& region,
                                   long long expirationInSeconds = 3600) const;

 private:
  // The target of the public constructors. Taking the configuration first and the resolver second
  // keeps it distinct from the overloads that begin with credentials.
  TkvClient(const Client::ClientConfiguration& configuration,
            std::shared_ptr<anvilo::NvxCredentialIdentityResolver> identityResolver,
            std::shared_ptr<TkvEndpointProviderBase> endpointProvider);
};

}  // namespace Tkv
}  // namespace Nvx
