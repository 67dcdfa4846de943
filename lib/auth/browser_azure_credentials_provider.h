#pragma once
// Azure AD sign-in in the user's own browser: the authorization-code flow with
// PKCE, the code received by a form post on the loopback listener, exchanged at
// Azure AD's token endpoint for a SAML 2 token, which is wrapped into a SAML
// response and exchanged for role credentials. With browser_azure_cache 1 the
// role credentials are also kept in a token cache file.

#include <string>
#include <utility>
#include <vector>

#include "auth/saml_credentials_provider.h"

class BrowserAzureAdCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws the missing-parameter message when idp_tenant or client_id is
  // absent or empty; fills in timeout "120" when it is missing.
  explicit BrowserAzureAdCredentialsProvider(const ConnectionSettings& settings);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetSamlAssertion() override;

  // The code from the browser (empty when none came back) and the PKCE verifier.
  std::pair<std::string, std::string> RequestAuthorizationCode();
  // The access token of the code exchange, empty when the reply has none.
  std::string RequestAccessToken(const std::string& code, const std::string& verifier);
  // The Base64 SAML response wrapping the URL-safe Base64 assertion.
  std::string RetrieveSamlFromAccessToken(const std::string& token);

  static const std::vector<std::string>& HASH_PARAMETERS();
  static const std::string CACHE_SUFFIX;
  static const std::string CODE_CHALLENGE_METHOD;
};
