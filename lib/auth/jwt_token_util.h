#pragma once
// Reading JSON Web Tokens in their compact form (header.payload.signature):
// the payload's claims as texts, an expiry test with a margin, and the shape
// and claim checks of an ID token against an OAuth client id. Signatures are
// not verified here.

#include <chrono>
#include <map>
#include <string>

class JwtTokenUtil {
 public:
  // Top-level payload members as texts: strings as they are, integral numbers
  // as saturated 32-bit decimals, other numbers with six decimals, booleans as
  // "true"/"false", anything else "unsupported_type". Throws
  // std::invalid_argument "Invalid JWT token" without two dots, and
  // std::runtime_error when the payload does not decode or parse.
  static std::map<std::string, std::string> DecodeJwtPayload(const std::string& token);
  // Throws as DecodeJwtPayload, and "Key '<name>' not found in JWT payload".
  static std::string GetValueFromJwt(const std::string& token, const std::string& name);
  // True when now + margin is at or past the expiry (seconds since the epoch),
  // or when the text is not a number.
  static bool IsTokenExpired(const std::string& expiration, std::chrono::seconds margin);
  // True for a token with a real "alg", an "aud" equal to the client id and an
  // "exp" in the future; every refusal is a DEBUG line.
  static bool ValidateJwtToken(const std::string& token, const std::string& clientId);
  // A segment's bytes: URL-safe or standard Base64, padding optional; empty
  // when it does not decode.
  static std::string DecodeSegment(const std::string& segment);
};
