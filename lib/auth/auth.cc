#include "auth/auth.h"

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/GeneralHTTPCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/auth/ProfileCredentialsProvider.h>
#include <nvx/core/auth/SSOCredentialsProvider.h>

#include <stdexcept>
#include <string>

#include "auth/browser_azure_credentials_provider.h"
#include "auth/browser_saml_credentials_provider.h"
#include "auth/browser_sso_oidc_credentials_provider.h"
#include "auth/external_credentials_provider.h"
#include "auth/form_saml_providers.h"
#include "auth/jwt_credentials_provider.h"
#include "auth/jwt_tip_credentials_provider.h"
#include "auth/okta_credentials_provider.h"
#include "auth/profile_credentials_provider.h"
#include "auth/saml_credentials_provider.h"
#include "auth/vintrel/vintrel_credentials_provider.h"
#include "logger.h"
#include "sql_exception.h"

namespace {

struct MatchedLine {
  const char* tag;
  const char* suffix;
};

// The INFO line naming the provider a type selects, indexed by type value.
constexpr MatchedLine MATCHED_LINES[] = {
    {"[IAM] Matched user input ", " to IAM credentials authentication provider"},
    {"[IAM_DEFAULT] Matched user input ", " to default NVX credentials chain authentication provider"},
    {"[IAM_PROFILE] Matched user input ", " to NVX profile-based authentication provider"},
    {"[ADFS] Matched user input ", " to Active Directory Federation Services authentication provider"},
    {"[AZURE] Matched user input ", " to Azure Active Directory SAML authentication provider"},
    {"[JWT] Matched user input ", " to basic JWT authentication provider"},
    {"[JWT_TIP] Matched user input ", " to JWT Trusted Identity Propagation authentication provider"},
    {"[BROWSER_OIDC_TIP] Matched user input ", " to Browser OIDC Trusted Identity Propagation authentication provider"},
    {"[OKTA] Matched user input ", " to OKTA SAML authentication provider"},
    {"[PING] Matched user input ", " to PingFederate SAML authentication provider"},
    {"[INSTANCE] Matched user input ", " to CX9 instance profile authentication provider"},
    {"[BROWSER_AZURE] Matched user input ", " to browser-based Azure AD authentication provider"},
    {"[BROWSER_SAML] Matched user input ", " to browser-based SAML authentication provider"},
    {"[BROWSER_SSO_OIDC] Matched user input ", " to browser-based SSO OIDC authentication provider"},
    {"[EXTERNAL] Matched user input ", " to external credentials authentication provider"},
    {"[VINTREL_IAM] Matched user input ", " to Vintrel IAM authentication provider"},
    {"[VINTREL_BROWSER_HVN] Matched user input ", " to Vintrel Browser HVN authentication provider"},
};

void LogMatched(AuthenticationType type, const std::string& raw) {
  const MatchedLine& line = MATCHED_LINES[static_cast<int>(type)];
  const std::string shown = type == AuthenticationType::VINTREL_BROWSER_HVN ? "\"" + raw + "\"" : raw;
  OMBREL_LOG_INFO(line.tag + shown + line.suffix);
}

bool IsSamlType(AuthenticationType type) {
  switch (type) {
    case AuthenticationType::ADFS:
    case AuthenticationType::AZURE_AD:
    case AuthenticationType::OKTA:
    case AuthenticationType::PING:
    case AuthenticationType::BROWSER_AZURE_AD:
    case AuthenticationType::BROWSER_SAML:
      return true;
    default:
      return false;
  }
}

// A type whose provider this build does not have yet.
[[noreturn]] void ThrowUnavailable(AuthenticationType type) {
  const std::string name = AuthenticationTypeToString(type);
  OMBREL_LOG_ERROR("[AUTH] Authentication provider not available in this build: " + name);
  throw std::runtime_error("Authentication provider not available in this build: " + name);
}

}  // namespace

