#pragma once

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/SSOBearerTokenProvider.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/utils/DateTime.h>

#include <memory>
#include <string>

namespace Nvx {
namespace Internal {
class SSOCredentialsClient;
}  // namespace Internal

namespace Auth {

constexpr char SSO_CREDENTIALS_PROVIDER_LOG_TAG[] = "SSOCredentialsProvider";

// The role credentials of one profile obtained through single sign-on: the access token comes from
// the profile's sso-session (through a bearer-token provider, which refreshes it) or, for profiles
// that carry the start URL themselves, straight from the token cache file; the sign-on portal turns
// it into credentials, held until they expire.
class SSOCredentialsProvider : public NVXCredentialsProvider {
 public:
  SSOCredentialsProvider();
  explicit SSOCredentialsProvider(const std::string& profile);
  SSOCredentialsProvider(const std::string& profile, std::shared_ptr<const Client::ClientConfiguration> config);
  ~SSOCredentialsProvider() override;

  NVXCredentials GetNVXCredentials() override;

 protected:
  void Reload() override;

 private:
  void RefreshIfExpired();
  // The access token of an older-form cache file; sets the token expiration when it returns one.
  std::string LoadAccessTokenFile(const std::string& ssoAccessTokenPath);

  std::unique_ptr<Internal::SSOCredentialsClient> m_client;
  NVXCredentials m_credentials;
  std::string m_profileToUse;
  std::string m_ssoRegion;
  Utils::DateTime m_expiresAt;
  SSOBearerTokenProvider m_bearerTokenProvider;
  std::shared_ptr<const Client::ClientConfiguration> m_config;
};

}  // namespace Auth
}  // namespace Nvx
