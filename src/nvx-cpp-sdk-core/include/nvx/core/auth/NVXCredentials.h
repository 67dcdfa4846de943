#pragma once

#include <nvx/core/client/UserAgentFeature.h>
#include <nvx/core/client/UserAgentFeatureSet.h>
#include <nvx/core/utils/DateTime.h>

#include <string>

namespace Nvx {
namespace Auth {

// One set of credentials: access key id, secret key, optional session token, expiration, account id
// and the sources that produced them. A plain value: copied freely, never shared between threads.
// The secret key and the session token are wiped before their storage is given back.
class NVXCredentials {
 public:
  using FeatureSet = Client::UserAgentFeatureSet;

  NVXCredentials();
  NVXCredentials(const std::string& accessKeyId, const std::string& secretKey);
  NVXCredentials(const std::string& accessKeyId, const std::string& secretKey, const std::string& sessionToken);
  NVXCredentials(const std::string& accessKeyId, const std::string& secretKey, const std::string& sessionToken,
                 const Utils::DateTime& expiration);
  NVXCredentials(const NVXCredentials& other);
  // Takes every field over; the source is left with empty texts (its secrets wiped) and no features.
  // Secrets held on the heap change owner without a copy.
  NVXCredentials(NVXCredentials&& other);
  NVXCredentials& operator=(const NVXCredentials& other);
  NVXCredentials& operator=(NVXCredentials&& other);
  ~NVXCredentials();

  // Neither an access key id nor a secret key.
  bool IsEmpty() const { return m_accessKeyId.empty() && m_secretKey.empty(); }
  // The expiration is not later than now.
  bool IsExpired() const;
  bool IsExpiredOrEmpty() const { return IsEmpty() || IsExpired(); }
  // Both keys present: the only credentials a chain accepts.
  bool IsComplete() const { return !m_accessKeyId.empty() && !m_secretKey.empty(); }

  const std::string& GetNVXAccessKeyId() const { return m_accessKeyId; }
  const std::string& GetNVXSecretKey() const { return m_secretKey; }
  const std::string& GetSessionToken() const { return m_sessionToken; }
  const Utils::DateTime& GetExpiration() const { return m_expiration; }
  const std::string& GetAccountId() const { return m_accountId; }
  const FeatureSet& GetUserAgentFeatures() const { return m_features; }

  void SetNVXAccessKeyId(const std::string& accessKeyId) { m_accessKeyId = accessKeyId; }
  // A null text is taken as empty.
  void SetNVXAccessKeyId(const char* accessKeyId) { m_accessKeyId = accessKeyId != nullptr ? accessKeyId : ""; }
  void SetNVXSecretKey(const std::string& secretKey);
  void SetSessionToken(const std::string& sessionToken);
  // Take the text over; the argument is left empty, with no copy of the secret left in it.
  void SetNVXSecretKey(std::string&& secretKey);
  void SetSessionToken(std::string&& sessionToken);
  // Copy a C text straight into the record, with no temporary string left holding the secret; a null
  // text is taken as empty.
  void SetNVXSecretKey(const char* secretKey);
  void SetSessionToken(const char* sessionToken);
  void SetExpiration(const Utils::DateTime& expiration) { m_expiration = expiration; }
  void SetAccountId(const std::string& accountId) { m_accountId = accountId; }
  // A null text is taken as empty.
  void SetAccountId(const char* accountId) { m_accountId = accountId != nullptr ? accountId : ""; }
  // A feature already present changes nothing.
  void AddUserAgentFeature(Client::UserAgentFeature feature) { m_features.insert(feature); }
  void SetUserAgentFeatures(const FeatureSet& features) { m_features = features; }

  // The latest representable time: credentials that carry it never expire.
  static Utils::DateTime NeverExpires();

 private:
  std::string m_accessKeyId;
  std::string m_secretKey;
  std::string m_sessionToken;
  Utils::DateTime m_expiration;
  std::string m_accountId;
  FeatureSet m_features;
};

}  // namespace Auth
}  // namespace Nvx
