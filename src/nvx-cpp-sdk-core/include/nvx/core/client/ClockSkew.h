#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/DateTime.h>

#include <atomic>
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

// The clock correction one client shares across all its requests: server clock minus local clock,
// in milliseconds, 0 at first. Requests copy it when they start and may replace it at any time.
class ClientSkew {
 public:
  int64_t Get() const { return m_skewMs.load(std::memory_order_acquire); }
  // Gives the value it replaced.
  int64_t Exchange(int64_t skewMs) { return m_skewMs.exchange(skewMs, std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> m_skewMs{0};
};

// After a success: a usable measurement becomes the client's skew. True when it was stored.
bool RecordClockSkew(ClientSkew& clientSkew, const ClockSkewMeasurement& measurement);

// After a failure signed with signingSkewMs: a usable measurement becomes the client's skew; when it
// moved by more than 4 minutes and the error looks like a rejected signature (access denied, time
// too skewed, invalid or mismatched signature, or an "AuthFailure"), the error is made retryable,
// a warning is logged and the result is true.
bool AdjustClockSkew(ClientSkew& clientSkew, const ClockSkewMeasurement& measurement, int64_t signingSkewMs,
                     Client::NVXError<Client::CoreErrors>& error);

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
