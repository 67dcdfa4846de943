#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/auth/SSOCredentialsProvider.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/internal/SSOCredentialsClient.h>
#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <fstream>

namespace Nvx {
namespace Auth {

namespace {

const char* const SSO_CREDENTIALS_PROVIDER_TAG = SSO_CREDENTIALS_PROVIDER_LOG_TAG;

std::shared_ptr<const Client::ClientConfiguration> DefaultPortalConfiguration() {
  auto config = std::make_shared<Client::ClientConfiguration>();
  config->scheme = Http::Scheme::HTTPS;
  config->retryStrategy = std::make_shared<Client::SpecifiedRetryableErrorsRetryStrategy>(
      std::vector<std::string>{"TooManyRequestsException"}, 3, 25);
  return config;
}

}  // namespace

SSOCredentialsProvider::SSOCredentialsProvider() : SSOCredentialsProvider(GetConfigProfileName(), nullptr) {}

SSOCredentialsProvider::SSOCredentialsProvider(const std::string& profile) : SSOCredentialsProvider(profile, nullptr) {}

SSOCredentialsProvider::SSOCredentialsProvider(const std::string& profile,
                                               std::shared_ptr<const Client::ClientConfiguration> config)
    : m_profileToUse(profile), m_bearerTokenProvider(profile), m_config(std::move(config)) {
  NVX_LOGSTREAM_INFO(SSO_CREDENTIALS_PROVIDER_TAG, "Setting sso credentials provider to read config from " << m_profileToUse);
  if (!m_config) m_config = DefaultPortalConfiguration();
}

SSOCredentialsProvider::~SSOCredentialsProvider() = default;

NVXCredentials SSOCredentialsProvider::GetNVXCredentials() {
  RefreshIfExpired();
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  return m_credentials;
}

void SSOCredentialsProvider::RefreshIfExpired() {
  Utils::Threading::ReaderLockGuard guard(m_reloadLock);
  if (!m_credentials.IsExpiredOrEmpty()) return;
  guard.UpgradeToWriterLock();
  if (!m_credentials.IsExpiredOrEmpty()) return;
  Reload();
}

void SSOCredentialsProvider::Reload() {
  const Config::Profile profile = Config::GetCachedConfigProfile(m_profileToUse);
  std::string accessToken;
  if (profile.IsSsoSessionSet()) {
    m_ssoRegion = profile.GetSsoSession().GetSsoRegion();
    const NVXBearerToken token = m_bearerTokenProvider.GetNVXBearerToken();
    accessToken = token.GetToken();
    m_expiresAt = token.GetExpiration();
  } else {
    const std::string name =
        Utils::HashingUtils::HexEncode(Utils::HashingUtils::CalculateSHA1(profile.GetSsoStartUrl())) + ".json";
    const std::string path = ProfileCredentialsProvider::GetProfileDirectory() + "/sso/cache/" + name;
    NVX_LOGSTREAM_DEBUG(SSO_CREDENTIALS_PROVIDER_TAG, "Loading token from: " << path);
    m_ssoRegion = profile.GetSsoRegion();
    accessToken = LoadAccessTokenFile(path);
  }
  if (accessToken.empty()) {
    NVX_LOGSTREAM_TRACE(SSO_CREDENTIALS_PROVIDER_TAG, "Access token for SSO not available");
    return;
  }
  if (m_expiresAt < Utils::DateTime::Now()) {
    NVX_LOGSTREAM_ERROR(SSO_CREDENTIALS_PROVIDER_TAG, "Cached Token expired at " << m_expiresAt.ToGmtString(Utils::DateFormat::ISO_8601));
    return;
  }
  Internal::SSOCredentialsClient::SSOGetRoleCredentialsRequest request;
  request.m_ssoAccountId = profile.GetSsoAccountId();
  request.m_ssoRoleName = profile.GetSsoRoleName();
  request.m_accessToken = accessToken;
  m_client = std::make_unique<Internal::SSOCredentialsClient>(*m_config, Http::Scheme::HTTPS, m_ssoRegion);
  NVX_LOGSTREAM_TRACE(SSO_CREDENTIALS_PROVIDER_TAG, "Requesting credentials with NVX_ACCESS_KEY: ");
  auto result = m_client->GetSSOCredentials(request);
  NVX_LOGSTREAM_TRACE(SSO_CREDENTIALS_PROVIDER_TAG, "Successfully retrieved credentials with NVX_ACCESS_KEY: "
                               << result.creds.GetNVXAccessKeyId());
  m_credentials = std::move(result.creds);
  if (!m_credentials.IsEmpty()) {
    m_credentials.AddUserAgentFeature(profile.IsSsoSessionSet() ? Client::UserAgentFeature::CREDENTIALS_SSO
                                                                : Client::UserAgentFeature::CREDENTIALS_SSO_LEGACY);
  }
}

std::string SSOCredentialsProvider::LoadAccessTokenFile(const std::string& ssoAccessTokenPath) {
  NVX_LOGSTREAM_DEBUG(SSO_CREDENTIALS_PROVIDER_TAG, "Preparing to load token from: " << ssoAccessTokenPath);
  std::ifstream in(ssoAccessTokenPath, std::ios::binary);
  if (!in.is_open()) {
    NVX_LOGSTREAM_INFO(SSO_CREDENTIALS_PROVIDER_TAG, "Unable to open token file on path: " << ssoAccessTokenPath);
    return std::string();
  }
  NVX_LOGSTREAM_DEBUG(SSO_CREDENTIALS_PROVIDER_TAG, "Reading content from token file: " << ssoAccessTokenPath);
  const Utils::Json::JsonValue json(in);
  if (!json.WasParseSuccessful() || !json.View().IsObject()) {
    NVX_LOGSTREAM_ERROR(SSO_CREDENTIALS_PROVIDER_TAG, "Failed to parse token file: " << ssoAccessTokenPath);
    return std::string();
  }
  const Utils::Json::JsonView view = json.View();
  const std::string accessToken = view.GetString("accessToken");
  const std::string expiresAtText = view.GetString("expiresAt");
  const Utils::DateTime expiresAt(expiresAtText, Utils::DateFormat::ISO_8601);
  NVX_LOGSTREAM_TRACE(SSO_CREDENTIALS_PROVIDER_TAG, "Token cache file read, expiresAt: " << expiresAtText);
  if (!accessToken.empty() && expiresAt.WasParseSuccessful()) {
    m_expiresAt = expiresAt;
    return accessToken;
  }
  NVX_LOGSTREAM_ERROR(SSO_CREDENTIALS_PROVIDER_TAG,
                      "The SSO session associated with this profile has expired or is otherwise invalid. To refresh "
                      "this SSO session run nvx sso login with the corresponding profile.");
  NVX_LOGSTREAM_TRACE(SSO_CREDENTIALS_PROVIDER_TAG, "Token cache file failed because " << (accessToken.empty() ? "AccessToken was empty " : "")
                                                               << (!expiresAt.WasParseSuccessful()
                                                                       ? "failed to parse expiration"
                                                                       : ""));
  return std::string();
}

}  // namespace Auth
}  // namespace Nvx
