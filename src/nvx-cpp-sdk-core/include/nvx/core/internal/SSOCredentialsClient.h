#pragma once

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/internal/NVXHttpResourceClient.h>

#include <cstdint>
#include <string>

namespace Nvx {
namespace Internal {

constexpr char SSO_RESOURCE_CLIENT_LOG_TAG[] = "SSOResourceClient";

// Talks to the two sign-on endpoints of one region: the portal, which exchanges an access token for
// the credentials of an account role, and the token endpoint, which issues a new access token for a
// refresh token. Never throws: a failure gives the empty record. Usable from several threads.
class SSOCredentialsClient : public NVXHttpResourceClient {
 public:
  explicit SSOCredentialsClient(const Client::ClientConfiguration& clientConfiguration);
  SSOCredentialsClient(const Client::ClientConfiguration& clientConfiguration, Http::Scheme scheme,
                       const std::string& region);

  struct SSOGetRoleCredentialsRequest {
    std::string m_ssoAccountId;
    std::string m_ssoRoleName;
    std::string m_accessToken;
  };
  struct SSOGetRoleCredentialsResult {
    Auth::NVXCredentials creds;
  };
  SSOGetRoleCredentialsResult GetSSOCredentials(const SSOGetRoleCredentialsRequest& request);

  struct SSOCreateTokenRequest {
    std::string clientId;
    std::string clientSecret;
    std::string grantType;
    std::string refreshToken;
  };
  struct SSOCreateTokenResult {
    std::string accessToken;
    uint64_t expiresIn = 0;
    std::string idToken;
    std::string refreshToken;
    std::string tokenType;
  };
  SSOCreateTokenResult CreateToken(const SSOCreateTokenRequest& request);

  const std::string& GetEndpoint() const { return m_endpoint; }
  const std::string& GetOidcEndpoint() const { return m_oidcEndpoint; }

 private:
  std::string buildEndpoint(Http::Scheme scheme, const std::string& region, const std::string& hostLabel,
                            const std::string& path) const;

  std::string m_endpoint;
  std::string m_oidcEndpoint;
};

}  // namespace Internal
}  // namespace Nvx
