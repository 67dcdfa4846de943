#include "auth/nvxsso/nvx_sso_auth_code_workflow.h"

#include <nvx/core/utils/StringUtils.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "auth/authentication_utils.h"
#include "auth/oidc_util.h"
#include "client_utils.h"
#include "utils.h"

const std::string NvxSsoAuthCodeWorkflow::CALLBACK_SERVER_DEFAULT_LISTEN_PORT = "7890";
const std::string NvxSsoAuthCodeWorkflow::BROWSER_SSO_HTTP_URI = "/oauth/callback";
const std::string& NvxSsoAuthCodeWorkflow::DEFAULT_SCOPE() {
  static const std::string kValue = "sso:account:access";
  return kValue;
}
const std::string NvxSsoAuthCodeWorkflow::DEFAULT_CALLBACK_TIMEOUT = "120";
const std::string& NvxSsoAuthCodeWorkflow::CLIENT_NAME() {
  static const std::string kValue = "NorvexOmbrelODBCDriver";
  return kValue;
}
const std::string NvxSsoAuthCodeWorkflow::CLIENT_TYPE = "public";
const std::string& NvxSsoAuthCodeWorkflow::GRANT_TYPE_AUTH_CODE() {
  static const std::string kValue = "authorization_code";
  return kValue;
}
const std::string NvxSsoAuthCodeWorkflow::GRANT_TYPE_REFRESH_TOKEN = "refresh_token";
const std::string NvxSsoAuthCodeWorkflow::RESPONSE_TYPE = "code";
const std::string NvxSsoAuthCodeWorkflow::CODE_CHALLENGE_METHOD = "S256";

std::unique_ptr<WEBServer> DefaultWebServerFactory(const std::string& state, const std::string& listenPort,
                                                   const std::string& timeout) {
  return std::make_unique<WEBServer>(state, listenPort, timeout);
}

void DefaultBrowserLauncher(const std::string& url) { LaunchBrowser(url); }

void InitializeEndpointOverride(Nvx::Client::ClientConfiguration& configuration, const ConnectionSettings& settings,
                                const std::string& key) {
  if (!settings.IsParamMissing(key)) configuration.endpointOverride = settings.GetParameter(key);
}

namespace {

std::chrono::system_clock::time_point ExpiryIn(std::int32_t seconds) {
  return ombrel::auth::Now() + std::chrono::seconds(seconds);
}

}  // namespace

NvxSsoAuthCodeWorkflow::NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings,
                                               const std::vector<std::string>& hashParameters)
    : NvxSsoAuthCodeWorkflow(settings, hashParameters, std::vector<std::string>{}) {}

NvxSsoAuthCodeWorkflow::NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings,
                                               const std::vector<std::string>& hashParameters,
                                               const std::vector<std::string>& providerScopes)
    : settings(settings),
      hashParameters(hashParameters),
      webServerFactory(DefaultWebServerFactory),
      browserLauncher(DefaultBrowserLauncher),
      providerScopes(providerScopes) {
  std::string line = "[SSO_AUTH_CODE] Initializing SSO OIDC Authorization Code workflow";
  if (!providerScopes.empty()) {
    line += " with " + std::to_string(providerScopes.size()) + " provider-requested scope(s)";
  }
  OMBREL_LOG_INFO(line);
  ValidateAndSanitizeParameters();
}

NvxSsoAuthCodeWorkflow::NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings,
                                               const std::vector<std::string>& hashParameters,
                                               std::shared_ptr<Nvx::SSOOIDC::SSOOIDCClient> ssoOidcClient,
                                               std::shared_ptr<Nvx::SSO::SSOClient> ssoClient,
                                               WebServerFactory webServerFactory,
                                               BrowserLauncherFunction browserLauncher)
    : settings(settings),
      hashParameters(hashParameters),
      ssoOidcClient(std::move(ssoOidcClient)),
      ssoClient(std::move(ssoClient)),
      webServerFactory(std::move(webServerFactory)),
      browserLauncher(std::move(browserLauncher)) {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Initializing SSO OIDC Authorization Code workflow (test mode)");
  ValidateAndSanitizeParameters();
}

