#include "auth/parameter_validation.h"

#include <sql.h>

#include <array>

#include "driver_settings.h"
#include "logger.h"
#include "setting_validation.h"
#include "sql_exception.h"
#include "utils.h"

const std::string& ERROR_HEADER() {
  static const std::string kValue = "Required connection parameter is missing: ";
  return kValue;
}

namespace {

constexpr const char* VALIDATION_ERROR_CODE = "HY000";

using Keys = std::span<const std::string_view>;

constexpr std::array<std::string_view, 1> REQUIRED_PARAMETERS = {"NvxRegion"};
constexpr std::array<std::string_view, 2> IAM_REQUIRED_PARAMETERS = {"UID", "PWD"};
constexpr std::array<std::string_view, 5> AZURE_REQUIRED_PARAMETERS = {"UID", "PWD", "idp_tenant", "client_id",
                                                                       "client_secret"};
constexpr std::array<std::string_view, 1> BROWSER_SAML_REQUIRED_PARAMETERS = {"login_url"};
constexpr std::array<std::string_view, 2> BROWSER_AZURE_REQUIRED_PARAMETERS = {"idp_tenant", "client_id"};
constexpr std::array<std::string_view, 6> OKTA_REQUIRED_PARAMETERS = {"UID",      "PWD",    "idp_host",
                                                                      "idp_port", "app_id", "app_name"};
constexpr std::array<std::string_view, 2> ADFS_REQUIRED_PARAMETERS = {"idp_host", "idp_port"};
constexpr std::array<std::string_view, 4> BROWSE_SSO_OIDC_REQUIRED_PARAMETERS = {
    "sso_oidc_region", "sso_oidc_start_url", "sso_oidc_account_id", "sso_oidc_role_name"};
constexpr std::array<std::string_view, 2> JWT_REQUIRED_PARAMETERS = {"preferred_role", "role_session_name"};
constexpr std::array<std::string_view, 4> JWT_TIP_REQUIRED_PARAMETERS = {"web_identity_token", "ApplicationRoleUrx",
                                                                         "WorkgroupUrx", "role_session_name"};
constexpr std::array<std::string_view, 5> BROWSER_OIDC_TIP_REQUIRED_PARAMETERS = {
    "client_id", "IdpWellKnownConfigurationUrl", "ApplicationRoleUrx", "WorkgroupUrx", "role_session_name"};
constexpr std::array<std::string_view, 5> PING_REQUIRED_PARAMETERS = {"idp_host", "idp_port", "partner_spid", "UID",
                                                                      "PWD"};
constexpr std::array<std::string_view, 1> EXTERNAL_REQUIRED_PARAMETERS = {"ExecutablePath"};
constexpr std::array<std::string_view, 3> VINTREL_IAM_REQUIRED_PARAMETERS = {"VintrelDomainId", "VintrelDomainRegion",
                                                                             "VintrelProjectId"};
constexpr std::array<std::string_view, 5> VINTREL_BROWSER_HVN_REQUIRED_PARAMETERS = {
    "sso_oidc_start_url", "sso_oidc_region", "VintrelDomainId", "VintrelDomainRegion", "VintrelProjectId"};

// Browse-result keys of the types whose order differs from their check table.
constexpr std::array<std::string_view, 2> IAM_BROWSE_PARAMETERS = {"PWD", "UID"};

constexpr std::array<std::string_view, 27> OPTIONAL_PARAMETERS = {
    "AccessRoleUrx",
    "AuthenticationType",
    "NvxProfile",
    "Catalog",
    "CustomerHvnApplicationUrx",
    "duration",
    "IdpResponseTimeout",
    "TarnkeepEnabled",
    "listen_port",
    "NonProxyHost",
    "ProxyPWD",
    "ProxyUID",
    "QueryExternalCatalogs",
    "ResultFetcher",
    "role_session_name",
    "RowsToFetchPerBlock",
    "ZibOutputEncKMSKey",
    "ZibOutputEncOption",
    "ZibOutputLocation",
    "ZibResultBlockSize",
    "Schema",
    "Scope",
    "SessionToken",
    "UseProxy",
    "UseProxyForIdP",
    "UseSingleCatalogAndSchema",
    "Workgroup",
};

constexpr std::array<std::string_view, 10> ENDPOINT_OVERRIDE_PARAMETERS = {
    "EndpointOverride",         "StreamingEndpointOverride", "TkvEndpointOverride", "TarnkeepEndpointOverride",
    "DrevoEndpointOverride",    "ZibEndpointOverride",       "SSOEndpointOverride", "SSOOIDCEndpointOverride",
    "SSOAdminEndpointOverride", "VintrelEndpointOverride",
};

void InsertParameterIntoOutString(Keys keys, std::string& out, bool optional) {
  for (std::string_view key : keys) {
    if (optional) out += '*';
    out.append(key).append(":").append(key).append("=?;");
  }
}

bool IsPortSuffix(std::string_view rest) noexcept {
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != ':') return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The https form of an endpoint override, or none when it is not an https endpoint.
std::optional<std::string> NormalizeHttpsEndpoint(const std::string& v) {
  bool has_scheme = false;
  std::size_t p = std::string::npos;
  if (v.size() >= 3) {
    p = v.find("://");
    has_scheme = p != std::string::npos && v.find_first_of("/?#") >= p;
  }
  const bool valid = has_scheme ? (v.find(':') == p && IsValidHttpsURL(v)) : IsValidHttpsURL("https://" + v);
  if (!valid) return std::nullopt;
  const std::size_t a = has_scheme ? p + 3 : 0;
  std::size_t end = v.find_first_of("/?#", a);
  if (end == std::string::npos) end = v.size();
  std::string_view host = std::string_view(v).substr(a, end - a);
  if (host.empty()) return std::nullopt;
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) {
    host = host.substr(at + 1);
    if (host.empty()) return std::nullopt;
  }
  std::string_view rest;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    rest = host.substr(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    if (colon == 0) return std::nullopt;
    if (colon != std::string_view::npos) rest = host.substr(colon);
  }
  if (!IsPortSuffix(rest)) return std::nullopt;
  return has_scheme ? "https" + v.substr(p) : "https://" + v;
}

