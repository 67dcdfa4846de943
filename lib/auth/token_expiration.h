#pragma once
// The one reading of a token expiry text (whole seconds since the epoch), shared
// by the token cache file and the ID tokens of the browser sign-in, so a token
// read from either place gets the same time point.

#include <chrono>
#include <optional>
#include <string>

namespace ombrel::auth {

// Leading blanks, an optional sign and the digits that follow; the rest of the
// text is ignored. None when there are no digits. A value beyond what the
// system clock holds (about the year 2262) is clamped to the latest (or
// earliest) whole second it can hold, so a far-future expiry stays far in the
// future and reads back unchanged once written as whole seconds.
std::optional<std::chrono::system_clock::time_point> ParseTokenExpiration(const std::string& text);

}  // namespace ombrel::auth
