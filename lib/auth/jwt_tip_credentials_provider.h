#pragma once
// The two trusted-identity-propagation providers: JWT_TIP, whose JWT is the
// web_identity_token setting, and BrowserOidcTip, whose JWT comes from a
// browser sign-in at the customer's OIDC identity provider. Both hand the JWT
// to an OidcHvnWorkflow when their cached credentials are empty or have fewer
// than 120 s left, under the provider's mutex.

#include <nvx/core/auth/NVXCredentials.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/credentials_provider.h"
#include "auth/oidc_hvn_workflow.h"
#include "auth/oidc_idp_auth_code_workflow.h"
#include "memory_token_cache.h"

class JwtTipCredentialsProvider : public CredentialsProvider {
 public:
  static const std::vector<std::string>& HASH_PARAMETERS();

  // Throws the missing-parameter message for web_identity_token,
  // ApplicationRoleUrx, WorkgroupUrx or role_session_name.
  explicit JwtTipCredentialsProvider(const ConnectionSettings& settings);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;

 private:
  OidcHvnWorkflow workflow;
  std::string webIdentityToken;
};

class BrowserOidcTipCredentialsProvider : public CredentialsProvider {
 public:
  static const std::vector<std::string>& HASH_PARAMETERS();

  // Throws the missing-parameter message for client_id,
  // IdpWellKnownConfigurationUrl, ApplicationRoleUrx, WorkgroupUrx or
  // role_session_name, and for a configuration URL that is not https.
  explicit BrowserOidcTipCredentialsProvider(const ConnectionSettings& settings);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;

  // The JWT after making the current token entry usable: from the cache file
  // (JwtTipFileCache 1), by refresh or by browser sign-in.
  std::string GetJwtTokenFromBrowserFlow();
  // The entry when at least 180 s remain; else a refreshed one; else (no
  // refresh token, or a refused refresh) a new browser sign-in.
  std::shared_ptr<TokenCacheEntry> GetJwtToken(std::shared_ptr<TokenCacheEntry> entry);

 private:
  bool fileCacheEnabled = false;
  std::unique_ptr<OidcIdpAuthCodeWorkflow> idpWorkflow;
  std::unique_ptr<OidcHvnWorkflow> hvnWorkflow;
  std::shared_ptr<TokenCacheEntry> currentEntry;
};
