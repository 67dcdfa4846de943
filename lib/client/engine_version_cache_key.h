#pragma once
// Connections that share region, endpoint, work group and identity resolve
// their engine from one process-wide cache entry; these build its key.

#include <functional>
#include <string>
#include <string_view>

class ConnectionSettings;

// True only when EnableConnectionCaching is "1".
bool IsConnectionCachingEnabled(const ConnectionSettings& settings);

// The access key id, a newline and the decimal hash of secret + "\n" + token:
// tells credentials apart without holding their secret parts.
std::string CredentialIdentity(std::string_view access_key_id, std::string_view secret_access_key,
                               std::string_view session_token);

// The work-group cache key. Project-connection types key on their project;
// every other type on the identity of its current credentials, which
// `credential_identity` gives (it may sign the user in).
std::string BuildEngineVersionCacheKey(const ConnectionSettings& settings,
                                       const std::function<std::string()>& credential_identity);
