#pragma once
// The SAML providers that sign in without a browser: Azure AD by password
// grant, ADFS and Ping by their sign-in forms. Each returns the Base64 SAML
// response that the base exchanges for role credentials.

#include <string>
#include <unordered_map>
#include <vector>

#include "auth/saml_credentials_provider.h"

// The Microsoft identity platform's public sign-in host.
const std::string& AZURE_AD_AUTHORITY_HOST();

class AzureCredentialsProvider : public SamlCredentialsProvider {
 public:
  explicit AzureCredentialsProvider(const ConnectionSettings& settings);
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetSamlAssertion() override;
};

class AdfsCredentialsProvider : public SamlCredentialsProvider {
 public:
  explicit AdfsCredentialsProvider(const ConnectionSettings& settings);
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetSamlAssertion() override;

  std::string FormBasedAuthentication();
  // Always throws: integrated sign-in needs Windows.
  [[noreturn]] void WindowsIntegratedAuthentication();
  // "https://" host ":" port, as stored.
  std::string GetAdfsBaseUri();
  std::string BuildAdfsRequestUri(const std::string& baseUri);
};

class PingCredentialsProvider : public SamlCredentialsProvider {
 public:
  explicit PingCredentialsProvider(const ConnectionSettings& settings);
  void ValidateConnectionParameters(const ConnectionSettings& settings) override;
  std::string GetSamlAssertion() override;

  // The form fields from the page's input tags: user and password fields
  // filled from UID and PWD, other named fields with a value kept.
  std::unordered_map<std::string, std::string> GetKeyValuePairFromInputTag(const std::vector<std::string>& tags);
};
