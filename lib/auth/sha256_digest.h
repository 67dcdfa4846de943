#pragma once
// The SHA-256 digest the sign-in flows need (the PKCE challenge), kept behind
// one function so that its implementation can change in one place.

#include <string>
#include <string_view>

namespace ombrel::auth {

// The 32-byte digest of the bytes.
std::string Sha256Digest(std::string_view bytes);

}  // namespace ombrel::auth
