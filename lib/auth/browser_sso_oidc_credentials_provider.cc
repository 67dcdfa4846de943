/*
 * Signs a user in through the browser flow and hands out the resulting role credentials, fetching
 * them only when none are held or the held ones are close to expiry. Both constructors check the
 * settings first and then build the flow. GetNVXCredentials asks that flow for an access token,
 * trades it for credentials and keeps them in the base class's field under its mutex.
 */
#include "auth/browser_sso_oidc_credentials_provider.h"

#include <stdexcept>
#include <variant>

#include "auth/parameter_validation.h"
#include "logger.h"

const std::vector<std::string>& BrowserSSOOIDCCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN", "sso_oidc_start_url", "sso_oidc_account_id", "sso_oidc_region", "sso_oidc_role_name", "sso_oidc_scopes"};
  return kValue;
}
const std::string& BrowserSSOOIDCCredentialsProvider::CACHE_FILE_SUFFIX() {
  static const std::string kValue = "_odbc_browser_sso_oidc";
  return kValue;
}

// The flow and its workflow keep a reference to the provider's own copy of the
// settings, which lives exactly as long as the provider.
BrowserSSOOIDCCredentialsProvider::BrowserSSOOIDCCredentialsProvider(const ConnectionSettings& given)
    : CredentialsProvider(given) {
  OMBREL_LOG_INFO("[BROWSER_SSO_OIDC] Initializing Browser SSO OIDC credentials provider");
  // Works on the base class's copy, not on the argument. A missing setting throws here, before any
  // flow is built.
  ValidateConnectionParameters(settings);
  // Just the exact text "1" turns the disk cache on; "true" leaves it off.
  const bool diskCache = settings.GetParameter("sso_oidc_cache") == "1";
  flow = std::make_unique<SsoOidcAuthCodeFlow>(settings, HASH_PARAMETERS(), CACHE_FILE_SUFFIX(), diskCache,
                                               std::vector<std::string>{});
  OMBREL_LOG_INFO("[BROWSER_SSO_OIDC] Browser SSO OIDC credentials provider initialized successfully");
}

BrowserSSOOIDCCredentialsProvider::BrowserSSOOIDCCredentialsProvider(const ConnectionSettings& given,
                                                                     std::unique_ptr<NvxSsoAuthCodeWorkflow> workflow)
    : CredentialsProvider(given) {
  OMBREL_LOG_INFO("[BROWSER_SSO_OIDC] Initializing Browser SSO OIDC credentials provider");
  ValidateConnectionParameters(settings);
  const bool diskCache = settings.GetParameter("sso_oidc_cache") == "1";
  flow = std::make_unique<SsoOidcAuthCodeFlow>(settings, HASH_PARAMETERS(), CACHE_FILE_SUFFIX(), diskCache,
                                               std::move(workflow), nullptr);
  OMBREL_LOG_INFO("[BROWSER_SSO_OIDC] Browser SSO OIDC credentials provider initialized successfully");
}

// The check yields a variant: if it holds a string, that is the error text, which is logged and
// thrown unchanged.
void BrowserSSOOIDCCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& given) {
  OMBREL_LOG_TRACE("[BROWSER_SSO_OIDC] Validating browser SSO OIDC connection parameters");
  const RequiredParameterCheck check = ValidateBrowserSSOOIDCRequiredParameters(given);
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("[BROWSER_SSO_OIDC] Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
  OMBREL_LOG_TRACE("[BROWSER_SSO_OIDC] Connection parameters validated successfully");
}

Nvx::Auth::NVXCredentials BrowserSSOOIDCCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  // The emptiness test is needed beside the time test, because credentials that were never fetched
  // carry a far-off expiry and would look fresh.
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    OMBREL_LOG_DEBUG("[BROWSER_SSO_OIDC] Credentials empty or expiring soon, obtaining new credentials");
    const std::string token = flow->GetSsoAccessToken();
    // If either flow call throws, this assignment does not happen: the old value stays, the lock
    // is released and the next caller tries again.
    credentials = flow->ObtainCredentials(token);
    OMBREL_LOG_INFO("[BROWSER_SSO_OIDC] Successfully obtained NVX credentials");
  } else {
    OMBREL_LOG_DEBUG("[BROWSER_SSO_OIDC] Using cached NVX credentials");
  }
  return credentials;
}
