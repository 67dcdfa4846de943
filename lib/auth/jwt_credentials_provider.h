#pragma once
// Providers that trade a JSON Web Token for role credentials through the token
// service's web-identity exchange, and the provider of the JWT authentication
// type, whose token is the web_identity_token setting.

#include <nvx/core/auth/NVXCredentials.h>

#include <string>

#include "auth/credentials_provider.h"

// Caches the role credentials and renews them, under the provider's mutex, when
// fewer than 120 s remain; a subclass supplies the JWT and checks its settings.
class JwtPluginCredentialsProvider : public CredentialsProvider {
 public:
  explicit JwtPluginCredentialsProvider(const ConnectionSettings& settings);

  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  // One unsigned AssumeRoleWithWebIdentity call. A refused or failed call
  // throws std::runtime_error with DescribeTokenServiceFailure's text; a refused
  // token (InvalidIdentityToken, ExpiredToken) throws it as a 28000 SqlException.
  Nvx::Auth::NVXCredentials GetNVXCredentialsWithJwt(const std::string& jwt);

  // The JWT to exchange; may be empty, in which case the service refuses it.
  virtual std::string GetJwtAssertion() = 0;
};

class JwtBasicCredentialsProvider : public JwtPluginCredentialsProvider {
 public:
  // Throws the missing-parameter message when preferred_role or
  // role_session_name is absent or empty.
  explicit JwtBasicCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetJwtAssertion() override;
};
