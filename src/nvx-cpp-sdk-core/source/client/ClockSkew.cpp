#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/utils/StringUtils.h>

namespace Nvx {
namespace Internal {

namespace {
constexpr int64_t kMaxRoundTripMs = 15 * 60 * 1000;
}  // namespace

bool ClockSkewMeasurement::IsUsable() const {
  return serverTime.has_value() && !hasAgeHeader && (responseTime - requestTime) <= kMaxRoundTripMs;
}

int64_t ClockSkewMeasurement::Skew() const { return serverTime ? serverTime->Millis() - responseTime.Millis() : 0; }

ClockSkewMeasurement MakeClockSkewMeasurement(const Http::HeaderValueCollection& headers,
                                              const Utils::DateTime& requestTime,
                                              const Utils::DateTime& responseTime) {
  ClockSkewMeasurement measurement;
  const auto date = headers.find(Utils::StringUtils::ToLower(Http::DATE_HEADER));
  if (date != headers.end()) {
    Utils::DateTime serverTime(date->second, Utils::DateFormat::AUTO_DETECT);
    if (serverTime) measurement.serverTime = serverTime;
  }
  measurement.hasAgeHeader = headers.count(CLOCK_SKEW_AGE_HEADER) != 0;
  measurement.requestTime = requestTime;
  measurement.responseTime = responseTime;
  return measurement;
}

}  // namespace Internal
}  // namespace Nvx

namespace anvilo {
namespace client {
namespace Utils {

Nvx::Utils::DateTime GetServerTimeFromError(const Nvx::Client::NVXError<Nvx::Client::CoreErrors>& error) {
  const auto& headers = error.GetResponseHeaders();
  auto it = headers.find(Nvx::Utils::StringUtils::ToLower(Nvx::Http::NVX_DATE_HEADER));
  if (it == headers.end()) it = headers.find(Nvx::Utils::StringUtils::ToLower(Nvx::Http::DATE_HEADER));
  if (it == headers.end()) return Nvx::Utils::DateTime();
  return Nvx::Utils::DateTime(it->second, Nvx::Utils::DateFormat::AUTO_DETECT);
}

}  // namespace Utils
}  // namespace client
}  // namespace anvilo
