#pragma once

#include <nvx/core/auth/NVXBearerToken.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>

#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace Internal {
class SSOCredentialsClient;
}  // namespace Internal

namespace Auth {

constexpr char SSO_BEARER_TOKEN_PROVIDER_LOG_TAG[] = "SSOBearerTokenProvider";
constexpr char SSO_DEFAULT_BEARER_TOKEN_PROVIDER_CHAIN_LOG_TAG[] = "SSOBearerTokenProvider";

class NVXBearerTokenProviderChainBase : public NVXBearerTokenProviderBase {
 public:
  virtual const std::vector<std::shared_ptr<NVXBearerTokenProviderBase>>& GetProviders() = 0;
};

// The access token of a profile's sso-session, read from the sign-on token cache file that the
// sign-in tool leaves under the shared credentials folder, and refreshed at the sign-on token
// endpoint once it is within ten minutes of expiry (at most one attempt per 30 seconds). A refresh
// that succeeds replaces the file atomically with an owner-only file that keeps members this
// provider does not know; a refresh that fails leaves the file untouched.
class SSOBearerTokenProvider : public NVXBearerTokenProviderBase {
 public:
  SSOBearerTokenProvider();
  explicit SSOBearerTokenProvider(const std::string& profile);
  SSOBearerTokenProvider(const std::string& profile, std::shared_ptr<const Client::ClientConfiguration> config);
  ~SSOBearerTokenProvider() override;

  NVXBearerToken GetNVXBearerToken() override;

  static constexpr int64_t REFRESH_WINDOW_BEFORE_EXPIRATION_S = 600;
  static constexpr int64_t REFRESH_ATTEMPT_INTERVAL_S = 30;
  static constexpr char SSO_GRANT_TYPE[] = "refresh_token";

  struct CachedSsoToken {
    std::string accessToken;
    Utils::DateTime expiresAt{0.0};
    std::string refreshToken;
    std::string clientId;
    std::string clientSecret;
    Utils::DateTime registrationExpiresAt{0.0};
    std::string region;
    std::string startUrl;
  };

 protected:
  void Reload();
  void RefreshFromSso();
  CachedSsoToken LoadAccessTokenFile() const;
  bool WriteAccessTokenFile(const CachedSsoToken& token) const;

 private:
  // The cache file of the profile's sso-session; empty (after an error line) without one.
  std::string CacheFilePath(const char* action) const;

  std::unique_ptr<Internal::SSOCredentialsClient> m_client;
  std::string m_profileToUse;
  std::shared_ptr<const Client::ClientConfiguration> m_config;
  NVXBearerToken m_token;
  Utils::DateTime m_lastUpdateAttempt;
  mutable Utils::Threading::ReaderWriterLock m_reloadLock;
};

// The first token that is neither empty nor expired among its providers: the sign-on token of the
// active profile (or of the configuration's profile).
class DefaultBearerTokenProviderChain : public NVXBearerTokenProviderChainBase {
 public:
  DefaultBearerTokenProviderChain();
  explicit DefaultBearerTokenProviderChain(const Client::ClientConfiguration::CredentialProviderConfiguration& config);

  NVXBearerToken GetNVXBearerToken() override;
  const std::vector<std::shared_ptr<NVXBearerTokenProviderBase>>& GetProviders() override { return m_providerChain; }

 protected:
  void AddProvider(const std::shared_ptr<NVXBearerTokenProviderBase>& provider) { m_providerChain.push_back(provider); }

 private:
  std::vector<std::shared_ptr<NVXBearerTokenProviderBase>> m_providerChain;
};

}  // namespace Auth
}  // namespace Nvx
