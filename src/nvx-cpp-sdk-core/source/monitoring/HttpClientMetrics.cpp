/*
 * Translates between metric types and their names through one table indexed by the enum value.
 */
#include <nvx/core/monitoring/HttpClientMetrics.h>

#include <iterator>

namespace Nvx {
namespace Monitoring {
namespace {
// The position of a name has to equal the numeric value of its enumerator, since both functions
// cast between the two.
const char* const httpClientMetricsNames[] = {
    "DestinationIp", "AcquireConnectionLatency", "ConnectionReused", "ConnectLatency", "RequestLatency",
    "DnsLatency",    "TcpLatency",               "SslLatency",       "DownloadSpeed",  "Throughput",
    "UploadSpeed",   "Unknown",                  "TimeToFirstByte",  "TimeToConnect"};
constexpr int kCount = static_cast<int>(std::size(httpClientMetricsNames));
}  // namespace

// A value outside the table gives "Unknown" instead of reading past its end.
std::string GetHttpClientMetricNameByType(HttpClientMetricsType type) {
  const int value = static_cast<int>(type);
  return (value >= 0 && value < kCount) ? httpClientMetricsNames[value] : "Unknown";
}

// The match is exact and case-sensitive; an unlisted name gives Unknown.
HttpClientMetricsType GetHttpClientMetricTypeByName(const std::string& name) {
  for (int i = 0; i < kCount; ++i) {
    if (name == httpClientMetricsNames[i]) return static_cast<HttpClientMetricsType>(i);
  }
  return HttpClientMetricsType::Unknown;
}

}  // namespace Monitoring
}  // namespace Nvx
