/*
 * Turns an interactive Azure AD login into role credentials and keeps them in memory until they
 * are close to expiry. GetNVXCredentials takes the lock and, when a refresh is due, goes either
 * through the file cache or straight to GetSamlAssertion. That method runs three steps in a fixed
 * order: fetch a code through the browser, trade it for a token, and repackage the token as a SAML
 * response. The first two steps share the settings member: the listener's port is written there by
 * one and read by the other, so the token request cannot be made before the browser step.
 */
#include "auth/browser_azure_credentials_provider.h"

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <exception>
#include <stdexcept>

#include "auth/authentication_utils.h"
#include "auth/form_saml_providers.h"
#include "auth/http/web_server.h"
#include "auth/oidc_util.h"
#include "auth/parameter_validation.h"
#include "client_utils.h"
#include "logger.h"
#include "utils.h"

const std::vector<std::string>& BrowserAzureAdCredentialsProvider::HASH_PARAMETERS() {
  static const std::vector<std::string> kValue = {
      "DSN", "idp_tenant", "client_id", "preferred_role", "duration"};
  return kValue;
}
const std::string BrowserAzureAdCredentialsProvider::CACHE_SUFFIX = "_odbc_azure";
const std::string BrowserAzureAdCredentialsProvider::CODE_CHALLENGE_METHOD = "S256";

namespace {
const std::string ACCESS_TOKEN = "access_token";
const std::string& AUTH_CODE_ERROR() {
  static const std::string kValue = "Failed to retrieve authorization code. Please verify the connection settings.";
  return kValue;
}
const std::string& ACCESS_CODE_ERROR() {
  static const std::string kValue = "Failed to retrieve access token. Please verify the connection settings.";
  return kValue;
}
const std::string LOOPBACK_HOST = "localhost";
const std::string CALLBACK_PATH = "/ombrel";
}  // namespace

BrowserAzureAdCredentialsProvider::BrowserAzureAdCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[BROWSER_AZURE] Setting up browser-based Azure AD authentication");
  // A virtual call made from a constructor runs this class's version, even when the object being
  // built is of a further derived class.
  ValidateConnectionParameters(settings);
}

void BrowserAzureAdCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& given) {
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Validating browser Azure AD connection parameters");
  // The outcome is a variant: a string in it is the error message, and anything else means the
  // required parameters are present.
  const RequiredParameterCheck check = ValidateBrowserAzureAdRequiredParameters(given);
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("[BROWSER_AZURE] Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
  // The check reads the argument, but the default goes into the member settings, which
  // RequestAuthorizationCode reads later.
  if (settings.IsParamMissing("timeout")) settings.SetParameter("timeout", "120");
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Connection parameters validated successfully");
}

Nvx::Auth::NVXCredentials BrowserAzureAdCredentialsProvider::GetNVXCredentials() {
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Obtaining NVX credentials using browser Azure AD");
  // Held through the whole sign-in, so a second thread asking meanwhile waits and then gets the
  // fresh credentials instead of opening another browser window. It also covers the change to
  // settings made during the flow.
  std::lock_guard<std::mutex> lock(credentialsMutex);
  // If the refresh throws, the assignment below does not happen and the old credentials stay, so
  // the next call tries again.
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    if (settings.GetParameter("browser_azure_cache") == "1") {
      credentials = GetNVXCredentialsWithFileCache(HASH_PARAMETERS(), CACHE_SUFFIX);
    } else {
      credentials = GetNVXCredentialsWithSaml(GetSamlAssertion());
    }
    OMBREL_LOG_DEBUG("[BROWSER_AZURE] Successfully obtained NVX credentials using browser Azure AD");
  }
  return credentials;
}

std::string BrowserAzureAdCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[BROWSER_AZURE] Starting browser-based Azure AD authentication flow");
  const auto [code, verifier] = RequestAuthorizationCode();
  // An empty code means the listener finished in time but got no code; a timeout has already
  // thrown inside RequestAuthorizationCode.
  if (code.empty()) {
    OMBREL_LOG_ERROR("[BROWSER_AZURE] Failed to obtain authorization code from browser");
    throw std::runtime_error(AUTH_CODE_ERROR());
  }
  const std::string token = RequestAccessToken(code, verifier);
  if (token.empty()) {
    OMBREL_LOG_ERROR("[BROWSER_AZURE] Failed to obtain access token from Azure AD");
    throw std::runtime_error(ACCESS_CODE_ERROR());
  }
  OMBREL_LOG_INFO("[BROWSER_AZURE] Successfully obtained SAML assertion from browser Azure AD");
  return RetrieveSamlFromAccessToken(token);
}