void NvxSsoAuthCodeWorkflow::ValidateAndSanitizeParameters() {
  accountId = settings.GetParameter("sso_oidc_account_id");
  ssoOidcRegion = settings.GetParameter("sso_oidc_region");
  roleName = settings.GetParameter("sso_oidc_role_name");

  scopes.clear();
  if (providerScopes.empty()) {
    scopes.push_back(DEFAULT_SCOPE());
    if (!settings.IsParamMissing("sso_oidc_scopes")) {
      for (const auto& part : Nvx::Utils::StringUtils::Split(settings.GetParameter("sso_oidc_scopes"), ',')) {
        const std::string scope = Nvx::Utils::StringUtils::Trim(part.c_str());
        if (scope.empty() || scope == DEFAULT_SCOPE()) continue;
        OMBREL_LOG_TRACE("[BrowserSsoOidcValidatedParams] Added scope: " + scope);
        scopes.push_back(scope);
      }
    }
  } else {
    for (const auto& scope : providerScopes) {
      if (scope.empty()) continue;
      OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Using provider-requested scope: " + scope);
      scopes.push_back(scope);
    }
  }

  const std::string start = settings.GetParameter("sso_oidc_start_url");
  if (!IsValidHttpsURL(start)) throw std::invalid_argument("Invalid Start URL: " + start);
  startUrl = start;

  callbackTimeout =
      settings.IsParamMissing("IdpResponseTimeout") ? DEFAULT_CALLBACK_TIMEOUT : settings.GetParameter("IdpResponseTimeout");

  if (settings.IsParamMissing("SSOOIDCEndpointOverride")) {
    Nvx::SSOOIDC::Endpoint::SSOOIDCEndpointProvider provider;
    Nvx::Client::ClientConfiguration configuration;
    configuration.region = ssoOidcRegion;
    provider.InitBuiltInParameters(configuration);
    const auto outcome = provider.ResolveEndpoint({});
    if (!outcome.IsSuccess()) {
      throw std::runtime_error("Failed to resolve SSO OIDC endpoint for region: " + ssoOidcRegion);
    }
    authorizationEndpoint = outcome.GetResult().GetURL() + "/authorize";
  } else {
    const std::string value = settings.GetParameter("SSOOIDCEndpointOverride");
    if (!IsValidHttpsURL(value)) throw std::invalid_argument("Invalid SSO OIDC endpoint: " + value);
    ssoOidcEndpointOverride = value;
    authorizationEndpoint = value + "/authorize";
  }

  if (!settings.IsParamMissing("SSOEndpointOverride")) {
    const std::string value = settings.GetParameter("SSOEndpointOverride");
    if (!IsValidHttpsURL(value)) throw std::invalid_argument("Invalid SSO endpoint: " + value);
    ssoEndpointOverride = value;
  }

  listenPort = settings.IsParamMissing("listen_port") ? CALLBACK_SERVER_DEFAULT_LISTEN_PORT
                                                      : settings.GetParameter("listen_port");
  redirectUri = "http://127.0.0.1:" + listenPort + BROWSER_SSO_HTTP_URI;
}

Nvx::Client::ClientConfiguration NvxSsoAuthCodeWorkflow::MakeConfiguration(const std::string& overrideKey) const {
  Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
  configuration.region = ssoOidcRegion;
  InitializeClientCertificate(configuration, settings);
  InitializeProxyOptionsForClients(configuration, settings);
  InitializeEndpointOverride(configuration, settings, overrideKey);
  LimitWholeRequestsToRequestTimeout(configuration);
  return configuration;
}

