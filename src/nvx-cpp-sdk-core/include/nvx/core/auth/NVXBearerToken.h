#pragma once

#include <nvx/core/utils/DateTime.h>

#include <string>
#include <utility>

namespace Nvx {
namespace Auth {

// An access token and when it stops being valid; an empty text means no token.
class NVXBearerToken {
 public:
  NVXBearerToken() : m_expiration(0.0) {}
  NVXBearerToken(std::string token, const Utils::DateTime& expiration)
      : m_token(std::move(token)), m_expiration(expiration) {}

  const std::string& GetToken() const { return m_token; }
  const Utils::DateTime& GetExpiration() const { return m_expiration; }
  void SetToken(const std::string& token) { m_token = token; }
  void SetExpiration(const Utils::DateTime& expiration) { m_expiration = expiration; }
  bool IsEmpty() const { return m_token.empty(); }
  // Empty, or its expiration is not later than now.
  bool IsExpiredOrEmpty() const { return IsEmpty() || !(Utils::DateTime::Now() < m_expiration); }

 private:
  std::string m_token;
  Utils::DateTime m_expiration;
};

// A source of bearer tokens; callable from any thread.
class NVXBearerTokenProviderBase {
 public:
  virtual ~NVXBearerTokenProviderBase() = default;
  virtual NVXBearerToken GetNVXBearerToken() = 0;
};

}  // namespace Auth
}  // namespace Nvx
