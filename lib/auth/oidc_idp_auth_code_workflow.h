#pragma once
// An OpenID Connect ID token from the customer's identity provider by the
// authorization-code grant with PKCE: the user signs in in the browser, the
// provider sends the browser back to the loopback listener with a code, and
// the code is redeemed at the token endpoint. Also renews a token by its
// refresh token. Keeps no token state; its owner serialises the calls.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/oidc_configuration_service.h"
#include "connection_settings.h"
#include "memory_token_cache.h"

class OidcIdpAuthCodeWorkflow {
 public:
  static const std::string& DEFAULT_SCOPES();
  static const std::string RESPONSE_TYPE_METHOD;
  static const std::string CODE_CHALLENGE_METHOD;
  static const std::string CALLBACK_SERVER_DEFAULT_TIMEOUT;
  static const std::string CALLBACK_SERVER_DEFAULT_LISTEN_PORT;

  // The settings must outlive the workflow. Throws for a configuration URL
  // that is not https.
  OidcIdpAuthCodeWorkflow(const ConnectionSettings& settings, const std::string& wellKnownConfigurationUrl,
                          const std::vector<std::string>& hashParameters);

  // The whole browser sign-in.
  std::shared_ptr<TokenCacheEntry> FetchToken();
  // The refresh-token grant; the new ID token must be valid for the client.
  std::shared_ptr<TokenCacheEntry> RefreshToken(const std::string& refreshToken);

  // (authorization code, code verifier). `listenPort` becomes the port the
  // listener bound ("0" picks a free one), the port the redirect URI named.
  std::pair<std::string, std::string> GetAuthCodeFromIdP(const std::string& clientId, std::string& listenPort);
  // (ID token, refresh token).
  std::pair<std::string, std::string> ExchangeAuthCodeForIdTokenFromIdP(const std::string& clientId,
                                                                        const std::string& clientSecret,
                                                                        const std::string& code,
                                                                        const std::string& codeVerifier,
                                                                        const std::string& listenPort);
  std::pair<std::string, std::string> MakeTokenRequest(const std::map<std::string, std::string>& parameters);

  // key=URL-encoded value pairs joined by "&", in key order.
  static std::string EncodeParameters(const std::map<std::string, std::string>& parameters);
  static std::string RedirectUri(const std::string& listenPort);
  // The endpoint with `query` added to the query it may already hold (joined
  // by "&"). Throws std::runtime_error for an endpoint holding a fragment.
  static std::string AuthorizationUrl(const std::string& endpoint, const std::string& query);

 private:
  const ConnectionSettings& settings;
  const std::vector<std::string> hashParameters;
  std::unique_ptr<OidcConfigurationService> configurationService;
};