std::shared_ptr<Nvx::SSOOIDC::SSOOIDCClient> NvxSsoAuthCodeWorkflow::CreateSSOOIDCClient() {
  if (!ssoOidcClient) {
    ssoOidcClient = std::make_shared<Nvx::SSOOIDC::SSOOIDCClient>(MakeConfiguration("SSOOIDCEndpointOverride"));
  }
  return ssoOidcClient;
}

std::shared_ptr<Nvx::SSO::SSOClient> NvxSsoAuthCodeWorkflow::CreateSSOClient() {
  if (!ssoClient) ssoClient = std::make_shared<Nvx::SSO::SSOClient>(MakeConfiguration("SSOEndpointOverride"));
  return ssoClient;
}

std::pair<std::string, std::string> NvxSsoAuthCodeWorkflow::RegisterClient() {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Registering OAuth client with SSO OIDC");
  Nvx::SSOOIDC::Model::RegisterClientRequest request;
  request.SetClientName(CLIENT_NAME());
  request.SetClientType(CLIENT_TYPE);
  request.SetScopes(scopes);
  request.SetRedirectUris({redirectUri});
  request.SetGrantTypes({GRANT_TYPE_AUTH_CODE(), GRANT_TYPE_REFRESH_TOKEN});
  request.SetIssuerUrl(startUrl);
  const auto outcome = CreateSSOOIDCClient()->RegisterClient(request);
  ThrowOnFailureResponse(outcome, "Failed to register OAuth client: ");
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Client registered successfully");
  return {outcome.GetResult().GetClientId(), outcome.GetResult().GetClientSecret()};
}

std::string NvxSsoAuthCodeWorkflow::BuildAuthorizationUrl(const std::string& clientId,
                                                          const std::string& codeChallenge,
                                                          const std::string& state) const {
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Building authorization URL with PKCE parameters");
  std::string scopeText;
  for (const auto& scope : scopes) scopeText += (scopeText.empty() ? "" : " ") + scope;
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Built scopes string: " + scopeText);
  const std::map<std::string, std::string> parameters = {
      {"response_type", RESPONSE_TYPE},   {"client_id", clientId},
      {"redirect_uri", redirectUri},      {"state", state},
      {"code_challenge", codeChallenge},  {"code_challenge_method", CODE_CHALLENGE_METHOD},
      {"scope", scopeText}};
  std::string url = authorizationEndpoint + "?";
  bool first = true;
  for (const auto& [key, value] : parameters) {
    if (!first) url += "&";
    first = false;
    url += key + "=" + Nvx::Utils::StringUtils::URLEncode(value.c_str());
  }
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Built encoded URL with " + std::to_string(parameters.size()) + " parameters");
  return url;
}

void NvxSsoAuthCodeWorkflow::LaunchBrowserInternal(const std::string& url) {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Launching browser for user authentication");
  browserLauncher(url);
}

std::string NvxSsoAuthCodeWorkflow::WaitForCallback(const std::string& state) {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Starting local callback server on port " + listenPort);
  std::unique_ptr<WEBServer> server = webServerFactory(state, listenPort, callbackTimeout);
  server->LaunchServer();
  WaitForServer(*server);
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Callback server ready, waiting for authorization response");
  server->Join();
  if (server->IsTimeout()) {
    OMBREL_LOG_ERROR("[SSO_AUTH_CODE] Authorization timeout after " + callbackTimeout + "s");
    throw std::runtime_error("Authorization timeout after " + callbackTimeout + "s");
  }
  const std::string code = server->GetCode();
  if (code.empty()) {
    OMBREL_LOG_ERROR("[SSO_AUTH_CODE] No authorization code received from callback");
    throw std::runtime_error("No authorization code received from SSO OIDC");
  }
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Authorization code received successfully");
  return code;
}

