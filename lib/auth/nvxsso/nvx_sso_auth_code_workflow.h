#pragma once
// Sign-in at the organisation's single-sign-on portal: a public OAuth client
// registered afresh for every browser sign-in, the authorization-code grant
// with PKCE through the browser and the loopback listener, the code redeemed
// for an access token (and later renewed with its refresh token), and an
// access token exchanged for role credentials of one account and role. Keeps
// no token state and no lock: its owner serialises the calls.

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/sso/SSOClient.h>
#include <nvx/ssooidc/SSOOIDCClient.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auth/http/web_server.h"
#include "connection_settings.h"
#include "logger.h"
#include "memory_token_cache.h"

using WebServerFactory =
    std::function<std::unique_ptr<WEBServer>(const std::string& state, const std::string& listenPort,
                                             const std::string& timeout)>;
using BrowserLauncherFunction = std::function<void(const std::string& url)>;

std::unique_ptr<WEBServer> DefaultWebServerFactory(const std::string& state, const std::string& listenPort,
                                                   const std::string& timeout);
void DefaultBrowserLauncher(const std::string& url);

// When the key is set, its value becomes the configuration's endpoint override.
void InitializeEndpointOverride(Nvx::Client::ClientConfiguration& configuration, const ConnectionSettings& settings,
                                const std::string& key);

// Returns when the outcome succeeded; otherwise logs the error at ERROR and
// throws std::runtime_error: the prefix followed by the service's message.
template <typename Outcome>
void ThrowOnFailureResponse(const Outcome& outcome, const std::string& prefix) {
  if (outcome.IsSuccess()) return;
  const auto& error = outcome.GetError();
  OMBREL_LOG_ERROR("Error:", static_cast<int>(error.GetErrorType()), "Code:",
                   static_cast<int>(error.GetResponseCode()), "Exception:", error.GetExceptionName(), "Message:",
                   error.GetMessage());
  throw std::runtime_error(prefix + error.GetMessage());
}

class NvxSsoAuthCodeWorkflow {
 public:
  static const std::string CALLBACK_SERVER_DEFAULT_LISTEN_PORT;
  static const std::string BROWSER_SSO_HTTP_URI;
  static const std::string& DEFAULT_SCOPE();
  static const std::string DEFAULT_CALLBACK_TIMEOUT;
  static const std::string& CLIENT_NAME();
  static const std::string CLIENT_TYPE;
  static const std::string& GRANT_TYPE_AUTH_CODE();
  static const std::string GRANT_TYPE_REFRESH_TOKEN;
  static const std::string RESPONSE_TYPE;
  static const std::string CODE_CHALLENGE_METHOD;

  // The settings and the parameter list must outlive the workflow. Throws for
  // a start URL or an endpoint override that is not https, and when no
  // endpoint can be resolved for the region.
  NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters);
  NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters,
                         const std::vector<std::string>& providerScopes);
  // Test mode: the given clients (either may be null: made on first use),
  // listener factory and browser launcher.
  NvxSsoAuthCodeWorkflow(const ConnectionSettings& settings, const std::vector<std::string>& hashParameters,
                         std::shared_ptr<Nvx::SSOOIDC::SSOOIDCClient> ssoOidcClient,
                         std::shared_ptr<Nvx::SSO::SSOClient> ssoClient, WebServerFactory webServerFactory,
                         BrowserLauncherFunction browserLauncher);
  virtual ~NvxSsoAuthCodeWorkflow() = default;

  // The whole browser sign-in: a new entry with the access token, its refresh
  // token, expiry and the registered client.
  virtual std::shared_ptr<TokenCacheEntry> FetchToken();
  virtual std::shared_ptr<TokenCacheEntry> RefreshToken(const std::string& refreshToken, const std::string& clientId,
                                                        const std::string& clientSecret);
  virtual Nvx::Auth::NVXCredentials ObtainCredentials(const std::string& accessToken);
  virtual void LaunchBrowserInternal(const std::string& url);
  // The code of the callback carrying `state`.
  virtual std::string WaitForCallback(const std::string& state);

  void ValidateAndSanitizeParameters();
  std::shared_ptr<Nvx::SSOOIDC::SSOOIDCClient> CreateSSOOIDCClient();
  std::shared_ptr<Nvx::SSO::SSOClient> CreateSSOClient();
  std::pair<std::string, std::string> RegisterClient();
  std::string BuildAuthorizationUrl(const std::string& clientId, const std::string& codeChallenge,
                                    const std::string& state) const;
  std::shared_ptr<TokenCacheEntry> ExchangeCodeForToken(const std::string& clientId, const std::string& clientSecret,
                                                        const std::string& code, const std::string& codeVerifier);

  const std::vector<std::string>& GetScopes() const { return scopes; }
  const std::string& GetRedirectUri() const { return redirectUri; }
  const std::string& GetAuthorizationEndpoint() const { return authorizationEndpoint; }

 private:
  Nvx::Client::ClientConfiguration MakeConfiguration(const std::string& overrideKey) const;

  const ConnectionSettings& settings;
  const std::vector<std::string>& hashParameters;
  std::shared_ptr<Nvx::SSOOIDC::SSOOIDCClient> ssoOidcClient;
  std::shared_ptr<Nvx::SSO::SSOClient> ssoClient;
  WebServerFactory webServerFactory;
  BrowserLauncherFunction browserLauncher;
  std::string listenPort;
  std::string redirectUri;
  std::string accountId;
  std::string ssoOidcRegion;
  std::string authorizationEndpoint;
  std::string roleName;
  std::string startUrl;
  std::string callbackTimeout;
  std::string ssoOidcEndpointOverride;
  std::string ssoEndpointOverride;
  std::vector<std::string> scopes;
  std::vector<std::string> providerScopes;
};
