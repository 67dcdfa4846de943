/*
 * Compares SSO sessions by value and looks up raw profile properties; a missing key and a key
 * stored with an empty value both read as an empty string.
 */
#include <nvx/core/config/Profile.h>

namespace Nvx {
namespace Config {

bool Profile::SsoSession::operator==(const SsoSession& other) const {
  return m_name == other.m_name && m_ssoRegion == other.m_ssoRegion && m_ssoStartUrl == other.m_ssoStartUrl &&
         m_allKeyValPairs == other.m_allKeyValPairs;
}

std::string Profile::GetValue(const std::string& key) const {
  auto found = m_allKeyValPairs.find(key);
  return found == m_allKeyValPairs.end() ? std::string() : found->second;
}

}  // namespace Config
}  // namespace Nvx
