/*
 * Signs a user in through the browser and turns the outcome into a token cache entry. FetchToken
 * has GetAuthCodeFromIdP run a loopback listener and collect a code, then redeems it with its PKCE
 * verifier through ExchangeAuthCodeForIdTokenFromIdP. RefreshToken skips the browser and sends a
 * refresh token instead. Both grants end in MakeTokenRequest, which posts the form and takes the
 * tokens from the JSON reply. Code, verifier and bound port pass from step to step as values and
 * belong to one sign-in, so they must not be mixed across attempts.
 */
#include "auth/oidc_idp_auth_code_workflow.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "auth/authentication_utils.h"
#include "auth/credentials_provider.h"
#include "auth/http/web_server.h"
#include "auth/jwt_token_util.h"
#include "auth/oidc_util.h"
#include "auth/token_expiration.h"
#include "client_utils.h"
#include "logger.h"
#include "utils.h"

// A function-local static is built on first use, so static initialisation order cannot expose an
// empty value. In OpenID Connect, "openid" is what makes the reply carry an ID token, and
// "offline_access" asks for a refresh token.
const std::string& OidcIdpAuthCodeWorkflow::DEFAULT_SCOPES() {
  static const std::string kValue = "openid email offline_access";
  return kValue;
}
const std::string OidcIdpAuthCodeWorkflow::RESPONSE_TYPE_METHOD = "code";
const std::string OidcIdpAuthCodeWorkflow::CODE_CHALLENGE_METHOD = "S256";
// Seconds, kept as text like the setting that can replace it.
const std::string OidcIdpAuthCodeWorkflow::CALLBACK_SERVER_DEFAULT_TIMEOUT = "120";
const std::string OidcIdpAuthCodeWorkflow::CALLBACK_SERVER_DEFAULT_LISTEN_PORT = "7890";

namespace {

// Read as the token cache reads its expiry, so the time saved and the time read back agree.
std::chrono::system_clock::time_point IdTokenExpiryTime(const std::string& idToken) {
  const std::string exp = JwtTokenUtil::GetValueFromJwt(idToken, "exp");
  const auto expiration = ombrel::auth::ParseTokenExpiration(exp);
  // A missing or unreadable expiry fails the sign-in here, so no cache entry is built with a
  // made-up lifetime.
  if (!expiration) throw std::runtime_error("Invalid \"exp\" claim in ID token: " + exp);
  return *expiration;
}

}  // namespace

OidcIdpAuthCodeWorkflow::OidcIdpAuthCodeWorkflow(const ConnectionSettings& settings,
                                                 const std::string& wellKnownConfigurationUrl,
                                                 const std::vector<std::string>& hashParameters)
    : settings(settings),
      hashParameters(hashParameters),
      configurationService(std::make_unique<OidcConfigurationService>(wellKnownConfigurationUrl, settings)) {}

// Only values are encoded; keys go out as they are, so they must already be URL-safe. {a: 1, b: 2}
// gives "a=1&b=2", and an empty value still leaves "a=".
std::string OidcIdpAuthCodeWorkflow::EncodeParameters(const std::map<std::string, std::string>& parameters) {
  std::string out;
  for (const auto& [key, value] : parameters) {
    if (!out.empty()) out += "&";
    out += key + "=" + Nvx::Utils::StringUtils::URLEncode(value.c_str());
  }
  return out;
}

std::string OidcIdpAuthCodeWorkflow::AuthorizationUrl(const std::string& endpoint, const std::string& query) {
  // A fragment would swallow the parameters appended after it.
  if (endpoint.find('#') != std::string::npos) {
    throw std::runtime_error("Invalid authorization endpoint in IdP configuration: it holds a fragment: " + endpoint);
  }
  // The endpoint's own query (a policy or tenant parameter) is kept: ours join it with "&".
  const std::size_t mark = endpoint.find('?');
  // Three cases: "/auth" gets "?" before the query, "/auth?p=x" gets "&", and "/auth?" or
  // "/auth?p=x&" gets nothing, as its last character already separates.
  if (mark == std::string::npos) return endpoint + "?" + query;
  const char last = endpoint.back();
  return endpoint + (last == '?' || last == '&' ? "" : "&") + query;
}

// Used for both the authorization request and the code exchange, because OAuth requires the two
// redirect URIs to be identical.
std::string OidcIdpAuthCodeWorkflow::RedirectUri(const std::string& listenPort) {
  return "http://localhost:" + listenPort + "/ombrel";
}

