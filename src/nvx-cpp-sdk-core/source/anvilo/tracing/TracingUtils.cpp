#include <anvilo/tracing/TracingUtils.h>
#include <nvx/core/monitoring/HttpClientMetrics.h>
#include <nvx/core/utils/logging/NVXLogging.h>

namespace anvilo {
namespace components {
namespace tracing {

namespace {
constexpr char kLogTag[] = "TracingUtil";
}  // namespace

const char TracingUtils::COUNT_METRIC_TYPE[] = "Count";
const char TracingUtils::MICROSECOND_METRIC_TYPE[] = "Microseconds";
const char TracingUtils::BYTES_PER_SECOND_METRIC_TYPE[] = "Bytes/Second";
const char TracingUtils::ANVILO_CLIENT_DURATION_METRIC[] = "anvilo.client.duration";
const char TracingUtils::ANVILO_CLIENT_ENDPOINT_RESOLUTION_METRIC[] = "anvilo.client.resolve_endpoint_duration";
const char TracingUtils::ANVILO_CLIENT_DESERIALIZATION_METRIC[] = "anvilo.client.deserialization_duration";
const char TracingUtils::ANVILO_CLIENT_SERIALIZATION_METRIC[] = "anvilo.client.serialization_duration";
const char TracingUtils::ANVILO_CLIENT_SERVICE_CALL_METRIC[] = "anvilo.client.service_call_duration";
const char TracingUtils::ANVILO_CLIENT_SIGNING_METRIC[] = "anvilo.client.auth.signing_duration";
const char TracingUtils::ANVILO_CLIENT_SERVICE_BACKOFF_DELAY_METRIC[] = "anvilo.client.backoff_delay";
const char TracingUtils::ANVILO_CLIENT_SERVICE_ATTEMPTS_METRIC[] = "anvilo.client.attempts";
const char TracingUtils::ANVILO_METHOD_NVX_VALUE[] = "nvx-api";
const char TracingUtils::ANVILO_SERVICE_DIMENSION[] = "rpc.service";
const char TracingUtils::ANVILO_METHOD_DIMENSION[] = "rpc.method";
const char TracingUtils::ANVILO_SYSTEM_DIMENSION[] = "rpc.system";
const char TracingUtils::ANVILO_METRICS_DNS_DURATION[] = "anvilo.client.http.dns_duration";
const char TracingUtils::ANVILO_METRICS_CONNECT_DURATION[] = "anvilo.client.http.connect_duration";
const char TracingUtils::ANVILO_METRICS_SSL_DURATION[] = "anvilo.client.http.ssl_duration";
const char TracingUtils::ANVILO_METRICS_DOWNLOAD_SPEED_METRIC[] = "anvilo.client.http.download_speed";
const char TracingUtils::ANVILO_METRICS_UPLOAD_SPEED_METRIC[] = "anvilo.client.http.upload_speed";
const char TracingUtils::ANVILO_METRICS_UNKNOWN_METRIC[] = "anvilo.client.http.unknown_metric";

void TracingUtils::RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                           std::chrono::steady_clock::time_point end, const std::string& metricName,
                                           const std::shared_ptr<Meter>& meter, Attributes attributes,
                                           const std::string& description) {
  if (!meter) return;
  auto histogram = meter->CreateHistogram(metricName, MICROSECOND_METRIC_TYPE, description);
  if (!histogram) {
    NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, kLogTag, "Failed to create histogram");
    return;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000;
  histogram->record(static_cast<double>(micros), std::move(attributes));
}

void TracingUtils::EmitCoreHttpMetrics(const std::map<std::string, int64_t>& metrics,
                                       const std::shared_ptr<Meter>& meter, const Attributes& attributes,
                                       const std::string& description) {
  if (!meter) return;
  for (const auto& [name, value] : metrics) {
    const auto [metric, unit] = ConvertCoreMetricToAnvilo(name);
    if (metric == ANVILO_METRICS_UNKNOWN_METRIC) continue;
    auto histogram = meter->CreateHistogram(metric, unit, description);
    if (!histogram) {
      NVX_LOG(Nvx::Utils::Logging::LogLevel::Error, kLogTag, "Failed to create histogram");
      continue;
    }
    histogram->record(static_cast<double>(value), attributes);
  }
}

std::pair<std::string, std::string> TracingUtils::ConvertCoreMetricToAnvilo(const std::string& name) {
  using Nvx::Monitoring::HttpClientMetricsType;
  switch (Nvx::Monitoring::GetHttpClientMetricTypeByName(name)) {
    case HttpClientMetricsType::ConnectLatency:
      return {ANVILO_METRICS_CONNECT_DURATION, MICROSECOND_METRIC_TYPE};
    case HttpClientMetricsType::DnsLatency:
      return {ANVILO_METRICS_DNS_DURATION, MICROSECOND_METRIC_TYPE};
    case HttpClientMetricsType::SslLatency:
      return {ANVILO_METRICS_SSL_DURATION, MICROSECOND_METRIC_TYPE};
    case HttpClientMetricsType::DownloadSpeed:
      return {ANVILO_METRICS_DOWNLOAD_SPEED_METRIC, BYTES_PER_SECOND_METRIC_TYPE};
    case HttpClientMetricsType::UploadSpeed:
      return {ANVILO_METRICS_UPLOAD_SPEED_METRIC, BYTES_PER_SECOND_METRIC_TYPE};
    default:
      return {ANVILO_METRICS_UNKNOWN_METRIC, "unknown"};
  }
}

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
