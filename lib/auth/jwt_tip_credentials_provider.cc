/*
 * Supplies credentials from a JWT by way of an OidcHvnWorkflow, with the JWT either fixed in the
 * settings or obtained by browser sign-in. The browser provider works with two lifetimes: the
 * credentials are looked at first, and when they need renewal the JWT entry behind them is reused,
 * refreshed or fetched anew. That entry lives in memory or, when the file cache is on, is loaded
 * from and saved to a FileCache around the decision. Both providers hold their mutex for the whole
 * renewal.
 */
#include "auth/jwt_tip_credentials_provider.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <variant>

#include "auth/auth_seams.h"
#include "auth/parameter_validation.h"
#include "cache/file_cache.h"
#include "logger.h"

namespace {

// Time a stored JWT must still have left to be reused, which leaves room for the credential
// exchange that follows.
constexpr std::chrono::seconds JWT_MARGIN{180};
const std::string JWT_CACHE_SUFFIX = "_oidc_idp";

// The check carries a message when validation failed; that message becomes the exception text
// unchanged.
void ThrowIfMissing(const RequiredParameterCheck& check) {
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("Validation of connection parameters failed");
    throw std::runtime_error(*message);
  }
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for the workflow that receives it.
const std::vector<std::string>& JwtTipCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "AccessRoleUrx", "ApplicationRoleUrx", "CustomerHvnApplicationUrx", "web_identity_token",
      "DSN",           "role_session_name",  "duration",                  "WorkgroupUrx"};
  return kValue;
}

// The workflow keeps a reference to the provider's own copy of the settings,
// which lives exactly as long as the provider.
JwtTipCredentialsProvider::JwtTipCredentialsProvider(const ConnectionSettings& given)
    : CredentialsProvider(given), workflow(settings, HASH_PARAMETERS()) {
  // The workflow member already exists at this point; a throw here destroys it again together with
  // the base.
  ValidateConnectionParameters(settings);
  webIdentityToken = settings.GetParameter("web_identity_token");
  OMBREL_LOG_DEBUG("JWT TIP credentials provider initialized successfully");
}

void JwtTipCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& given) {
  ThrowIfMissing(ValidateJwtTipRequiredParameters(given));
}

Nvx::Auth::NVXCredentials JwtTipCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    // The same configured token is used for each renewal; its age is not examined here.
    credentials = workflow.ObtainCredentials(webIdentityToken);
  }
  return credentials;
}

const std::vector<std::string>& BrowserOidcTipCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "AccessRoleUrx", "ApplicationRoleUrx", "client_id",         "client_secret", "CustomerHvnApplicationUrx",
      "IdpWellKnownConfigurationUrl",        "DSN",               "role_session_name", "duration", "WorkgroupUrx"};
  return kValue;
}

BrowserOidcTipCredentialsProvider::BrowserOidcTipCredentialsProvider(const ConnectionSettings& given)
    : CredentialsProvider(given) {
  OMBREL_LOG_INFO("Initializing Browser OIDC Trusted Identity Propagation credentials provider");
  // Runs before the workflows are built, so they are not constructed from settings that failed the
  // check.
  ValidateConnectionParameters(settings);
  // The exact text "1" turns the file cache on; "true" or an empty value leaves it off.
  fileCacheEnabled = settings.GetParameter("JwtTipFileCache") == "1";
  idpWorkflow = std::make_unique<OidcIdpAuthCodeWorkflow>(
      settings, settings.GetParameter("IdpWellKnownConfigurationUrl"), HASH_PARAMETERS());
  hvnWorkflow = std::make_unique<OidcHvnWorkflow>(settings, HASH_PARAMETERS());
  OMBREL_LOG_DEBUG("Browser OIDC TIP credentials provider initialized successfully");
}

void BrowserOidcTipCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& given) {
  ThrowIfMissing(ValidateBrowserOidcTipRequiredParameters(given));
}

Nvx::Auth::NVXCredentials BrowserOidcTipCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    // May wait for a browser sign-in with the mutex held, so other callers wait too. The token
    // entry is stored before the exchange below, so if that exchange throws, the next call can
    // reuse the JWT without a second sign-in.
    const std::string jwt = GetJwtTokenFromBrowserFlow();
    credentials = hvnWorkflow->ObtainCredentials(jwt);
  }
  return credentials;
}

std::string BrowserOidcTipCredentialsProvider::GetJwtTokenFromBrowserFlow() {
  if (fileCacheEnabled) {
    OMBREL_LOG_INFO("Trying to fetch web identity token from the Identity Provider with caching.");
    FileCache cache(settings, HASH_PARAMETERS(), JWT_CACHE_SUFFIX, {});
    // The loaded entry takes precedence over the one in memory. If obtaining a token throws, the
    // save below is not reached and currentEntry keeps its former value.
    currentEntry = GetJwtToken(cache.LoadTokenEntry());
    cache.SaveTokenEntry(currentEntry);
  } else {
    OMBREL_LOG_INFO("Trying to fetch web identity token from the Identity Provider without caching.");
    // Null on the first call, which leads to a sign-in; later calls pass in the entry kept from
    // the previous one.
    currentEntry = GetJwtToken(currentEntry);
  }
  return currentEntry->token;
}

std::shared_ptr<TokenCacheEntry> BrowserOidcTipCredentialsProvider::GetJwtToken(
    std::shared_ptr<TokenCacheEntry> entry) {
  if (!entry) {
    OMBREL_LOG_DEBUG("No web identity token found, trying to fetch a fresh web identity token.");
    return idpWorkflow->FetchToken();
  }
  // With the clock at 12:00:00, an entry expiring at 12:03:00 is returned as it is, while one
  // expiring at 12:02:59 goes on to be renewed.
  if (entry->expiration >= ombrel::auth::Now() + JWT_MARGIN) {
    OMBREL_LOG_DEBUG("web identity token found.");
    return entry;
  }
  if (!entry->refreshToken.empty()) {
    OMBREL_LOG_DEBUG("The web identity token is either expired or about to expire, refreshing it.");
    // A failed refresh, whatever its cause, costs the user a new sign-in rather than the
    // connection. An exception from that sign-in is not caught here and reaches the caller.
    try {
      return idpWorkflow->RefreshToken(entry->refreshToken);
    } catch (const std::exception& e) {
      OMBREL_LOG_WARN(
          std::string("Failed to refresh the web identity token. Trying to fetch the token with browser flow:") +
          e.what());
      return idpWorkflow->FetchToken();
    }
  }
  OMBREL_LOG_INFO(
      "refresh token not found. Scope parameter is missing the scope for refresh token or the Identity Provider "
      "settings do not grant refresh token grant.");
  return idpWorkflow->FetchToken();
}
