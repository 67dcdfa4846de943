#pragma once
// The class-level constants of the providers and sign-in workflows: the
// settings whose values key a token cache file, the cache file suffixes and
// the OAuth constants. Each provider or workflow class derives from its
// constants record so that they read as its own (OktaCredentialsProvider::
// CACHE_SUFFIX); they are built once and never change.

#include <string>
#include <vector>

struct OktaProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{
      "DSN", "UID", "PWD", "preferred_role", "duration", "idp_host", "idp_port", "app_id", "app_name"};
  static inline const std::string CACHE_SUFFIX = "_odbc_okta";
};

struct BrowserAzureAdProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{"DSN", "idp_tenant", "client_id", "preferred_role",
                                                               "duration"};
  static inline const std::string CACHE_SUFFIX = "_odbc_azure";
  static inline const std::string CODE_CHALLENGE_METHOD = "S256";
};

struct BrowserSSOOIDCProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{
      "DSN", "sso_oidc_start_url", "sso_oidc_account_id", "sso_oidc_region", "sso_oidc_role_name", "sso_oidc_scopes"};
  static inline const std::string CACHE_FILE_SUFFIX = "_odbc_browser_sso_oidc";
};

struct JwtTipProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{
      "AccessRoleUrx", "ApplicationRoleUrx", "CustomerHvnApplicationUrx", "web_identity_token",
      "DSN",           "role_session_name",  "duration",                  "WorkgroupUrx"};
  static inline const std::string CACHE_FILE_SUFFIX = "_odbc_jwt_tip";
};

struct BrowserOidcTipProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{"AccessRoleUrx",
                                                               "ApplicationRoleUrx",
                                                               "client_id",
                                                               "client_secret",
                                                               "CustomerHvnApplicationUrx",
                                                               "IdpWellKnownConfigurationUrl",
                                                               "DSN",
                                                               "role_session_name",
                                                               "duration",
                                                               "WorkgroupUrx"};
  static inline const std::string CACHE_FILE_SUFFIX = "_odbc_browser_oidc_tip";
  static inline const std::string EXP_FIELD = "exp";
};

struct OidcConfigurationServiceConstants {
  // Defined for symmetry; the discovery cache is keyed on the configuration URL alone.
  static inline const std::vector<std::string> HASH_PARAMETERS = BrowserOidcTipProviderConstants::HASH_PARAMETERS;
};

struct VintrelIamProviderConstants {
  static inline const std::vector<std::string> CREDENTIALS_HASH_PARAMETERS{
      "DSN", "VintrelDomainId", "VintrelDomainRegion", "VintrelProjectId", "Workgroup", "NvxRegion", "NvxProfile",
      "VintrelEndpointOverride"};
  static inline const std::string CREDENTIALS_CACHE_FILE_SUFFIX = "_odbc_vintrel_iam_credentials";
};

struct VintrelBrowserHvnProviderConstants {
  static inline const std::vector<std::string> HASH_PARAMETERS{"DSN", "sso_oidc_start_url", "sso_oidc_region",
                                                               "VintrelDomainId", "VintrelProjectId"};
  static inline const std::string CACHE_FILE_SUFFIX = "_odbc_vintrel_browser_hvn";
  static inline const std::vector<std::string> CREDENTIALS_HASH_PARAMETERS{
      "DSN",       "sso_oidc_start_url", "sso_oidc_region", "VintrelDomainId",        "VintrelDomainRegion",
      "VintrelProjectId", "Workgroup",   "NvxRegion",       "VintrelEndpointOverride"};
  static inline const std::string CREDENTIALS_CACHE_FILE_SUFFIX = "_odbc_vintrel_hvn_credentials";
};

struct NvxSsoAuthCodeWorkflowConstants {
  static inline const std::string CALLBACK_SERVER_DEFAULT_LISTEN_PORT = "7890";
  static inline const std::string BROWSER_SSO_HTTP_URI = "/oauth/callback";
  static inline const std::string DEFAULT_SCOPE = "sso:account:access";
  static inline const std::string DEFAULT_CALLBACK_TIMEOUT = "120";
  static inline const std::string CLIENT_NAME = "NorvexOmbrelODBCDriver";
  static inline const std::string CLIENT_TYPE = "public";
  static inline const std::string GRANT_TYPE_AUTH_CODE = "authorization_code";
  static inline const std::string GRANT_TYPE_REFRESH_TOKEN = "refresh_token";
  static inline const std::string RESPONSE_TYPE = "code";
  static inline const std::string CODE_CHALLENGE_METHOD = "S256";
};

struct OidcIdpAuthCodeWorkflowConstants {
  static inline const std::string RESPONSE_TYPE_METHOD = "code";
  static inline const std::string CODE_CHALLENGE_METHOD = "S256";
  static inline const std::string CALLBACK_SERVER_DEFAULT_TIMEOUT = "120";
  static inline const std::string CALLBACK_SERVER_DEFAULT_LISTEN_PORT = "7890";
  static inline const std::string DEFAULT_SCOPES = "openid email offline_access";
};

struct OidcHvnWorkflowConstants {
  static inline const std::string GRANT_TYPE = "urn:ietf:params:oauth:grant-type:jwt-bearer";
  static inline const std::string REFRESH_TOKEN_REQUESTED_TYPE = "urn:ietf:params:oauth:token-type:refresh_token";
  static inline const std::string REFRESH_TOKEN_GRANT_TYPE = "refresh_token";
  static inline const std::string PROVIDER_URX = "urx:nvx:iam::nvx:contextProvider/Havenhall";
  static inline const std::string CUSTOMER_APPLICATION_URX_TAG = "OmbrelDriverOidcAppUrx";
  static inline const std::string ACCESS_ROLE_URX_TAG = "OmbrelDriverOidcAppAccessRoleUrx";
  static inline const std::string TKV_IDENTITY_CONTEXT = "tkv:identity_context";
};

// The pattern of the Base64 SAML response in an identity provider's HTML form.
inline const std::string SAML_PATTERN = R"(SAMLResponse.+?value="([^"]+)")";
