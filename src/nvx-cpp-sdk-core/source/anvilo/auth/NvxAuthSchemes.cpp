#include <anvilo/auth/NvxAuthSchemes.h>

#include <nvx/core/auth/NVXCredentialsProviderChain.h>

namespace anvilo {

const char SIGV4_SCHEME_ID[] = "nvx.auth#sigv4";
const char SIGV4A_SCHEME_ID[] = "nvx.auth#sigv4a";
const char NO_AUTH_SCHEME_ID[] = "anvilo.api#noAuth";

namespace {
CoreError Failure(int kind, const char* message) {
  return CoreError(static_cast<Nvx::Client::CoreErrors>(kind), "", message, false);
}
}  // namespace

Nvx::Auth::NVXCredentials CredentialsOf(const NvxCredentialIdentityBase& identity) {
  const auto token = identity.sessionToken();
  const auto expiration = identity.expiration();
  if (token && expiration) {
    return Nvx::Auth::NVXCredentials(identity.accessKeyId(), identity.secretAccessKey(), *token, *expiration);
  }
  if (!token) return Nvx::Auth::NVXCredentials(identity.accessKeyId(), identity.secretAccessKey());
  return Nvx::Auth::NVXCredentials(identity.accessKeyId(), identity.secretAccessKey(), *token);
}

NvxSigV4Signer::NvxSigV4Signer(const std::string& serviceName, const std::string& region)
    : m_serviceName(serviceName),
      m_region(region),
      m_legacySigner(nullptr, serviceName.c_str(), region,
                     Nvx::Client::NVXAuthV4Signer::PayloadSigningPolicy::RequestDependent, true,
                     Nvx::Auth::NVXSigningAlgorithm::SIGV4),
      m_eventStreamSigner(nullptr, serviceName.c_str(), region) {}

NvxSignerBase<NvxCredentialIdentityBase>::SigningOutcome NvxSigV4Signer::sign(
    std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity, PropertyMap properties) {
  const auto credentials = CredentialsOf(identity);
  // Flags read as their text, so a flag stored where text is expected signs as its value says.
  const bool signBody = SignerPropertyText(properties, "SignPayload", "true") == "true";
  const std::string region = SignerPropertyText(properties, SIGNER_REGION_PROPERTY, m_region);
  const std::string serviceName = SignerPropertyText(properties, SIGNER_SERVICE_NAME, m_serviceName);
  if (!request) return Failure(26, "Failed to sign the request with sigv4");
  const bool signed_ = request->IsEventStreamRequest() && request->HasEventStreamResponse()
                           ? m_eventStreamSigner.SignRequestWithCreds(*request, credentials, region.c_str(),
                                                                      serviceName.c_str(), signBody)
                           : m_legacySigner.SignRequestWithCreds(*request, credentials, region.c_str(),
                                                                 serviceName.c_str(), signBody);
  if (!signed_) return Failure(26, "Failed to sign the request with sigv4");
  return request;
}

NvxSignerBase<NvxCredentialIdentityBase>::SigningOutcome NvxSigV4Signer::presign(
    std::shared_ptr<Nvx::Http::HttpRequest> request, const NvxCredentialIdentityBase& identity, PropertyMap,
    const std::string& region, const std::string& serviceName, long long expirationInSeconds) {
  const auto credentials = CredentialsOf(identity);
  if (!request ||
      !m_legacySigner.PresignRequest(*request, credentials, region.c_str(), serviceName.c_str(), expirationInSeconds)) {
    return Failure(101, "presign failed");
  }
  return request;
}

NvxSignerBase<NvxCredentialIdentityBase>::MessageOutcome NvxSigV4Signer::signMessage(
    Nvx::Utils::Event::Message& message, std::string& priorSignature, const NvxCredentialIdentityBase& identity,
    PropertyMap) {
  const auto credentials = CredentialsOf(identity);
  if (!m_eventStreamSigner.SignEventMessageWithCreds(message, priorSignature, credentials)) {
    return Failure(101, "sign failed");
  }
  return message;
}

SigV4AuthScheme::SigV4AuthScheme(const std::string& serviceName, const std::string& region,
                                 const Nvx::Client::ClientConfiguration::CredentialProviderConfiguration& credentialsConfig)
    : AuthScheme(SIGV4_SCHEME_ID),
      m_identityResolver(std::make_shared<DefaultNvxCredentialIdentityResolver>(
          std::make_shared<Nvx::Auth::DefaultNVXCredentialsProviderChain>(credentialsConfig))),
      m_signer(std::make_shared<NvxSigV4Signer>(serviceName, region)) {}

SigV4AuthScheme::SigV4AuthScheme(std::shared_ptr<NvxCredentialIdentityResolver> identityResolver,
                                 const std::string& serviceName, const std::string& region)
    : AuthScheme(SIGV4_SCHEME_ID),
      m_identityResolver(std::move(identityResolver)),
      m_signer(std::make_shared<NvxSigV4Signer>(serviceName, region)) {}

SigV4aAuthScheme::SigV4aAuthScheme(const std::string& serviceName, const std::string& region,
                                   const Nvx::Client::ClientConfiguration::CredentialProviderConfiguration& credentialsConfig)
    : AuthScheme(SIGV4A_SCHEME_ID),
      m_identityResolver(std::make_shared<DefaultNvxCredentialIdentityResolver>(
          std::make_shared<Nvx::Auth::DefaultNVXCredentialsProviderChain>(credentialsConfig))),
      m_signer(std::make_shared<NvxSigV4aSigner>(serviceName, region)) {}

SigV4aAuthScheme::SigV4aAuthScheme(std::shared_ptr<NvxCredentialIdentityResolver> identityResolver,
                                   const std::string& serviceName, const std::string& region)
    : AuthScheme(SIGV4A_SCHEME_ID),
      m_identityResolver(std::move(identityResolver)),
      m_signer(std::make_shared<NvxSigV4aSigner>(serviceName, region)) {}

NoAuthScheme::NoAuthScheme()
    : AuthScheme(NO_AUTH_SCHEME_ID),
      m_signer(std::make_shared<NvxNoAuthSigner>()),
      m_identityResolver(std::make_shared<NoAuthIdentityResolver>()) {}

}  // namespace anvilo
