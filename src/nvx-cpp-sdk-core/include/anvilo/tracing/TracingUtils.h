#pragma once

#include <anvilo/tracing/Meter.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace anvilo {
namespace components {
namespace tracing {

// Metric names of the request pipeline and the helpers that time a call into a histogram.
class TracingUtils {
 public:
  static const char COUNT_METRIC_TYPE[];
  static const char MICROSECOND_METRIC_TYPE[];
  static const char BYTES_PER_SECOND_METRIC_TYPE[];
  static const char ANVILO_CLIENT_DURATION_METRIC[];
  static const char ANVILO_CLIENT_ENDPOINT_RESOLUTION_METRIC[];
  static const char ANVILO_CLIENT_DESERIALIZATION_METRIC[];
  static const char ANVILO_CLIENT_SERIALIZATION_METRIC[];
  static const char ANVILO_CLIENT_SERVICE_CALL_METRIC[];
  static const char ANVILO_CLIENT_SIGNING_METRIC[];
  static const char ANVILO_CLIENT_SERVICE_BACKOFF_DELAY_METRIC[];
  static const char ANVILO_CLIENT_SERVICE_ATTEMPTS_METRIC[];
  static const char ANVILO_METHOD_NVX_VALUE[];
  static const char ANVILO_SERVICE_DIMENSION[];
  static const char ANVILO_METHOD_DIMENSION[];
  static const char ANVILO_SYSTEM_DIMENSION[];
  static const char ANVILO_METRICS_DNS_DURATION[];
  static const char ANVILO_METRICS_CONNECT_DURATION[];
  static const char ANVILO_METRICS_SSL_DURATION[];
  static const char ANVILO_METRICS_DOWNLOAD_SPEED_METRIC[];
  static const char ANVILO_METRICS_UPLOAD_SPEED_METRIC[];
  static const char ANVILO_METRICS_UNKNOWN_METRIC[];

  // Runs the callable and records how long it took, in microseconds, under the metric name.
  template <typename Fn>
  static auto MakeCallWithTiming(Fn&& fn, const std::string& metricName, const std::shared_ptr<Meter>& meter,
                                 Attributes attributes, const std::string& description = "") -> decltype(fn()) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      RecordExecutionDuration(start, std::chrono::steady_clock::now(), metricName, meter, std::move(attributes),
                              description);
    } else {
      auto result = fn();
      RecordExecutionDuration(start, std::chrono::steady_clock::now(), metricName, meter, std::move(attributes),
                              description);
      return result;
    }
  }

  static void RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point end, const std::string& metricName,
                                      const std::shared_ptr<Meter>& meter, Attributes attributes,
                                      const std::string& description);

  // One histogram per reported core metric of the HTTP client; unknown metrics are left out.
  static void EmitCoreHttpMetrics(const std::map<std::string, int64_t>& metrics, const std::shared_ptr<Meter>& meter,
                                  const Attributes& attributes, const std::string& description = "");

  // The (metric name, unit) under which a core metric is reported.
  static std::pair<std::string, std::string> ConvertCoreMetricToAnvilo(const std::string& name);

  // Records the time from construction to destruction; nothing without a meter.
  class ScopedMetricTimer {
   public:
    ScopedMetricTimer(std::string metricName, std::shared_ptr<Meter> meter, Attributes attributes)
        : m_start(std::chrono::steady_clock::now()),
          m_metricName(std::move(metricName)),
          m_meter(std::move(meter)),
          m_attributes(std::move(attributes)) {}
    ~ScopedMetricTimer() {
      if (m_meter) RecordExecutionDuration(m_start, std::chrono::steady_clock::now(), m_metricName, m_meter, m_attributes, "");
    }
    ScopedMetricTimer(const ScopedMetricTimer&) = delete;
    ScopedMetricTimer& operator=(const ScopedMetricTimer&) = delete;

   private:
    std::chrono::steady_clock::time_point m_start;
    std::string m_metricName;
    std::shared_ptr<Meter> m_meter;
    Attributes m_attributes;
  };
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