std::shared_ptr<TokenCacheEntry> OidcIdpAuthCodeWorkflow::FetchToken() {
  OMBREL_LOG_DEBUG("Getting auth code from IdP through browser");
  const std::string clientId = settings.GetParameter("client_id");
  const std::string clientSecret = settings.GetParameter("client_secret");
  // A mutable copy, because the sign-in step overwrites it with the port really bound.
  std::string port = settings.IsParamMissing("listen_port") ? CALLBACK_SERVER_DEFAULT_LISTEN_PORT
                                                            : settings.GetParameter("listen_port");
  // Must run before the exchange: it yields the code and its matching verifier, and it updates the
  // port from which the exchange rebuilds the redirect URI.
  const auto [code, verifier] = GetAuthCodeFromIdP(clientId, port);
  OMBREL_LOG_DEBUG("Sending auth code and getting id token from IdP");
  auto [idToken, refreshToken] = ExchangeAuthCodeForIdTokenFromIdP(clientId, clientSecret, code, verifier, port);
  // Read before the entry is built, since the next statement moves the ID token away.
  const auto expiration = IdTokenExpiryTime(idToken);
  return std::make_shared<TokenCacheEntry>(std::move(idToken), std::move(refreshToken), expiration);
}

// Blocks until the listener finishes, either with a response or by timeout. The listener must be
// up before the browser opens, and the redirect URI can be written only once the port is known,
// which fixes the order of the steps below.
std::pair<std::string, std::string> OidcIdpAuthCodeWorkflow::GetAuthCodeFromIdP(const std::string& clientId,
                                                                                std::string& listenPort) {
  const std::string endpoint = configurationService->GetAuthorizationEndpoint();
  OMBREL_LOG_INFO("Fetching authorization code with endpoint: " + endpoint);
  AuthorizationUrl(endpoint, "");  // refuses an unusable endpoint before the listener starts
  // The state goes to both the listener and the authorization URL, which ties the browser's answer
  // to this attempt. The verifier stays in the process until the code is redeemed; only its
  // challenge travels through the browser.
  std::string state;
  std::string verifier;
  std::string challenge;
  try {
    state = GenerateState();
    verifier = OidcUtil::GenerateCodeVerifier();
    challenge = OidcUtil::GenerateCodeChallenge(verifier);
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Failed to generate PKCE parameters: " + std::string(e.what()));
    // The cause is only logged; callers get this fixed message.
    throw std::runtime_error("Failed to generate PKCE parameters");
  }
  OMBREL_LOG_DEBUG("Successfully generated PKCE parameters");
  const std::string timeout = settings.IsParamMissing("IdpResponseTimeout") ? CALLBACK_SERVER_DEFAULT_TIMEOUT
                                                                            : settings.GetParameter("IdpResponseTimeout");
  WEBServer server(state, listenPort, timeout);
  OMBREL_LOG_DEBUG("Starting local callback server on port " + listenPort + " with " + timeout + "s timeout");
  server.LaunchServer();
  // Without this wait a quick redirect could reach the port before anything listens there, and the
  // port read next might not be settled.
  WaitForServer(server);
  // With port "0" the system chose one: the redirect URI must name it.
  listenPort = std::to_string(server.GetListenPort());
  OMBREL_LOG_INFO("Local callback server ready to receive authorization response");
  const std::string scope = settings.IsParamMissing("Scope") ? DEFAULT_SCOPES() : settings.GetParameter("Scope");
  const std::map<std::string, std::string> parameters{{"client_id", clientId},
                                                      {"response_type", RESPONSE_TYPE_METHOD},
                                                      {"scope", scope},
                                                      {"redirect_uri", RedirectUri(listenPort)},
                                                      {"code_challenge", challenge},
                                                      {"code_challenge_method", CODE_CHALLENGE_METHOD},
                                                      {"state", state}};
  OMBREL_LOG_INFO("Launching browser for user authentication");
  LaunchBrowser(AuthorizationUrl(endpoint, EncodeParameters(parameters)));
  // Waits for the listener to end; the timeout flag and the code are read only after that.
  server.Join();
  // Tested before the code, so that a user who never answered is reported as a timeout and not as
  // a missing code.
  if (server.IsTimeout()) {
    OMBREL_LOG_ERROR("Authorization timeout after " + timeout + "s");
    throw std::runtime_error("Authentication timeout");
  }
  OMBREL_LOG_INFO("User authentication completed successfully");
  std::string code = server.GetCode();
  if (code.empty()) {
    OMBREL_LOG_ERROR("Authorization failed: No authorization code received from IdP");
    throw std::runtime_error("Authorization failed: No authorization code received from IdP");
  }
  OMBREL_LOG_INFO("Authorization code obtained successfully from IdP");
  return {std::move(code), std::move(verifier)};
}

