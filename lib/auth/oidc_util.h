#pragma once
// Proof Key for Code Exchange: the secret code verifier a browser sign-in keeps
// and the S256 challenge it sends with the authorization request.

#include <string>

class OidcUtil {
 public:
  // 128 characters of URL-safe Base64 over 96 secure random bytes. Throws a
  // runtime error when no random source can be made or a draw fails.
  static std::string GenerateCodeVerifier();
  // The unpadded URL-safe Base64 of the SHA-256 digest of the verifier's
  // characters up to its first NUL: 43 characters.
  static std::string GenerateCodeChallenge(const std::string& verifier);
  // Standard Base64 turned URL-safe: '+' to '-', '/' to '_', '=' removed.
  static std::string ToUrlSafe(std::string base64);
};
