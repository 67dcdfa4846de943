#pragma once

#include <string>

namespace Nvx {
namespace Monitoring {

enum class HttpClientMetricsType {
  DestinationIp = 0,
  AcquireConnectionLatency,
  ConnectionReused,
  ConnectLatency,
  RequestLatency,
  DnsLatency,
  TcpLatency,
  SslLatency,
  DownloadSpeed,
  Throughput,
  UploadSpeed,
  Unknown,
  TimeToFirstByte,
  TimeToConnect
};

// The metric's name; a value outside the table gives "Unknown".
std::string GetHttpClientMetricNameByType(HttpClientMetricsType type);
// Exact, case-sensitive; an unknown name gives Unknown.
HttpClientMetricsType GetHttpClientMetricTypeByName(const std::string& name);

}  // namespace Monitoring
}  // namespace Nvx
