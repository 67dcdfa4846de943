#pragma once

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/internal/NVXHttpResourceClient.h>

#include <memory>
#include <mutex>
#include <string>

namespace Nvx {
namespace Internal {

extern const char CX9_METADATA_CLIENT_LOG_TAG[];
// Path of the session-token request (PUT).
extern const char CX9_ZIVRO_TOKEN_RESOURCE[];
// Lifetime of a requested token in seconds, on the token request.
extern const char CX9_ZIVRO_TOKEN_TTL_HEADER[];
// Carries the session token on every other request.
extern const char CX9_ZIVRO_TOKEN_HEADER[];
// Lists the instance's role names, one a line; a role's credentials are at this path + "/" + name.
extern const char CX9_SECURITY_CREDENTIALS_RESOURCE[];
// The instance's availability-zone name.
extern const char CX9_REGION_RESOURCE[];

// The client of the instance-metadata service: the credentials document of the instance's first role
// and the instance's region. It asks for a session token first and falls back to token-less
// requests when the service hands out none, unless token-less requests are forbidden. Every
// operation answers an empty text when nothing was obtained, and never throws.
//
// One token mutex guards the token, the token-required flag, the cached region and the endpoint.
// It is held while a token is fetched (and on the token-less fallback, the listing), so concurrent
// callers wait for one token exchange instead of racing each other.
class Cx9MetadataClient : public NVXHttpResourceClient {
 public:
  // The default resource-client configuration; metadata and token-less requests allowed.
  explicit Cx9MetadataClient(const char* endpoint);
  // The configuration's disableInstanceMetadata and disableInstanceMetadataV1 decide the two switches.
  Cx9MetadataClient(const Client::ClientConfiguration& clientConfiguration, const char* endpoint);
  // A configuration built for the credential-provider settings' profile, region, timeout and retries.
  Cx9MetadataClient(const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig,
                    const char* endpoint);
  ~Cx9MetadataClient() override;

  using NVXHttpResourceClient::GetResource;
  // The payload of a token-less GET of the endpoint followed by the path.
  virtual std::string GetResource(const char* resourcePath) const;
  // The credentials document, token-less first.
  virtual std::string GetDefaultCredentials() const;
  // The credentials document, token first; a new token is asked for on every call.
  virtual std::string GetDefaultCredentialsSecurely() const;
  // The region of the instance's availability zone, asked for once and then cached.
  virtual std::string GetCurrentRegion() const;
  virtual void SetEndpoint(const std::string& endpoint);
  virtual std::string GetEndpoint() const;

 private:
  std::shared_ptr<Http::HttpRequest> MakeRequest(const std::string& uri, Http::HttpMethod method) const;

  std::string m_endpoint;
  bool m_disableCx9Metadata;
  mutable std::recursive_mutex m_tokenMutex;
  mutable std::string m_token;
  mutable bool m_tokenRequired = true;
  mutable std::string m_region;
  bool m_disableCx9MetadataV1;
};

// The process-wide client. Init creates it unless it exists (the first initialiser to run decides
// its configuration); Cleanup drops the process-wide reference; Get answers a shared copy, null
// before Init and after Cleanup. The three are serialised against each other.
void InitCx9MetadataClient();
void InitCx9MetadataClient(const Client::ClientConfiguration::CredentialProviderConfiguration& credentialConfig);
void CleanupCx9MetadataClient();
std::shared_ptr<Cx9MetadataClient> GetCx9MetadataClient();

// NVX_CX9_METADATA_SERVICE_ENDPOINT when set, else the address NVX_CX9_METADATA_SERVICE_ENDPOINT_MODE
// selects ("ipv4", the default, or "ipv6"); any other mode gives an empty endpoint after an ERROR line.
std::string CalculateCx9MetadataServiceEndpoint();

}  // namespace Internal
}  // namespace Nvx
