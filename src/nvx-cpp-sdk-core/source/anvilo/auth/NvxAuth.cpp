#include <anvilo/auth/NvxAuth.h>

#include <nvx/core/auth/NVXCredentialsProviderChain.h>

namespace anvilo {

const char SIGNER_REGION_PROPERTY[] = "signerRegionOverride";
const char SIGNER_SERVICE_NAME[] = "signerServiceNameOverride";

AuthSchemeOption SigV4AuthSchemeOption::sigV4AuthSchemeOption("nvx.auth#sigv4");
AuthSchemeOption SigV4aAuthSchemeOption::sigV4aAuthSchemeOption("nvx.auth#sigv4a");
AuthSchemeOption NoAuthSchemeOption::noAuthSchemeOption("anvilo.api#noAuth");
AuthSchemeOption BearerTokenAuthSchemeOption::bearerTokenAuthSchemeOption("anvilo.api#HTTPBearerAuth");

namespace {
// Session token and account only when not empty; the expiry always.
std::unique_ptr<NvxCredentialIdentityBase> FromRecord(const Nvx::Auth::NVXCredentials& credentials) {
  Nvx::Crt::Optional<std::string> token;
  if (!credentials.GetSessionToken().empty()) token = credentials.GetSessionToken();
  Nvx::Crt::Optional<std::string> account;
  if (!credentials.GetAccountId().empty()) account = credentials.GetAccountId();
  return std::make_unique<NvxCredentialIdentity>(credentials.GetNVXAccessKeyId(), credentials.GetNVXSecretKey(), token,
                                                 credentials.GetExpiration(), account);
}
}  // namespace

DefaultNvxCredentialIdentityResolver::DefaultNvxCredentialIdentityResolver()
    : m_provider(std::make_shared<Nvx::Auth::DefaultNVXCredentialsProviderChain>()) {}

NvxCredentialIdentityResolver::ResolveIdentityFutureOutcome DefaultNvxCredentialIdentityResolver::getIdentity(
    const PropertyMap&, const PropertyMap&) {
  return FromRecord(m_provider ? m_provider->GetNVXCredentials() : Nvx::Auth::NVXCredentials());
}

NvxCredentialIdentityResolver::ResolveIdentityFutureOutcome NvxCredentialsProviderIdentityResolver::getIdentity(
    const PropertyMap&, const PropertyMap&) {
  const auto credentials = m_provider ? m_provider->GetNVXCredentials() : Nvx::Auth::NVXCredentials();
  return std::unique_ptr<NvxCredentialIdentityBase>(std::make_unique<NvxCredentialIdentity>(
      credentials.GetNVXAccessKeyId(), credentials.GetNVXSecretKey(), credentials.GetSessionToken(),
      credentials.GetExpiration(), credentials.GetAccountId()));
}

NvxCredentialIdentityResolver::ResolveIdentityFutureOutcome SimpleNvxCredentialIdentityResolver::getIdentity(
    const PropertyMap&, const PropertyMap&) {
  return FromRecord(m_credentials);
}

NvxSignerBase<NvxCredentialIdentityBase>::MessageOutcome NvxSignerBase<NvxCredentialIdentityBase>::signMessage(
    Nvx::Utils::Event::Message&, std::string&, const NvxCredentialIdentityBase&, PropertyMap) {
  return CoreError(static_cast<Nvx::Client::CoreErrors>(101), "",
                   "Failed to sign with a signer that doesn't support signing event messages", false);
}

}  // namespace anvilo
