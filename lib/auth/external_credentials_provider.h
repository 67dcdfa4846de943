#pragma once
// Credentials from an external credential process, which this platform does
// not run: the provider is built when ExecutablePath is set, and every
// credentials request fails.

#include <string>

#include "auth/saml_credentials_provider.h"

class ExternalCredentialsProvider : public SamlCredentialsProvider {
 public:
  // Throws the missing-parameter message when ExecutablePath is absent or empty.
  explicit ExternalCredentialsProvider(const ConnectionSettings& settings);

  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  // Always throws "Only supported on Windows platform.".
  std::string GetSamlAssertion() override;
};