// Sends the verifier so the provider can hash it and compare it with the challenge from the
// authorization request. `listenPort` must be the bound port, not a configured "0", or the
// redirect URI will not match.
std::pair<std::string, std::string> OidcIdpAuthCodeWorkflow::ExchangeAuthCodeForIdTokenFromIdP(
    const std::string& clientId, const std::string& clientSecret, const std::string& code,
    const std::string& codeVerifier, const std::string& listenPort) {
  OMBREL_LOG_DEBUG("Fetching id token from IdP");
  std::map<std::string, std::string> parameters{{"grant_type", "authorization_code"},
                                                {"client_id", clientId},
                                                {"code", code},
                                                {"code_verifier", codeVerifier},
                                                {"redirect_uri", RedirectUri(listenPort)}};
  // A client without a secret leaves the field out altogether instead of sending an empty
  // "client_secret=".
  if (!clientSecret.empty()) parameters["client_secret"] = clientSecret;
  auto tokens = MakeTokenRequest(parameters);
  OMBREL_LOG_DEBUG("Successfully obtained ID token from IdP");
  return tokens;
}

// Needs no browser or listener. A refused grant or an invalid new token throws, so the caller
// never receives a partly filled entry.
std::shared_ptr<TokenCacheEntry> OidcIdpAuthCodeWorkflow::RefreshToken(const std::string& refreshToken) {
  OMBREL_LOG_DEBUG("Refreshing IdP id Token");
  const std::string clientId = settings.GetParameter("client_id");
  const std::string clientSecret = settings.GetParameter("client_secret");
  std::map<std::string, std::string> parameters{
      {"grant_type", "refresh_token"}, {"client_id", clientId}, {"refresh_token", refreshToken}};
  if (!clientSecret.empty()) parameters["client_secret"] = clientSecret;
  auto [idToken, newRefreshToken] = MakeTokenRequest(parameters);
  // The token is checked against this client's ID before its expiry is used or an entry is made.
  if (!JwtTokenUtil::ValidateJwtToken(idToken, clientId)) {
    throw std::runtime_error("Invalid IdP id token received from refresh");
  }
  const auto expiration = IdTokenExpiryTime(idToken);
  OMBREL_LOG_DEBUG("Successfully refreshed IdP token");
  return std::make_shared<TokenCacheEntry>(std::move(idToken), std::move(newRefreshToken), expiration);
}

// Shared by both grants, which differ only in the parameters. Transport failures and bad statuses
// all throw the same short message, with the detail left to the log; a reply that arrives but
// cannot be used throws "Invalid token response".
std::pair<std::string, std::string> OidcIdpAuthCodeWorkflow::MakeTokenRequest(
    const std::map<std::string, std::string>& parameters) {
  const std::string body = EncodeParameters(parameters);
  const std::string uri = configurationService->GetTokenEndpoint();
  const Nvx::Client::ClientConfiguration configuration = IdpClientConfiguration(settings);
  const auto client = Nvx::Http::CreateHttpClient(configuration);
  if (!client) throw std::runtime_error("Failed to create HTTP client");
  const auto request = Nvx::Http::CreateHttpRequest(uri, Nvx::Http::HttpMethod::HTTP_POST, BoundedIdpResponseBody);
  request->SetHeaderValue("Content-Type", "application/x-www-form-urlencoded");
  // Counted on the encoded body, the exact bytes sent, not on the raw parameter values.
  request->SetHeaderValue("Content-Length", std::to_string(body.size()));
  request->AddContentBody(std::make_shared<std::stringstream>(body));
  const auto response = client->MakeRequest(request);
  // The cause goes to the log (the request's body holds the code, verifier or secrets: never logged).
  if (!response) {
    OMBREL_LOG_ERROR("Token request to " + MaskUrlUserinfo(uri) + " failed: no response");
    throw std::runtime_error("Token request failed");
  }
  // Runs before the body is read, so a reply over the size limit is never parsed.
  RequireIdpResponseWithinLimit(*response);
  if (response->HasClientError()) {
    OMBREL_LOG_ERROR("Token request to " + MaskUrlUserinfo(uri) + " failed: " + response->GetClientErrorMessage());
    throw std::runtime_error("Token request failed");
  }
  // Only 200 passes; a redirect or another 2xx status counts as a failure.
  if (static_cast<int>(response->GetResponseCode()) != 200) {
    OMBREL_LOG_ERROR("Token request to " + MaskUrlUserinfo(uri) + " failed: HTTP status " +
                     std::to_string(static_cast<int>(response->GetResponseCode())));
    throw std::runtime_error("Token request failed");
  }
  auto& responseBody = response->GetResponseBody();
  // An unreadable body becomes empty text, which holds no "id_token" and so is refused below.
  const std::string text = responseBody.good() ? GetRequestBodyAsString(responseBody) : std::string();
  const Nvx::Utils::Json::JsonValue json(text);
  if (!json.WasParseSuccessful() || !json.View().KeyExists("id_token")) {
    throw std::runtime_error("Invalid token response");
  }
  const auto view = json.View();
  // The refresh token is optional in a token reply; when absent, the second value is empty and
  // callers must expect that.
  return {view.GetString("id_token"), view.KeyExists("refresh_token") ? view.GetString("refresh_token") : ""};
}
