#pragma once
// SAML sign-in in the user's own browser: the identity provider's login page is
// opened with a random RelayState, and its page posts the SAML response to the
// loopback listener, which hands it to the role exchange. No file cache.

#include <string>

#include "auth/saml_credentials_provider.h"

class BrowserSamlCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws the missing-parameter message when login_url is absent or empty;
  // fills in timeout "120" and listen_port "7890" when they are missing.
  explicit BrowserSamlCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  // The posted SAML response with every CRLF pair removed.
  std::string GetSamlAssertion() override;

 private:
  std::string timeout;
  std::string listenPort;
};

// Removes every carriage-return and line-feed pair; a lone CR or LF stays.
void EraseLineFeeds(std::string& text);
