#pragma once
// The base of the SAML-based providers: a subclass signs the user in and
// returns the identity provider's Base64 SAML response; this base picks a role
// from it, exchanges it for role credentials, keeps them and signs in again
// only when they are empty or about to expire. Also the text helpers the
// form-based sign-ins share.

#include <string>
#include <unordered_map>
#include <vector>

#include "auth/credentials_provider.h"

// The SAML attribute element, its name attribute and the role attribute's name.
extern const std::string SAML_NODE_NAME;
extern const std::string SAML_ATTR_KEYNAME;
const std::string& SAML_ATTR_ROLE();
// The SAMLResponse form field of an identity provider's page; group 1 is its
// Base64 value.
const std::string& SAML_PATTERN();

// The largest decoded SAML response accepted.
inline constexpr std::size_t SAML_RESPONSE_MAX_BYTES = 1048576;
inline constexpr const char* SIGN_IN_REFUSED_MESSAGE =
    "The identity provider refused the sign-in: check the user name and password.";

class SamlCredentialsProvider : public CredentialsProvider {
 public:
  explicit SamlCredentialsProvider(const ConnectionSettings& settings);

  // The cached credentials, after a sign-in when they are empty or expire
  // within 120000 ms. A failed sign-in keeps the earlier credentials and throws.
  Nvx::Auth::NVXCredentials GetNVXCredentials() override;
  // Signs in at the identity provider; the Base64 SAML response. Throws on failure.
  virtual std::string GetSamlAssertion() = 0;

  // Exchanges one assertion for role credentials: decodes and parses it,
  // chooses the role, then asks the token service (or, with TarnkeepEnabled,
  // the data-lake permission service).
  Nvx::Auth::NVXCredentials GetNVXCredentialsWithSaml(const std::string& assertion);
  Nvx::Auth::NVXCredentials AssumeRoleWithSamlRequest(const std::string& assertion, const std::string& roleUrx,
                                                      const std::string& principalUrx);
  Nvx::Auth::NVXCredentials AssumeDecoratedRoleWithSamlRequest(const std::string& assertion,
                                                               const std::string& roleUrx,
                                                               const std::string& principalUrx);
  // Credentials from the token cache file identified by the values of `keys`,
  // or a fresh sign-in and exchange stored there. The caller holds the mutex.
  Nvx::Auth::NVXCredentials GetNVXCredentialsWithFileCache(const std::vector<std::string>& keys,
                                                           const std::string& suffix);

  // Group 1 of the first match of `pattern` in `page`. Only SAML_PATTERN and
  // ADFS_ACTION_PATTERN are known; they run as linear scanners, so a page of
  // any size costs one pass and no stack. No match throws
  // "Assertion not found in HTML response.".
  static std::string ExtractAssertion(const std::string& page, const std::string& pattern);
  // The assertion of the page that answered the user's posted credentials. A
  // page that asks for a user name or password again instead means the
  // identity provider refused them: 28000 SIGN_IN_REFUSED_MESSAGE.
  static std::string ExtractSignInAssertion(const std::string& reply);
};

// The form-encoded body of the fields: URL-encoded names and values joined by
// "&", a space written as "+".
std::string CreateRequestBody(const std::unordered_map<std::string, std::string>& fields);
// Every "<input ...>" tag of the page, in page order (lower-case tag name only).
std::vector<std::string> GetInputTagFromHtmlResponse(const std::string& page);
// The double-quoted value of the first `key = "..."` in the tag; empty when
// there is none. The key is not anchored: "name" also matches "username".
std::string GetValueByKeyFromInputTag(const std::string& tag, const std::string& key);
