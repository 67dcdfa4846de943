#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/platform/Security.h>

#include <limits>

namespace Nvx {
namespace Auth {

namespace {

void Wipe(std::string& secret) {
  Security::SecureMemClear(reinterpret_cast<unsigned char*>(secret.data()), secret.size());
  secret.clear();
}

// Assigning over a secret would leave the tail of a longer old value in place: wipe it first.
void ReplaceSecret(std::string& target, const std::string& value) {
  if (&target == &value) {
    return;
  }
  Wipe(target);
  target = value;
}

}  // namespace

Utils::DateTime NVXCredentials::NeverExpires() {
  return Utils::DateTime(Utils::DateTime::TimePoint(std::chrono::microseconds(std::numeric_limits<int64_t>::max())));
}

NVXCredentials::NVXCredentials() : m_expiration(NeverExpires()) {}

NVXCredentials::NVXCredentials(const std::string& accessKeyId, const std::string& secretKey)
    : m_accessKeyId(accessKeyId), m_secretKey(secretKey), m_expiration(NeverExpires()) {}

NVXCredentials::NVXCredentials(const std::string& accessKeyId, const std::string& secretKey,
                               const std::string& sessionToken)
    : m_accessKeyId(accessKeyId), m_secretKey(secretKey), m_sessionToken(sessionToken), m_expiration(NeverExpires()) {}

NVXCredentials::NVXCredentials(const std::string& accessKeyId, const std::string& secretKey,
                               const std::string& sessionToken, const Utils::DateTime& expiration)
    : m_accessKeyId(accessKeyId), m_secretKey(secretKey), m_sessionToken(sessionToken), m_expiration(expiration) {}

NVXCredentials::NVXCredentials(const NVXCredentials& other) = default;

// Copies and wipes instead of moving: a moved short string leaves its bytes in the source's inline buffer.
NVXCredentials::NVXCredentials(NVXCredentials&& other) : NVXCredentials(static_cast<const NVXCredentials&>(other)) {
  other.m_accessKeyId.clear();
  Wipe(other.m_secretKey);
  Wipe(other.m_sessionToken);
  other.m_accountId.clear();
  other.m_features.clear();
}

NVXCredentials& NVXCredentials::operator=(const NVXCredentials& other) {
  if (this != &other) {
    m_accessKeyId = other.m_accessKeyId;
    ReplaceSecret(m_secretKey, other.m_secretKey);
    ReplaceSecret(m_sessionToken, other.m_sessionToken);
    m_expiration = other.m_expiration;
    m_accountId = other.m_accountId;
    m_features = other.m_features;
  }
  return *this;
}

NVXCredentials& NVXCredentials::operator=(NVXCredentials&& other) {
  if (this != &other) {
    *this = static_cast<const NVXCredentials&>(other);
    other.m_accessKeyId.clear();
    Wipe(other.m_secretKey);
    Wipe(other.m_sessionToken);
    other.m_accountId.clear();
    other.m_features.clear();
  }
  return *this;
}

NVXCredentials::~NVXCredentials() {
  Wipe(m_secretKey);
  Wipe(m_sessionToken);
}

bool NVXCredentials::IsExpired() const { return m_expiration <= Utils::DateTime::Now(); }

void NVXCredentials::SetNVXSecretKey(const std::string& secretKey) { ReplaceSecret(m_secretKey, secretKey); }

void NVXCredentials::SetSessionToken(const std::string& sessionToken) { ReplaceSecret(m_sessionToken, sessionToken); }

}  // namespace Auth
}  // namespace Nvx