std::shared_ptr<TokenCacheEntry> NvxSsoAuthCodeWorkflow::FetchToken() {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Starting Authorization Code with PKCE flow");
  try {
    const auto [clientId, clientSecret] = RegisterClient();
    const std::string verifier = OidcUtil::GenerateCodeVerifier();
    const std::string challenge = OidcUtil::GenerateCodeChallenge(verifier);
    const std::string state = GenerateState();
    OMBREL_LOG_TRACE("[SSO_AUTH_CODE] PKCE parameters generated successfully");
    LaunchBrowserInternal(BuildAuthorizationUrl(clientId, challenge, state));
    const std::string code = WaitForCallback(state);
    return ExchangeCodeForToken(clientId, clientSecret, code, verifier);
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("[SSO_AUTH_CODE] Authorization Code flow failed: ") + e.what());
    throw;
  }
}

std::shared_ptr<TokenCacheEntry> NvxSsoAuthCodeWorkflow::ExchangeCodeForToken(const std::string& clientId,
                                                                              const std::string& clientSecret,
                                                                              const std::string& code,
                                                                              const std::string& codeVerifier) {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Exchanging authorization code for access token using NVX SDK");
  Nvx::SSOOIDC::Model::CreateTokenRequest request;
  request.SetClientId(clientId);
  request.SetClientSecret(clientSecret);
  request.SetGrantType(GRANT_TYPE_AUTH_CODE());
  request.SetCode(code);
  request.SetScope(scopes);
  request.SetRedirectUri(redirectUri);
  request.SetCodeVerifier(codeVerifier);
  const auto outcome = CreateSSOOIDCClient()->CreateToken(request);
  ThrowOnFailureResponse(outcome, "Failed to exchange authorization code for token: ");
  const auto& result = outcome.GetResult();
  const auto expiry = ExpiryIn(result.GetExpiresIn());
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Successfully obtained access token from SSO OIDC");
  return std::make_shared<TokenCacheEntry>(result.GetAccessToken(), result.GetRefreshToken(), expiry, clientId,
                                           clientSecret);
}

std::shared_ptr<TokenCacheEntry> NvxSsoAuthCodeWorkflow::RefreshToken(const std::string& refreshToken,
                                                                      const std::string& clientId,
                                                                      const std::string& clientSecret) {
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] Refreshing SSO access token");
  try {
    Nvx::SSOOIDC::Model::CreateTokenRequest request;
    request.SetClientId(clientId);
    request.SetClientSecret(clientSecret);
    request.SetGrantType(GRANT_TYPE_REFRESH_TOKEN);
    request.SetRefreshToken(refreshToken);
    const auto outcome = CreateSSOOIDCClient()->CreateToken(request);
    ThrowOnFailureResponse(outcome, "Failed to refresh access token: ");
    const auto& result = outcome.GetResult();
    return std::make_shared<TokenCacheEntry>(result.GetAccessToken(), result.GetRefreshToken(),
                                             ExpiryIn(result.GetExpiresIn()), clientId, clientSecret);
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("[SSO_AUTH_CODE] Token refresh failed: ") + e.what());
    throw;
  }
}

Nvx::Auth::NVXCredentials NvxSsoAuthCodeWorkflow::ObtainCredentials(const std::string& accessToken) {
  OMBREL_LOG_TRACE("[SSO_AUTH_CODE] Exchanging SSO access token for NVX credentials");
  Nvx::SSO::Model::GetRoleCredentialsRequest request;
  request.SetRoleName(roleName);
  request.SetAccountId(accountId);
  request.SetAccessToken(accessToken);
  const auto outcome = CreateSSOClient()->GetRoleCredentials(request);
  ThrowOnFailureResponse(outcome, "Failed to get NVX temporary credentials: ");
  OMBREL_LOG_INFO("[SSO_AUTH_CODE] NVX credentials retrieved successfully from SSO");
  const auto& c = outcome.GetResult().GetRoleCredentials();
  return Nvx::Auth::NVXCredentials(c.accessKeyId, c.secretAccessKey, c.sessionToken,
                                   Nvx::Utils::DateTime(static_cast<std::int64_t>(c.expiration)));
}
