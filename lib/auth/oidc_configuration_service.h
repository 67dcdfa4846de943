#pragma once
// The two endpoints of an OIDC identity provider, read from its OpenID
// configuration document and kept for 24 hours in a token cache file so that
// later connections skip the request.

#include <string>
#include <utility>

#include "connection_settings.h"

class OidcConfigurationService {
 public:
  // Throws "Invalid IdP configuration URL: <url>" for a URL that is not https.
  // The settings must outlive the service.
  OidcConfigurationService(const std::string& configurationUrl, const ConnectionSettings& settings);

  // Each fetches both endpoints on first use and keeps them.
  std::string GetAuthorizationEndpoint();
  std::string GetTokenEndpoint();
  // From the cache file while it is fresh, else from the document; throws a
  // runtime error saying what failed.
  std::pair<std::string, std::string> FetchEndpointsFromIdPConfig();

 private:
  void Fetch();

  const std::string configurationUrl;
  const ConnectionSettings& settings;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
};
