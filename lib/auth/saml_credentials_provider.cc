#include "auth/saml_credentials_provider.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/xml/XmlSerializer.h>
#include <nvx/tarnkeep/TarnkeepClient.h>
#include <nvx/tkv/TkvClient.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "auth/saml_page_scan.h"
#include "cache/file_cache.h"
#include "client/transport_failure.h"
#include "client_utils.h"
#include "logger.h"
#include "sql_exception.h"
#include "utils.h"

const std::string SAML_NODE_NAME = "Attribute";
const std::string SAML_ATTR_KEYNAME = "Name";
const std::string& SAML_ATTR_ROLE() {
  static const std::string kValue = "https://nvx.norvex.com/SAML/Attributes/Role";
  return kValue;
}
const std::string& SAML_PATTERN() {
  static const std::string kValue = "SAMLResponse.+?value=\"([^\"]+)\"";
  return kValue;
}
// The ADFS sign-on form's action path; the ADFS provider passes this text.
static const std::string& ACTION_PATTERN() {
  static const std::string kValue = "action=\"(/[^\"]+)\"";
  return kValue;
}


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
  const std::string decoded = DecodeBase64EncodedString(assertion);
  if (decoded.size() > SAML_RESPONSE_MAX_BYTES) {
    OMBREL_LOG_ERROR("[SAML] SAML response exceeds maximum allowed size (" + std::to_string(decoded.size()) +
                     " bytes)");
    throw std::runtime_error("SAML response exceeds maximum allowed size");
  }
  OMBREL_LOG_DEBUG("[SAML] Decoded SAML assertion response successfully");
  Nvx::Utils::Xml::XmlDocument document = Nvx::Utils::Xml::XmlDocument::CreateFromXmlString(decoded);
  if (!document.WasParseSuccessful()) {
    const std::string error = document.GetErrorMessage();
    OMBREL_LOG_ERROR("[SAML] Failed to parse SAML XML: " + error);
    throw std::runtime_error(error);
  }
  std::vector<std::string> values;
  getXmlAttributeValues(document.GetRootElement(), SAML_NODE_NAME, SAML_ATTR_KEYNAME, SAML_ATTR_ROLE(), values, true, 0);

  // Role to principal; a repeated role takes the later principal. Without a
  // preferred role the first role of the assertion is taken, a fixed rule that
  // follows what the user sees in the identity provider's order.
  std::unordered_map<std::string, std::string> roles;
  std::vector<std::string> order;
  for (const std::string& value : values) {
    const auto parts = Nvx::Utils::StringUtils::Split(value, ',');
    if (parts.size() != 2) continue;
    const bool principal_first = parts[0].find(":saml-provider/") != std::string::npos;
    const std::string& role = principal_first ? parts[1] : parts[0];
    const std::string& principal = principal_first ? parts[0] : parts[1];
    if (roles.find(role) == roles.end()) order.push_back(role);
    roles[role] = principal;
  }
  if (roles.empty()) {
    OMBREL_LOG_ERROR("[SAML] No role found in SAML assertion");
    throw std::runtime_error("No role found in SAML assertion");
  }
  std::string role;
  std::string principal;
  if (settings.IsParamMissing("preferred_role")) {
    role = order.front();
    principal = roles[role];
  } else {
    role = settings.GetParameter("preferred_role");
    const auto found = roles.find(role);
    if (found == roles.end() || found->second.empty()) {
      OMBREL_LOG_ERROR("[SAML] Preferred role not found in the SAML assertion: " + role);
      throw std::runtime_error("Preferred role not found in the SAML assertion:" + role);
    }
    principal = found->second;
  }
  OMBREL_LOG_TRACE("[SAML] Using role URX: " + role + ", Principal URX: " + principal);
  if (settings.GetAsBool("TarnkeepEnabled")) {
    OMBREL_LOG_DEBUG("[SAML] Using Tarn Keep for assuming role");
    return AssumeDecoratedRoleWithSamlRequest(assertion, role, principal);
  }
  OMBREL_LOG_DEBUG("[SAML] Using TKV for assuming role");
  return AssumeRoleWithSamlRequest(assertion, role, principal);
}

Nvx::Auth::NVXCredentials SamlCredentialsProvider::AssumeRoleWithSamlRequest(const std::string& assertion,
                                                                             const std::string& roleUrx,
                                                                             const std::string& principalUrx) {
  const Nvx::Client::ClientConfiguration configuration = TokenServiceConfiguration(settings, false);
  // The operation is unsigned whatever the client's credentials.
  Nvx::Tkv::TkvClient client(configuration);
  Nvx::Tkv::Model::AssumeRoleWithSAMLRequest request;
  request.SetRoleUrx(roleUrx);
  request.SetPrincipalUrx(principalUrx);
  request.SetSAMLAssertion(assertion);
  const int duration = settings.GetAsInteger("duration");
  if (duration > 0) request.SetDurationSeconds(duration);
  const auto outcome = client.AssumeRoleWithSAML(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    // A call that failed for want of memory is HY001, whatever the service would have said.
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string message = DescribeTokenServiceFailure(error.GetExceptionName(), error.GetMessage(),
                                                            static_cast<int>(error.GetResponseCode()));
    OMBREL_LOG_ERROR("[SAML] Failed to assume role with TKV: " + message);
    throw std::runtime_error(message);
  }
  OMBREL_LOG_DEBUG("[SAML] Successfully assumed role with SAML using TKV");
  const auto& c = outcome.GetResult().GetCredentials();
  return Nvx::Auth::NVXCredentials(c.GetAccessKeyId(), c.GetSecretAccessKey(), c.GetSessionToken(), c.GetExpiration());
}

