#pragma once
// The SHA-256 digest the sign-in flows need (the PKCE challenge), kept behind
// one function so that its implementation can change in one place.

#include <string>
#include <string_view>

namespace ombrel::auth {

// The 32-byte digest of the bytes, by the SDK's hashing (set up with the SDK);
// throws std::runtime_error when that is not available.
std::string Sha256Digest(std::string_view bytes);

}  // namespace ombrel::auth
