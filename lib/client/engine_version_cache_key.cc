#include "client/engine_version_cache_key.h"

#include <sql.h>

#include "connection_settings.h"
#include "sql_exception.h"

bool IsConnectionCachingEnabled(const ConnectionSettings& settings) {
  return settings.GetAsBool("EnableConnectionCaching");
}

std::string CredentialIdentity(std::string_view access_key_id, std::string_view secret_access_key,
                               std::string_view session_token) {
  std::string secret_part;
  secret_part.reserve(secret_access_key.size() + 1 + session_token.size());
  secret_part.append(secret_access_key).append("\n").append(session_token);
  const std::size_t hash = std::hash<std::string>{}(secret_part);
  // The copy of the secret is wiped before its memory is given back.
  for (char& c : secret_part) *const_cast<volatile char*>(&c) = 0;
  return std::string(access_key_id) + "\n" + std::to_string(static_cast<unsigned long long>(hash));
}

std::string BuildEngineVersionCacheKey(const ConnectionSettings& settings,
                                       const std::function<std::string()>& credential_identity) {
  const std::string base = settings.GetParameter("NvxRegion") + "\n" + settings.GetParameter("EndpointOverride") +
                           "\n" + settings.GetParameter("Workgroup");
  const AuthenticationType type = StringToAuthenticationType(settings.GetParameter("AuthenticationType"));
  if (type == AuthenticationType::VINTREL_IAM || type == AuthenticationType::VINTREL_BROWSER_HVN) {
    return "vintrel\n" + base + "\n" + settings.GetParameter("VintrelDomainId") + "\n" +
           settings.GetParameter("VintrelProjectId") + "\n" + settings.GetParameter("VintrelDomainRegion") + "\n" +
           settings.GetParameter("VintrelEndpointOverride");
  }
  if (!credential_identity) OMBREL_THROW("The connection has no credentials provider.", "HY000", SQL_ERROR);
  return "credential\n" + base + "\n" + credential_identity();
}
