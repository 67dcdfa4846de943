#pragma once
// The base of the SAML-based providers: a subclass signs the user in and
// returns the identity provider's Base64 SAML response; this base keeps the
// credentials obtained for it and signs in again only when they are empty or
// about to expire.

#include <string>

#include "auth/credentials_provider.h"

class SamlCredentialsProvider : public CredentialsProvider {
 public:
  explicit SamlCredentialsProvider(const ConnectionSettings& settings);

  // The cached credentials, after a sign-in when they are empty or expire
  // within 120000 ms. A failed sign-in keeps the earlier credentials and throws.
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  // Signs in at the identity provider; the Base64 SAML response. Throws on failure.
  virtual std::string GetSamlAssertion() = 0;

  // Exchanges one assertion for role credentials.
  Nvx::Auth::NVXCredentials GetNVXCredentialsWithSaml(const std::string& assertion);
};
