#include "auth/token_expiration.h"

#include <cerrno>
#include <cstdlib>

namespace ombrel::auth {

std::optional<std::chrono::system_clock::time_point> ParseTokenExpiration(const std::string& text) {
  errno = 0;
  const char* begin = text.c_str();
  char* end = nullptr;
  long long seconds = std::strtoll(begin, &end, 10);
  if (end == begin) return std::nullopt;
  // strtoll saturates at the 64-bit limits with ERANGE: the clamp below covers that too.
  using Duration = std::chrono::system_clock::duration;
  constexpr long long kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  if (seconds < -kMaxSeconds) seconds = -kMaxSeconds;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace ombrel::auth
