#pragma once
// The BrowserSSOOIDC type: the user signs in to the single-sign-on portal in
// the browser; the access token (kept by the flow, and with sso_oidc_cache 1
// in a token cache file) is exchanged for role credentials of one account and
// role, which are cached until fewer than 120 s remain.

#include <nvx/core/auth/NVXCredentials.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/credentials_provider.h"
#include "auth/sso_oidc_auth_code_flow.h"

class BrowserSSOOIDCCredentialsProvider : public CredentialsProvider {
 public:
  static const std::vector<std::string>& HASH_PARAMETERS();
  static const std::string& CACHE_FILE_SUFFIX();

  // Throws the missing-parameter message for sso_oidc_region,
  // sso_oidc_start_url, sso_oidc_account_id or sso_oidc_role_name, and the
  // workflow's errors for a bad start URL or endpoint override.
  explicit BrowserSSOOIDCCredentialsProvider(const ConnectionSettings& settings);
  // Test mode: the given workflow, no cache factory.
  BrowserSSOOIDCCredentialsProvider(const ConnectionSettings& settings,
                                    std::unique_ptr<NvxSsoAuthCodeWorkflow> workflow);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;

 private:
  std::unique_ptr<SsoOidcAuthCodeFlow> flow;
};
