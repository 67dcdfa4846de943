/*
 * Reads claims out of JWTs and judges whether a token is still usable. DecodeSegment turns one
 * dot-separated part into text, and DecodeJwtPayload builds on it to flatten the payload into a
 * map of strings, which GetValueFromJwt and ValidateJwtToken search. The decoding methods report
 * bad input by throwing, whereas ValidateJwtToken turns such exceptions into false. Both expiry
 * tests take the time from ombrel::auth::Now().
 */
#include "auth/jwt_token_util.h"

#include <nvx/core/utils/json/JsonSerializer.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "auth/auth_seams.h"
#include "auth/token_expiration.h"
#include "logger.h"
#include "utils.h"

// JWT parts use the URL form of Base64, without padding, so the two differing characters are
// mapped back and '=' is added up to a multiple of four: "-_8" becomes "+/8=".
std::string JwtTokenUtil::DecodeSegment(const std::string& segment) {
  std::string text = segment;
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text.push_back('=');
  return DecodeBase64EncodedString(text);
}

std::map<std::string, std::string> JwtTokenUtil::DecodeJwtPayload(const std::string& token) {
  const std::size_t first = token.find('.');
  if (first == std::string::npos) throw std::invalid_argument("Invalid JWT token");
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string::npos) throw std::invalid_argument("Invalid JWT token");
  // The payload lies strictly between the first two dots: for "aaa.bbb.ccc" they are at 3 and 7,
  // so three characters are taken from position 4. What follows the second dot is not read.
  const std::string payload = DecodeSegment(token.substr(first + 1, second - first - 1));
  if (payload.empty()) throw std::runtime_error("Failed to decode JWT payload");
  const Nvx::Utils::Json::JsonValue json(payload);
  if (!json.WasParseSuccessful()) {
    throw std::runtime_error("Failed to parse JWT payload as JSON: " + json.GetErrorMessage());
  }
  std::map<std::string, std::string> claims;
  const auto view = json.View();
  // Valid JSON that is not an object, such as an array, gives an empty map, so a later lookup
  // reports the claim as missing.
  if (!view.IsObject()) return claims;
  for (const auto& [name, value] : view.GetAllObjects()) {
    // Integers are tested before floating-point numbers so that a time like 1700000000 keeps its
    // plain digits; a fraction such as 1.5 becomes "1.500000".
    if (value.IsString()) {
      claims[name] = value.AsString();
    } else if (value.IsIntegerType()) {
      claims[name] = std::to_string(value.AsInteger());
    } else if (value.IsFloatingPointType()) {
      claims[name] = std::to_string(value.AsDouble());
    } else if (value.IsBool()) {
      claims[name] = value.AsBool() ? "true" : "false";
    } else {
      OMBREL_LOG_DEBUG("Unsupported JSON value type for key '" + name + "'");
      // Arrays, nested objects and null keep their name in the map, so a lookup finds the claim
      // but gets this marker instead of its value.
      claims[name] = "unsupported_type";
    }
  }
  return claims;
}

std::string JwtTokenUtil::GetValueFromJwt(const std::string& token, const std::string& name) {
  const auto claims = DecodeJwtPayload(token);
  const auto it = claims.find(name);
  // An absent claim throws, whereas one that is present with an empty string is returned as empty.
  if (it == claims.end()) throw std::runtime_error("Key '" + name + "' not found in JWT payload");
  return it->second;
}

bool JwtTokenUtil::IsTokenExpired(const std::string& expiration, std::chrono::seconds margin) {
  long long expiry = 0;
  try {
    // Expects seconds since the epoch. Text that does not start with a number, or whose number
    // does not fit a long long, counts as expired.
    expiry = std::stoll(expiration);
  } catch (const std::exception& e) {
    OMBREL_LOG_ERROR("Failed to parse expiration timestamp: " + std::string(e.what()));
    return true;
  }
  using namespace std::chrono;
  const auto now = ombrel::auth::Now();
  // Compared in microseconds, the clock's own resolution; an expiry beyond what
  // the clock can hold never comes.
  const long long nowUs = duration_cast<microseconds>(now.time_since_epoch()).count();
  // The largest count of seconds that can be multiplied by 1000000 without overflow,
  // 9223372036854; the branches below settle values at or beyond it on either side without
  // multiplying.
  const long long limit = std::numeric_limits<long long>::max() / 1000000;
  bool expired;
  if (expiry >= limit) {
    expired = false;
  } else if (expiry <= -limit) {
    expired = true;
  } else {
    // The margin makes a token count as expired early, and the boundary itself is included: with
    // expiry 1000 and a margin of 60 s, it is expired from second 940 on.
    expired = nowUs + duration_cast<microseconds>(margin).count() >= expiry * 1000000LL;
  }
  OMBREL_LOG_DEBUG("Token expiration time: " + std::to_string(expiry) +
                   ", is_expired: " + (expired ? "true" : "false"));
  return expired;
}

// Checks the header's alg first, then the aud and exp claims, and stops at the first that fails.
// The reason goes to the debug log; the caller just gets false.
bool JwtTokenUtil::ValidateJwtToken(const std::string& token, const std::string& clientId) {
  const std::size_t dot = token.find('.');
  if (dot == std::string::npos) {
    OMBREL_LOG_DEBUG("Invalid JWT token structure");
    return false;
  }
  try {
    const std::string header = DecodeSegment(token.substr(0, dot));
    if (header.empty()) {
      OMBREL_LOG_DEBUG("Failed to decode JWT token");
      return false;
    }
    const Nvx::Utils::Json::JsonValue json(header);
    if (!json.WasParseSuccessful()) {
      OMBREL_LOG_DEBUG("Failed to parse JWT token");
      return false;
    }
    const auto view = json.View();
    // The order matters: the value must be an object and hold alg before its text is read.
    if (!view.IsObject() || !view.ValueExists("alg") || view.GetString("alg").empty() ||
        view.GetString("alg") == "none") {
      OMBREL_LOG_DEBUG("Missing alg key in JWT token");
      return false;
    }
    // Throws when the token has a single dot or an unreadable payload; the handler below turns
    // that into false.
    const auto claims = DecodeJwtPayload(token);
    const auto aud = claims.find("aud");
    if (aud == claims.end()) {
      OMBREL_LOG_DEBUG("Missing aud key in JWT token");
      return false;
    }
    if (aud->second != clientId) {
      OMBREL_LOG_DEBUG("aud key in JWT token does not match client id");
      return false;
    }
    const auto exp = claims.find("exp");
    if (exp == claims.end()) {
      OMBREL_LOG_DEBUG("Missing exp key in JWT token");
      return false;
    }
    // Read as every other token expiry is, so a token kept after a fetch passes here too.
    const auto expiry = ombrel::auth::ParseTokenExpiration(exp->second);
    if (!expiry) {
      OMBREL_LOG_DEBUG("Unreadable exp key in JWT token");
      return false;
    }
    // Whole seconds and no margin, unlike IsTokenExpired: a token with exp 1000 is still accepted
    // at 999.9 and refused from 1000 on.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(ombrel::auth::Now());
    if (*expiry <= now) {
      OMBREL_LOG_DEBUG("Already expired JWT token");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    OMBREL_LOG_DEBUG("Exception occurred while validating JWT token: " + std::string(e.what()));
    return false;
  }
}
