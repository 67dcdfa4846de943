#pragma once
// Okta sign-in: user name and password for a session token (with the second
// factor Okta asks for: push, SMS or time-based code, enrolling one first when
// needed), the application page opened with that token, and its SAML response
// exchanged by the base. With okta_cache 1 the role credentials are kept in
// the token cache file.

#include <nvx/core/http/HttpClient.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/saml_credentials_provider.h"

class OktaCredentialsProvider : public SamlCredentialsProvider {
 public:
  static const std::vector<std::string>& HASH_PARAMETERS();
  static const std::string CACHE_SUFFIX;

  explicit OktaCredentialsProvider(const ConnectionSettings& settings);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetSamlAssertion() override;

  std::shared_ptr<Nvx::Http::HttpRequest> CreateOktaSessionTokenRequest();
  Nvx::Utils::Json::JsonValue SendOktaSessionTokenRequest(const std::shared_ptr<Nvx::Http::HttpClient>& client);
  std::string GetOktaSessionToken(const std::shared_ptr<Nvx::Http::HttpClient>& client);

  std::string AuthenticateOktaUser(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                   const Nvx::Utils::Json::JsonView& reply);
  std::string PollOktaVerifyPushStatus(const std::shared_ptr<Nvx::Http::HttpClient>& client, const std::string& url,
                                       const std::string& stateToken);
  void SendSmsNotification(std::shared_ptr<Nvx::Http::HttpClient> client, const std::string& url,
                           const std::string& stateToken);
  std::string VerifyUserPasscode(const std::shared_ptr<Nvx::Http::HttpClient>& client, const std::string& url,
                                 const std::string& stateToken, const std::string& passcode);
  std::string EnrollMfaNewUser(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                               const Nvx::Utils::Json::JsonView& reply);
  std::shared_ptr<Nvx::Http::HttpRequest> CreateOktaFactorsRequest(const std::string& stateToken);
  std::string ActivateEnrolledMfa(const std::shared_ptr<Nvx::Http::HttpClient>& client,
                                  const Nvx::Utils::Json::JsonView& reply);

 private:
  // Refuses (HY000, nothing sent) a link Okta gave that is not https on idp_host.
  void RequireLinkOnIdpHost(const std::string& url);
};