[[noreturn]] void ThrowGeneralError(const std::string& message) {
  OMBREL_THROW(message, VALIDATION_ERROR_CODE, SQL_ERROR, 0);
}

LogLevel ParseConfiguredLogLevel(const std::string& text) {
  std::optional<LogLevel> level = ParseLogLevel(text);
  if (!level) {
    ThrowGeneralError("Invalid LogLevel value '" + text + "'. Expected a supported name or a number from 0 to 6.");
  }
  return *level;
}

}  // namespace

RequiredParameterCheck IsParameterMissing(const ConnectionSettings& settings, Keys keys) {
  for (std::string_view key : keys) {
    if (settings.IsParamMissing(key)) {
      OMBREL_LOG_TRACE("Required parameter is missing:", key);
      return ERROR_HEADER() + std::string(key);
    }
  }
  return true;
}

#define OMBREL_REQUIRED_CHECK(name, table)                          \
  RequiredParameterCheck name(const ConnectionSettings& settings) { \
    OMBREL_LOG_TRACE(#name);                                        \
    return IsParameterMissing(settings, table);                     \
  }

OMBREL_REQUIRED_CHECK(ValidateBasicRequiredParameters, REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateIAMRequiredParameters, IAM_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateAzureAdRequiredParameters, AZURE_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateBrowserSamlRequiredParameters, BROWSER_SAML_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateBrowserAzureAdRequiredParameters, BROWSER_AZURE_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateOktaRequiredParameters, OKTA_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateAdfsRequiredParameters, ADFS_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateBrowserSSOOIDCRequiredParameters, BROWSE_SSO_OIDC_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateJwtRequiredParameters, JWT_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateJwtTipRequiredParameters, JWT_TIP_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateBrowserOidcTipRequiredParameters, BROWSER_OIDC_TIP_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidatePingRequiredParameters, PING_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateExternalCredentialRequiredParameters, EXTERNAL_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateVintrelIamRequiredParameters, VINTREL_IAM_REQUIRED_PARAMETERS)
OMBREL_REQUIRED_CHECK(ValidateVintrelBrowserHvnRequiredParameters, VINTREL_BROWSER_HVN_REQUIRED_PARAMETERS)

#undef OMBREL_REQUIRED_CHECK

namespace {

// The keys the authentication type needs beyond NvxRegion, for the types
// whose keys are checked before connecting; the other providers check their
// own keys when built.
Keys RequiredKeysOf(AuthenticationType type) {
  switch (type) {
    case AuthenticationType::IAM_CREDENTIALS:
      return IAM_REQUIRED_PARAMETERS;
    case AuthenticationType::ADFS:
      return ADFS_REQUIRED_PARAMETERS;
    case AuthenticationType::AZURE_AD:
      return AZURE_REQUIRED_PARAMETERS;
    case AuthenticationType::JWT:
      return JWT_REQUIRED_PARAMETERS;
    case AuthenticationType::JWT_TIP:
      return JWT_TIP_REQUIRED_PARAMETERS;
    case AuthenticationType::BROWSER_OIDC_TIP:
      return BROWSER_OIDC_TIP_REQUIRED_PARAMETERS;
    case AuthenticationType::OKTA:
      return OKTA_REQUIRED_PARAMETERS;
    case AuthenticationType::PING:
      return PING_REQUIRED_PARAMETERS;
    case AuthenticationType::VINTREL_IAM:
      return VINTREL_IAM_REQUIRED_PARAMETERS;
    case AuthenticationType::VINTREL_BROWSER_HVN:
      return VINTREL_BROWSER_HVN_REQUIRED_PARAMETERS;
    default:
      return {};
  }
}

}  // namespace

std::vector<std::string> MissingRequiredParameters(const ConnectionSettings& settings) {
  const AuthenticationType type = StringToAuthenticationType(settings.GetParameter("AuthenticationType"));
  std::vector<std::string> missing;
  for (Keys keys : {Keys(REQUIRED_PARAMETERS), RequiredKeysOf(type)}) {
    for (std::string_view key : keys) {
      if (settings.IsParamMissing(key)) missing.emplace_back(key);
    }
  }
  return missing;
}

bool IsRequiredParametersMissing(const ConnectionSettings& settings) {
  if (std::holds_alternative<std::string>(ValidateBasicRequiredParameters(settings))) return true;
  const AuthenticationType type = StringToAuthenticationType(settings.GetParameter("AuthenticationType"));
  return std::holds_alternative<std::string>(IsParameterMissing(settings, RequiredKeysOf(type)));
}

std::string BuildStringWithMissingParameters(const ConnectionSettings& settings) {
  std::string out;
  InsertParameterIntoOutString(REQUIRED_PARAMETERS, out, false);
  const AuthenticationType type = StringToAuthenticationType(settings.GetParameter("AuthenticationType"));
  switch (type) {
    case AuthenticationType::IAM_CREDENTIALS:
      InsertParameterIntoOutString(IAM_BROWSE_PARAMETERS, out, false);
      break;
    case AuthenticationType::ADFS:
      InsertParameterIntoOutString(ADFS_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::AZURE_AD:
      InsertParameterIntoOutString(AZURE_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::JWT:
      InsertParameterIntoOutString(JWT_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::BROWSER_OIDC_TIP:
      InsertParameterIntoOutString(BROWSER_OIDC_TIP_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::OKTA:
      InsertParameterIntoOutString(OKTA_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::PING:
      InsertParameterIntoOutString(PING_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::VINTREL_IAM:
      InsertParameterIntoOutString(VINTREL_IAM_REQUIRED_PARAMETERS, out, false);
      break;
    case AuthenticationType::VINTREL_BROWSER_HVN:
      InsertParameterIntoOutString(VINTREL_BROWSER_HVN_REQUIRED_PARAMETERS, out, false);
      break;
    default:
      break;
  }
  InsertParameterIntoOutString(OPTIONAL_PARAMETERS, out, true);
  return out;
}

void ValidateAuthenticationType(const ConnectionSettings& settings) {
  const std::string value = settings.GetParameter("AuthenticationType");
  if (value.empty() || FindAuthenticationType(value)) return;
  std::string names;
  for (const auto& row : AUTHENTICATION_TYPE_NAMES) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  ThrowGeneralError("Unsupported AuthenticationType value '" + value + "'. Supported values: " + names);
}

void ValidateUseSingleCatalogAndSchema(const ConnectionSettings& settings) {
  const std::string value = settings.GetParameter("UseSingleCatalogAndSchema");
  if (value == "0" || value == "1") return;
  ThrowGeneralError("UseSingleCatalogAndSchema must be 0 (disabled) or 1 (enabled).");
}

void ValidateAndNormalizeEndpointOverrides(ConnectionSettings& settings) {
  for (std::string_view key : ENDPOINT_OVERRIDE_PARAMETERS) {
    if (settings.IsParamMissing(key)) continue;
    std::optional<std::string> normal = NormalizeHttpsEndpoint(settings.GetParameter(key));
    if (!normal) ThrowGeneralError(std::string(key) + " must be a valid https endpoint.");
    settings.SetParameter(key, std::move(*normal));
  }
}

std::optional<std::string> ClearInvalidPollMultiplier(ConnectionSettings& settings) {
  constexpr std::string_view kKey = "QueryExecutionPollingIntervalMultiplier";
  if (settings.IsParamMissing(kKey)) return std::nullopt;
  const std::string value = settings.GetParameter(kKey);
  if (ParsePollMultiplier(value)) return std::nullopt;
  settings.SetParameter(kKey, std::string());
  std::string warning = InvalidPollMultiplierMessage(value);
  OMBREL_LOG_WARN(warning);
  return warning;
}

void ValidateLogLevelSettings(const ConnectionSettings& settings, const std::optional<std::string>& log_level,
                              const std::optional<std::string>& log_path) {
  if (log_level) {
    const LogLevel level = ParseConfiguredLogLevel(*log_level);
    if (level != LogLevel::OFF && (!log_path || log_path->empty())) {
      ThrowGeneralError("LogLevel enables logging but LogPath is missing.");
    }
  }
  const AttributeMap values = settings.GetAllParameters();
  auto it = values.find(std::string_view("LogLevel"));
  if (it != values.end()) ParseConfiguredLogLevel(it->second);
}