std::pair<std::string, std::string> BrowserAzureAdCredentialsProvider::RequestAuthorizationCode() {
  OMBREL_LOG_INFO("[BROWSER_AZURE] Starting browser-based authorization flow");
  const std::string state = GenerateState();
  std::string verifier;
  std::string challenge;
  try {
    verifier = OidcUtil::GenerateCodeVerifier();
    // Only the challenge derived from the verifier goes into the browser's URL. The verifier
    // itself is returned to the caller and sent with the token request, which proves that both
    // requests come from the same client.
    challenge = OidcUtil::GenerateCodeChallenge(verifier);
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR(std::string("[BROWSER_AZURE] Failed to generate PKCE parameters: ") + e.what());
    throw std::runtime_error("Failed to generate PKCE parameters");
  }
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Successfully generated PKCE parameters");

  const std::string timeout = settings.GetParameter("timeout");
  // Port "0": the system picks a free port, which both requests then name.
  WEBServer server(state, "0", timeout);
  server.LaunchServer();
  WaitForServer(server);
  // The real port can be read only once the listener is up, hence the wait before it.
  const std::string port = std::to_string(server.GetListenPort());
  // Stored because RequestAccessToken builds its redirect_uri from this setting. It replaces
  // whatever listen_port held, and each new sign-in overwrites it.
  settings.SetParameter("listen_port", port);

  const std::string url = "https://" + AZURE_AD_AUTHORITY_HOST() + "/" + settings.GetParameter("idp_tenant") +
                          "/oauth2/authorize?client_id=" + settings.GetParameter("client_id") +
                          "&response_type=code&redirect_uri=http%3A%2F%2F" + LOOPBACK_HOST + "%3A" + port +
                          "%2Fombrel&response_mode=form_post&scope=openid&code_challenge=" + challenge +
                          "&code_challenge_method=" + CODE_CHALLENGE_METHOD + "&state=" + state;
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Launching browser for Azure AD authentication");
  LaunchBrowser(url);

  // Blocks until the listener has ended, so the timeout flag and the code are read after it has
  // finished with them.
  server.Join();
  if (server.IsTimeout()) {
    OMBREL_LOG_ERROR("[BROWSER_AZURE] Browser authentication timeout exceeded");
    throw std::runtime_error("Connection timeout. Please verify the connection settings.");
  }
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Authorization code received from browser");
  return {server.GetCode(), verifier};
}

std::string BrowserAzureAdCredentialsProvider::RequestAccessToken(const std::string& code,
                                                                  const std::string& verifier) {
  OMBREL_LOG_TRACE();
  const std::unordered_map<std::string, std::string> headers = {
      {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"Accept", "application/json"}};
  const std::string clientId = settings.GetParameter("client_id");
  const std::string port = settings.GetParameter("listen_port");
  // The values are given unencoded here, unlike in the authorize URL; redirect_uri is the plain
  // form of the address sent there. The requested token type makes the reply's access_token a SAML
  // 2 assertion, not a bearer token to be used as it stands.
  const std::unordered_map<std::string, std::string> fields = {
      {"grant_type", "authorization_code"},
      {"requested_token_type", "urn:ietf:params:oauth:token-type:saml2"},
      {"scope", "openid"},
      {"client_id", clientId},
      {"code", code},
      {"code_verifier", verifier},
      {"redirect_uri", "http://" + LOOPBACK_HOST + ":" + port + CALLBACK_PATH},
      {"resource", clientId},
  };
  const Nvx::Client::ClientConfiguration configuration = IdpClientConfiguration(settings);
  const auto client = Nvx::Http::CreateHttpClient(configuration);
  const std::string url =
      "https://" + AZURE_AD_AUTHORITY_HOST() + "/" + settings.GetParameter("idp_tenant") + "/oauth2/token";
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Exchanging authorization code for access token");
  const auto response =
      SendHttpRequest(client, CreateHttpRequest(Nvx::Http::HttpMethod::HTTP_POST, url, headers, CreateRequestBody(fields)));
  // Only status 200 is read as a reply; any other status skips the body and ends in the general
  // error at the bottom.
  if (response->GetResponseCode() == Nvx::Http::HttpResponseCode::OK) {
    const Nvx::Utils::Json::JsonValue json(GetRequestBodyAsString(response->GetResponseBody()));
    if (!json.WasParseSuccessful()) {
      OMBREL_LOG_ERROR("[BROWSER_AZURE] Failed to parse JSON in the response body");
      throw std::runtime_error("There was a problem parsing JSON in the response body.");
    }
    OMBREL_LOG_DEBUG("[BROWSER_AZURE] Access token received successfully from Azure AD");
    const auto view = json.View();
    // A reply without the field gives an empty string, which GetSamlAssertion turns into its
    // access token error.
    return view.ValueExists(ACCESS_TOKEN) ? view.GetString(ACCESS_TOKEN) : std::string();
  }
  OMBREL_LOG_ERROR("[BROWSER_AZURE] Failed to get OK code from request");
  throw std::runtime_error("Azure AD request failed. Please check connection parameters (tenant id, client id, etc).");
}

std::string BrowserAzureAdCredentialsProvider::RetrieveSamlFromAccessToken(const std::string& token) {
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] Converting access token to SAML assertion");
  // The token is URL-safe Base64, so it is brought to the standard alphabet and padding before
  // decoding. The wrapping needs the decoded XML, because the assertion becomes an element inside
  // the response; the whole is then encoded again.
  const std::string xml = DecodeBase64EncodedString(FixAzureEncodedAssertion(token));
  const std::string encoded = EncodeStringBase64(WrapAzureSamlAssertion(xml));
  OMBREL_LOG_DEBUG("[BROWSER_AZURE] SAML assertion generated successfully");
  return encoded;
}