std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> BuildCredentialProvider(const ConnectionSettings& settings) {
  const std::string raw = settings.GetParameter("AuthenticationType");
  const AuthenticationType type = StringToAuthenticationType(raw);
  OMBREL_LOG_INFO(
      "[AUTH] Trying to find appropriate non-SAML authentication provider from user input. Found user input to be: " +
      raw);
  if (IsSamlType(type)) return CreateSamlCredentialsProvider(settings);

  LogMatched(type, raw);
  switch (type) {
    case AuthenticationType::IAM_CREDENTIALS: {
      const std::string access_key = settings.GetParameter("UID");
      const std::string secret_key = settings.GetParameter("PWD");
      const std::string session_token = settings.GetParameter("SessionToken");
      return std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials(
          access_key, secret_key, session_token, Nvx::Auth::NVXCredentials::NeverExpires()));
    }
    case AuthenticationType::DEFAULT_CREDENTIALS:
      return std::make_shared<DefaultChainCredentialsProvider>();
    case AuthenticationType::INSTANCE_PROFILE:
      return std::make_shared<Nvx::Auth::InstanceProfileCredentialsProvider>(Nvx::Auth::REFRESH_THRESHOLD);
    case AuthenticationType::EXTERNAL_CREDENTIALS:
      return std::make_shared<ExternalCredentialsProvider>(settings);
    case AuthenticationType::JWT:
      return std::make_shared<JwtBasicCredentialsProvider>(settings);
    case AuthenticationType::JWT_TIP:
      return std::make_shared<JwtTipCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_OIDC_TIP:
      return std::make_shared<BrowserOidcTipCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_SSO_OIDC:
      return std::make_shared<BrowserSSOOIDCCredentialsProvider>(settings);
    case AuthenticationType::IAM_PROFILE:
      return std::make_shared<ProfileCredentialsProvider>(settings);
    case AuthenticationType::VINTREL_IAM:
      return std::make_shared<VintrelIamCredentialsProvider>(settings);
    case AuthenticationType::VINTREL_BROWSER_HVN:
      return std::make_shared<VintrelBrowserHvnCredentialsProvider>(settings);
    default:
      ThrowUnavailable(type);
  }
}

std::shared_ptr<SamlCredentialsProvider> CreateSamlCredentialsProvider(const ConnectionSettings& settings) {
  const std::string raw = settings.GetParameter("AuthenticationType");
  const AuthenticationType type = StringToAuthenticationType(raw);
  OMBREL_LOG_INFO(
      "[AUTH] Trying to find appropriate SAML authentication provider from user input. Found user input to be: " + raw);
  if (!IsSamlType(type)) {
    const std::string name = AuthenticationTypeToString(type);
    OMBREL_LOG_ERROR("[AUTH] Authentication credential provider does not exist: " + name);
    throw std::runtime_error("Authentication credential provider does not exist:" + name);
  }
  LogMatched(type, raw);
  switch (type) {
    case AuthenticationType::ADFS:
      return std::make_shared<AdfsCredentialsProvider>(settings);
    case AuthenticationType::AZURE_AD:
      return std::make_shared<AzureCredentialsProvider>(settings);
    case AuthenticationType::OKTA:
      return std::make_shared<OktaCredentialsProvider>(settings);
    case AuthenticationType::PING:
      return std::make_shared<PingCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_SAML:
      return std::make_shared<BrowserSamlCredentialsProvider>(settings);
    case AuthenticationType::BROWSER_AZURE_AD:
      return std::make_shared<BrowserAzureAdCredentialsProvider>(settings);
    default:
      ThrowUnavailable(type);
  }
}

namespace {

// What a user would look at to supply credentials for one source of the chain.
std::string SourceName(const Nvx::Auth::NVXCredentialsProvider& provider) {
  using namespace Nvx::Auth;
  if (dynamic_cast<const EnvironmentNVXCredentialsProvider*>(&provider) != nullptr) {
    return "the environment (NVX_ACCESS_KEY_ID, NVX_SECRET_ACCESS_KEY)";
  }
  if (dynamic_cast<const Nvx::Auth::ProfileCredentialsProvider*>(&provider) != nullptr ||
      dynamic_cast<const ProfileConfigFileNVXCredentialsProvider*>(&provider) != nullptr) {
    return "the shared credentials and config files (profile '" + GetConfigProfileName() + "')";
  }
  if (dynamic_cast<const TkvAssumeRoleWebIdentityCredentialsProvider*>(&provider) != nullptr) {
    return "a web identity token (NVX_WEB_IDENTITY_TOKEN_FILE, NVX_ROLE_URX)";
  }
  if (dynamic_cast<const LoginCredentialsProvider*>(&provider) != nullptr) return "the profile's console login";
  if (dynamic_cast<const SSOCredentialsProvider*>(&provider) != nullptr) return "the profile's single sign-on";
  if (dynamic_cast<const GeneralHTTPCredentialsProvider*>(&provider) != nullptr) {
    return "the container credentials endpoint";
  }
  if (dynamic_cast<const InstanceProfileCredentialsProvider*>(&provider) != nullptr) {
    return "the instance metadata service";
  }
  return "another source";
}

}  // namespace

Nvx::Auth::NVXCredentials DefaultChainCredentialsProvider::GetNVXCredentials() {
  Nvx::Auth::NVXCredentials credentials = DefaultNVXCredentialsProviderChain::GetNVXCredentials();
  if (credentials.IsComplete()) return credentials;
  const std::string message = NoCredentialsMessage();
  OMBREL_LOG_ERROR("[IAM_DEFAULT] " + message);
  throw SqlException(message, "28000", SQL_ERROR, 0);
}

std::string DefaultChainCredentialsProvider::NoCredentialsMessage() const {
  std::string text = "No credentials found: tried ";
  const auto& providers = GetProviders();
  for (std::size_t i = 0; i < providers.size(); ++i) {
    if (i > 0) text += i + 1 == providers.size() ? " and " : ", ";
    text += SourceName(*providers[i]);
  }
  return text + ".";
}
