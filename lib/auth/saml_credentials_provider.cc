#include "auth/saml_credentials_provider.h"

#include <stdexcept>

#include "logger.h"

SamlCredentialsProvider::SamlCredentialsProvider(const ConnectionSettings& settings) : CredentialsProvider(settings) {
  OMBREL_LOG_INFO("[AUTH] Setting up SAML-based authentication");
}

Nvx::Auth::NVXCredentials SamlCredentialsProvider::GetNVXCredentials() {
  std::lock_guard<std::mutex> lock(credentialsMutex);
  if (IsCredentialsEmpty(credentials) || IsExpiresSoon(credentials)) {
    OMBREL_LOG_DEBUG("[SAML] Obtaining NVX credentials using SAML assertion");
    const std::string assertion = GetSamlAssertion();
    credentials = GetNVXCredentialsWithSaml(assertion);
    OMBREL_LOG_DEBUG("[SAML] Successfully obtained NVX credentials using SAML");
  }
  return credentials;
}

Nvx::Auth::NVXCredentials SamlCredentialsProvider::GetNVXCredentialsWithSaml(const std::string& assertion) {
  OMBREL_LOG_DEBUG("[SAML] Processing SAML assertion for NVX credentials");
  if (assertion.empty()) {
    OMBREL_LOG_ERROR("[SAML] Received empty SAML response");
    throw std::runtime_error("Received empty SAML response");
  }
  // The role exchange with the token services comes with the SAML sign-in providers.
  OMBREL_LOG_ERROR("[SAML] The SAML role exchange is not available in this build");
  throw std::runtime_error("The SAML role exchange is not available in this build.");
}
