#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstdlib>

namespace Nvx {
namespace Internal {

namespace {
constexpr int64_t kMaxRoundTripMs = 15 * 60 * 1000;
// A smaller change of the measured skew cannot explain a rejected signature.
constexpr int64_t kSkewChangeThresholdMs = 4 * 60 * 1000;
constexpr char kTag[] = "NVXClient";

bool IsSignatureRejection(const Client::NVXError<Client::CoreErrors>& error) {
  switch (error.GetErrorType()) {
    case Client::CoreErrors::ACCESS_DENIED:
    case Client::CoreErrors::REQUEST_TIME_TOO_SKEWED:
    case Client::CoreErrors::INVALID_SIGNATURE:
    case Client::CoreErrors::SIGNATURE_DOES_NOT_MATCH:
      return true;
    default:
      return error.GetExceptionName() == "AuthFailure";
  }
}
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

bool RecordClockSkew(ClientSkew& clientSkew, const ClockSkewMeasurement& measurement) {
  if (!measurement.IsUsable()) return false;
  clientSkew.Exchange(measurement.Skew());
  return true;
}

bool AdjustClockSkew(ClientSkew& clientSkew, const ClockSkewMeasurement& measurement, int64_t signingSkewMs,
                     Client::NVXError<Client::CoreErrors>& error) {
  bool changed = false;
  if (measurement.IsUsable()) {
    const int64_t skew = measurement.Skew();
    clientSkew.Exchange(skew);
    changed = std::llabs(signingSkewMs - skew) > kSkewChangeThresholdMs;
  }
  if (!changed || !IsSignatureRejection(error)) return false;
  NVX_LOGSTREAM_WARN(kTag, "Signature check likely failed due to clock skew; adjusting the signing timestamp and retrying.");
  error.SetRetryableType(Client::RetryableType::RETRYABLE);
  return true;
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
