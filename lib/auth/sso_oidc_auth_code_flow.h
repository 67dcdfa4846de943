#pragma once
// A usable single-sign-on access token with as few browser sign-ins as
// possible: the last token entry is kept in memory (and, with the disk cache
// on, in a token cache file that then decides), a token with fewer than 180 s
// left is renewed with its refresh token and the client registration that
// issued it, and the browser sign-in runs only when nothing else works. No
// lock of its own: the owning provider serialises the calls.

#include <nvx/core/auth/NVXCredentials.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth/nvxsso/nvx_sso_auth_code_workflow.h"
#include "cache/file_cache.h"
#include "connection_settings.h"
#include "memory_token_cache.h"

class SsoOidcAuthCodeFlow {
 public:
  using CacheFactory = std::function<std::unique_ptr<FileCache>()>;

  // The settings must outlive the flow.
  SsoOidcAuthCodeFlow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters,
                      const std::string& cacheFileSuffix, bool diskCache,
                      const std::vector<std::string>& providerScopes);
  // Test mode: the workflow (taken over) and an optional cache factory.
  SsoOidcAuthCodeFlow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters,
                      const std::string& cacheFileSuffix, bool diskCache,
                      std::unique_ptr<NvxSsoAuthCodeWorkflow> workflow, CacheFactory cacheFactory);
  virtual ~SsoOidcAuthCodeFlow() = default;

  // Throws std::runtime_error when no token can be had.
  virtual std::string GetSsoAccessToken();
  Nvx::Auth::NVXCredentials ObtainCredentials(const std::string& accessToken);
  std::shared_ptr<TokenCacheEntry> ResolveToken(std::shared_ptr<TokenCacheEntry> entry);
  std::unique_ptr<FileCache> CreateCache();

 private:
  const ConnectionSettings& settings;
  const std::vector<std::string> hashParameters;
  const std::string cacheFileSuffix;
  const bool diskCache;
  std::unique_ptr<NvxSsoAuthCodeWorkflow> workflow;
  std::shared_ptr<TokenCacheEntry> currentEntry;
  CacheFactory cacheFactory;
};