Nvx::Auth::NVXCredentials SamlCredentialsProvider::AssumeDecoratedRoleWithSamlRequest(
    const std::string& assertion, const std::string& roleUrx, const std::string& principalUrx) {
  OMBREL_LOG_TRACE();
  const Nvx::Client::ClientConfiguration configuration = TokenServiceConfiguration(settings, true);
  Nvx::Tarnkeep::TarnkeepClient client(std::make_shared<Nvx::Auth::AnonymousNVXCredentialsProvider>(), configuration);
  Nvx::Tarnkeep::Model::AssumeDecoratedRoleWithSAMLRequest request;
  request.SetSAMLAssertion(assertion);
  request.SetRoleUrx(roleUrx);
  request.SetPrincipalUrx(principalUrx);
  const int duration = settings.GetAsInteger("duration");
  if (duration > 0) request.SetDurationSeconds(duration);
  const auto outcome = client.AssumeDecoratedRoleWithSAML(request);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    ombrel::client::ThrowIfOutOfMemory(error);
    const std::string message = DescribeTokenServiceFailure(error.GetExceptionName(), error.GetMessage(),
                                                            static_cast<int>(error.GetResponseCode()));
    OMBREL_LOG_ERROR("[SAML] Failed to assume decorated role with Tarn Keep: " + message);
    throw std::runtime_error(message);
  }
  OMBREL_LOG_DEBUG("[SAML] Successfully assumed decorated role with SAML using Tarn Keep");
  const auto& result = outcome.GetResult();
  return Nvx::Auth::NVXCredentials(result.GetAccessKeyId(), result.GetSecretAccessKey(), result.GetSessionToken(),
                                   result.GetExpiration());
}

Nvx::Auth::NVXCredentials SamlCredentialsProvider::GetNVXCredentialsWithFileCache(const std::vector<std::string>& keys,
                                                                                  const std::string& suffix) {
  OMBREL_LOG_DEBUG("[SAML] Attempting to load credentials from file cache");
  FileCache cache(settings, keys, suffix, {});
  auto [found, cached] = cache.LoadCredentials();
  if (found) return cached;
  OMBREL_LOG_TRACE("[SAML] Cached credentials invalid or expired, refreshing");
  const std::string assertion = GetSamlAssertion();
  Nvx::Auth::NVXCredentials fresh = GetNVXCredentialsWithSaml(assertion);
  cache.SaveCredentials(fresh);
  return fresh;
}

std::string SamlCredentialsProvider::ExtractAssertion(const std::string& page, const std::string& pattern) {
  OMBREL_LOG_DEBUG("[SAML] Extracting assertion from HTML response");
  std::string group;
  bool found = false;
  if (pattern == SAML_PATTERN()) {
    found = ombrel::auth::ScanSamlResponse(page, group);
  } else if (pattern == ACTION_PATTERN()) {
    found = ombrel::auth::ScanActionPath(page, group);
  } else {
    throw std::invalid_argument("Unsupported page pattern");
  }
  if (!found) {
    OMBREL_LOG_ERROR("[SAML] Assertion not found in HTML response");
    throw std::runtime_error("Assertion not found in HTML response.");
  }
  OMBREL_LOG_INFO("[SAML] Successfully extracted assertion from HTML response");
  return group;
}

namespace {

// Whether a page holds a field for a user name or a password.
bool AsksForCredentials(const std::string& page) {
  for (const std::string& tag : ombrel::auth::ScanInputTags(page)) {
    std::string name;
    std::string type;
    ombrel::auth::ScanQuotedValue(tag, "name", name);
    ombrel::auth::ScanQuotedValue(tag, "type", type);
    name = Nvx::Utils::StringUtils::ToLower(name.c_str());
    if (Nvx::Utils::StringUtils::ToLower(type.c_str()) == "password") return true;
    for (const char* word : {"user", "email", "pass"}) {
      if (name.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

std::string SamlCredentialsProvider::ExtractSignInAssertion(const std::string& reply) {
  std::string group;
  if (!ombrel::auth::ScanSamlResponse(reply, group) && AsksForCredentials(reply)) {
    OMBREL_LOG_ERROR("[SAML] The identity provider answered the credentials with its sign-in form again");
    OMBREL_THROW(SIGN_IN_REFUSED_MESSAGE, SIGN_IN_REFUSED_STATE, SQL_ERROR);
  }
  return ExtractAssertion(reply, SAML_PATTERN());
}

std::string CreateRequestBody(const std::unordered_map<std::string, std::string>& fields) {
  OMBREL_LOG_TRACE();
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += Nvx::Utils::StringUtils::URLEncode(name.c_str());
    body += '=';
    body += Nvx::Utils::StringUtils::URLEncode(value.c_str());
  }
  Nvx::Utils::StringUtils::Replace(body, "%20", "+");
  return body;
}

std::vector<std::string> GetInputTagFromHtmlResponse(const std::string& page) {
  return ombrel::auth::ScanInputTags(page);
}

std::string GetValueByKeyFromInputTag(const std::string& tag, const std::string& key) {
  std::string value;
  ombrel::auth::ScanQuotedValue(tag, key, value);
  return value;
}
