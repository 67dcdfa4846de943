/*
 * Runs a SAML login through the browser and returns the response that the login page posts back.
 * The constructor validates first and then copies the timeout and port, defaults included, into
 * members that GetSamlAssertion uses. The listener is running before the browser opens, so a quick
 * reply finds it ready. Caching and the exchange for credentials are left to the base class.
 */
#include "auth/browser_saml_credentials_provider.h"

#include <nvx/core/http/URI.h>

#include <stdexcept>

#include "auth/authentication_utils.h"
#include "auth/http/web_server.h"
#include "auth/parameter_validation.h"
#include "logger.h"

namespace {
const char* const DEFAULT_TIMEOUT = "120";
const char* const DEFAULT_LISTEN_PORT = "7890";
}  // namespace

BrowserSamlCredentialsProvider::BrowserSamlCredentialsProvider(const ConnectionSettings& settings)
    : SamlCredentialsProvider(settings) {
  OMBREL_LOG_INFO("[BROWSER_SAML] Setting up browser-based SAML authentication");
  ValidateConnectionParameters(settings);
  // Must follow the validation, which fills in the defaults. The "this->" matters: the plain name
  // is the constructor's parameter, which hides the member and does not receive those defaults.
  timeout = this->settings.GetParameter("timeout");
  listenPort = this->settings.GetParameter("listen_port");
}

void BrowserSamlCredentialsProvider::ValidateConnectionParameters(const ConnectionSettings& given) {
  OMBREL_LOG_DEBUG("[BROWSER_SAML] Validating browser SAML connection parameters");
  const RequiredParameterCheck check = ValidateBrowserSamlRequiredParameters(given);
  if (const auto* message = std::get_if<std::string>(&check)) {
    OMBREL_LOG_ERROR("[BROWSER_SAML] Connection parameter validation failed: " + *message);
    throw std::runtime_error(*message);
  }
  // Defaults are written to the member, while the required parameters were checked on the
  // argument.
  if (settings.IsParamMissing("timeout")) {
    settings.SetParameter("timeout", DEFAULT_TIMEOUT);
    OMBREL_LOG_TRACE("[BROWSER_SAML] Default timeout set:", DEFAULT_TIMEOUT);
  }
  if (settings.IsParamMissing("listen_port")) {
    settings.SetParameter("listen_port", DEFAULT_LISTEN_PORT);
    OMBREL_LOG_TRACE("[BROWSER_SAML] Default listen port set:", DEFAULT_LISTEN_PORT);
  }
  OMBREL_LOG_DEBUG("[BROWSER_SAML] Connection parameters validated successfully");
}

std::string BrowserSamlCredentialsProvider::GetSamlAssertion() {
  OMBREL_LOG_INFO("[BROWSER_SAML] Starting browser-based SAML authentication flow");
  const std::string state = GenerateState();
  OMBREL_LOG_DEBUG("[BROWSER_SAML] Configuring web server - port: " + listenPort + ", timeout: " + timeout + "s");
  // Destroyed on every exit, which stops and joins the listener.
  WEBServer server(state, listenPort, timeout);
  server.LaunchServer();
  WaitForServer(server);
  OMBREL_LOG_DEBUG("[BROWSER_SAML] Local web server started and listening for SAML response");

  const std::string loginUrl = settings.GetParameter("login_url");
  Nvx::Http::URI uri(loginUrl);
  // Rejects a login URL with no host part. The https rule is applied later by LaunchBrowser, which
  // throws its own error.
  if (uri.GetAuthority().empty()) {
    OMBREL_LOG_ERROR("[BROWSER_SAML] Invalid login URL: " + loginUrl);
    throw std::runtime_error("Invalid login URL");
  }
  // The same state was given to the listener, which ties the posted reply to this request.
  uri.AddQueryStringParameter("RelayState", state);
  OMBREL_LOG_DEBUG("[BROWSER_SAML] Launching browser for SAML authentication");
  LaunchBrowser(uri.GetURIString());

  server.Join();
  // Tested before the response, so that running out of time is reported as such and not as a
  // missing assertion.
  if (server.IsTimeout()) {
    OMBREL_LOG_ERROR("[BROWSER_SAML] Browser authentication timeout exceeded");
    throw std::runtime_error("Connection timeout. Please verify the connection settings.");
  }
  std::string response = server.GetSamlResponse();
  if (response.empty()) {
    OMBREL_LOG_ERROR("[BROWSER_SAML] Failed to receive SAML assertion");
    throw std::runtime_error("Failed to receive SAML assertion");
  }
  EraseLineFeeds(response);
  OMBREL_LOG_INFO("[BROWSER_SAML] Successfully obtained SAML assertion from browser");
  return response;
}

void EraseLineFeeds(std::string& text) {
  // One forward pass gives the same result as searching again from the start
  // after each removal, since removing a pair can join a CR to a following LF.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Comparing with the end of the output catches pairs formed by a removal: for CR CR LF LF the
    // first LF removes the second CR, the next LF removes the first, and nothing is left.
    if (c == '\n' && !out.empty() && out.back() == '\r') {
      out.pop_back();
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
  OMBREL_LOG_TRACE("[BROWSER_SAML] Cleaned line feeds from SAML response");
}
