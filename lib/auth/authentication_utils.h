#pragma once
// What the browser sign-in flows share: the random state that ties a reply to
// its request, the wait for the loopback listener, opening the user's browser,
// and the two transforms of Azure AD's SAML assertion.

#include <string>

class WEBServer;

const std::string& SERVER_TIMEOUT();

// 16 characters of [0-9a-z], uniformly drawn from a secure random source.
std::string GenerateState();
// Returns once the server listens; throws SERVER_TIMEOUT after 10 seconds.
void WaitForServer(const WEBServer& server);
// Opens the user's browser at an https URL; std::invalid_argument
// "Invalid URI: <url>" for any other text, std::runtime_error when the platform
// refuses.
void LaunchBrowser(const std::string& url);

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Checks the URL, then opens it.
  void LaunchBrowser(const std::string& url);

 protected:
  virtual void LaunchBrowserImpl(const std::string& url) = 0;
};

// Opens the URL through the platform's URL service.
class MacBrowserLauncher : public BrowserLauncher {
 public:
  ~MacBrowserLauncher() override {}

 protected:
  void LaunchBrowserImpl(const std::string& url) override;
};

// URL-safe, possibly HTML-escaped Base64 to standard padded Base64.
std::string FixAzureEncodedAssertion(std::string text);
// A SAML protocol response holding the assertion.
std::string WrapAzureSamlAssertion(const std::string& assertion);
