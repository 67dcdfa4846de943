#include "auth/sso_oidc_auth_code_flow.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "logger.h"

namespace {
constexpr std::chrono::seconds TOKEN_MARGIN{180};
}

SsoOidcAuthCodeFlow::SsoOidcAuthCodeFlow(const ConnectionSettings& settings,
                                         const std::vector<std::string>& hashParameters,
                                         const std::string& cacheFileSuffix, bool diskCache,
                                         const std::vector<std::string>& providerScopes)
    : settings(settings), hashParameters(hashParameters), cacheFileSuffix(cacheFileSuffix), diskCache(diskCache) {
  workflow = std::make_unique<NvxSsoAuthCodeWorkflow>(settings, this->hashParameters, providerScopes);
  OMBREL_LOG_INFO(std::string("[SSO_OIDC_FLOW] Initialized disk_cache=") + (diskCache ? "true" : "false"));
}

SsoOidcAuthCodeFlow::SsoOidcAuthCodeFlow(const ConnectionSettings& settings,
                                         const std::vector<std::string>& hashParameters,
                                         const std::string& cacheFileSuffix, bool diskCache,
                                         std::unique_ptr<NvxSsoAuthCodeWorkflow> workflow, CacheFactory cacheFactory)
    : settings(settings),
      hashParameters(hashParameters),
      cacheFileSuffix(cacheFileSuffix),
      diskCache(diskCache),
      workflow(std::move(workflow)),
      cacheFactory(std::move(cacheFactory)) {
  OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Initialized (test mode)");
}

std::unique_ptr<FileCache> SsoOidcAuthCodeFlow::CreateCache() {
  if (cacheFactory) return cacheFactory();
  return std::make_unique<FileCache>(settings, hashParameters, cacheFileSuffix, std::vector<std::string>{});
}

std::string SsoOidcAuthCodeFlow::GetSsoAccessToken() {
  if (diskCache) {
    OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Fetching SSO access token with disk caching");
    auto cache = CreateCache();
    currentEntry = ResolveToken(cache->LoadTokenEntry());
    if (currentEntry && !currentEntry->token.empty()) {
      cache->SaveTokenEntry(currentEntry);
      OMBREL_LOG_DEBUG("[SSO_OIDC_FLOW] Token cached to disk");
    }
  } else {
    OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Fetching SSO access token without disk caching");
    currentEntry = ResolveToken(currentEntry);
  }
  if (!currentEntry) throw std::runtime_error("Failed to obtain SSO token, authentication flow returned null");
  if (currentEntry->token.empty()) throw std::runtime_error("SSO token is empty, authentication failed");
  return currentEntry->token;
}

Nvx::Auth::NVXCredentials SsoOidcAuthCodeFlow::ObtainCredentials(const std::string& accessToken) {
  return workflow->ObtainCredentials(accessToken);
}

std::shared_ptr<TokenCacheEntry> SsoOidcAuthCodeFlow::ResolveToken(std::shared_ptr<TokenCacheEntry> entry) {
  if (!entry) {
    OMBREL_LOG_DEBUG("[SSO_OIDC_FLOW] No token in cache, running browser flow");
    return workflow->FetchToken();
  }
  if (entry->expiration >= ombrel::auth::Now() + TOKEN_MARGIN) {
    OMBREL_LOG_DEBUG("[SSO_OIDC_FLOW] Valid token found in cache");
    return entry;
  }
  if (!entry->refreshToken.empty()) {
    OMBREL_LOG_DEBUG("[SSO_OIDC_FLOW] Token expired, attempting refresh");
    try {
      auto refreshed = workflow->RefreshToken(entry->refreshToken, entry->clientId, entry->clientSecret);
      OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Successfully refreshed SSO token");
      return refreshed;
    } catch (const std::exception& e) {
      OMBREL_LOG_WARN(std::string("[SSO_OIDC_FLOW] Refresh failed: ") + e.what());
      OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Falling back to browser flow");
      return workflow->FetchToken();
    }
  }
  OMBREL_LOG_INFO("[SSO_OIDC_FLOW] Token expired, no refresh token, running browser flow");
  return workflow->FetchToken();
}
