#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/platform/Security.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace Nvx {
namespace Auth {

namespace {

void Wipe(std::string& secret) {
  if (secret.empty()) {
    return;
  }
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

void ReplaceSecret(std::string& target, const char* value) {
  Wipe(target);
  if (value != nullptr) {
    target = value;
  }
}

// Whether the characters sit in the string object itself: moving such a string copies them and
// leaves them behind in the source.
bool IsInline(const std::string& text) {
  const auto object = reinterpret_cast<std::uintptr_t>(&text);
  const auto characters = reinterpret_cast<std::uintptr_t>(text.data());
  return characters >= object && characters < object + sizeof(std::string);
}

// Moves a secret without leaving a copy of it in the source: a heap buffer changes owner, inline
// characters are copied and wiped.
void TakeSecret(std::string& target, std::string& source) {
  if (&target == &source) {
    return;
  }
  Wipe(target);
  if (IsInline(source)) {
    target = source;
    Wipe(source);
  } else {
    // The target's old (wiped) buffer may come back to the source here: it holds nothing.
    target = std::move(source);
    source.clear();
  }
}

void LeaveEmpty(std::string& accessKeyId, std::string& accountId, NVXCredentials::FeatureSet& features) {
  accessKeyId.clear();
  accountId.clear();
  features.clear();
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

NVXCredentials::NVXCredentials(NVXCredentials&& other)
    : m_accessKeyId(std::move(other.m_accessKeyId)),
      m_expiration(other.m_expiration),
      m_accountId(std::move(other.m_accountId)),
      m_features(std::move(other.m_features)) {
  TakeSecret(m_secretKey, other.m_secretKey);
  TakeSecret(m_sessionToken, other.m_sessionToken);
  LeaveEmpty(other.m_accessKeyId, other.m_accountId, other.m_features);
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
    m_accessKeyId = std::move(other.m_accessKeyId);
    TakeSecret(m_secretKey, other.m_secretKey);
    TakeSecret(m_sessionToken, other.m_sessionToken);
    m_expiration = other.m_expiration;
    m_accountId = std::move(other.m_accountId);
    m_features = std::move(other.m_features);
    LeaveEmpty(other.m_accessKeyId, other.m_accountId, other.m_features);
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

void NVXCredentials::SetNVXSecretKey(const char* secretKey) { ReplaceSecret(m_secretKey, secretKey); }

void NVXCredentials::SetSessionToken(const char* sessionToken) { ReplaceSecret(m_sessionToken, sessionToken); }

void NVXCredentials::SetNVXSecretKey(std::string&& secretKey) { TakeSecret(m_secretKey, secretKey); }

void NVXCredentials::SetSessionToken(std::string&& sessionToken) { TakeSecret(m_sessionToken, sessionToken); }

}  // namespace Auth
}  // namespace Nvx
