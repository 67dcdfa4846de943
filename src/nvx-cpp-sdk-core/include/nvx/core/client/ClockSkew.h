#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/DateTime.h>

#include <cstdint>
#include <optional>

namespace Nvx {
namespace Internal {

// A cached answer ("age") says nothing about the server's clock now.
inline constexpr char CLOCK_SKEW_AGE_HEADER[] = "age";

// What one answer tells about the server's clock.
struct ClockSkewMeasurement {
  std::optional<Utils::DateTime> serverTime;
  Utils::DateTime requestTime;
  Utils::DateTime responseTime;
  bool hasAgeHeader = false;

  // A measurement counts when the server's time is known, the answer was not cached, and the round
  // trip took at most 15 minutes.
  bool IsUsable() const;
  // Server time minus the response time, in milliseconds.
  int64_t Skew() const;
};

ClockSkewMeasurement MakeClockSkewMeasurement(const Http::HeaderValueCollection& headers,
                                              const Utils::DateTime& requestTime,
                                              const Utils::DateTime& responseTime);

}  // namespace Internal
}  // namespace Nvx

namespace anvilo {
namespace client {
namespace Utils {

// The time an error answer was given ("x-nvz-date", else "date"); the epoch when it carries neither,
// an invalid time when the value does not parse.
Nvx::Utils::DateTime GetServerTimeFromError(const Nvx::Client::NVXError<Nvx::Client::CoreErrors>& error);

}  // namespace Utils
}  // namespace client
}  // namespace anvilo
