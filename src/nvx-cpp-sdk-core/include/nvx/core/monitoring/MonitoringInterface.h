#pragma once

#include <nvx/core/client/HttpResponseOutcome.h>
#include <nvx/core/http/HttpRequest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Nvx {
namespace Monitoring {

// The HTTP-client metrics of one attempt: metric name to value.
struct CoreMetricsCollection {
  std::map<std::string, int64_t> httpClientMetrics;
};

// Told about every call and attempt of the service clients. Its operations run on the request
// threads, many at once; a context belongs to one call.
class MonitoringInterface {
 public:
  virtual ~MonitoringInterface() = default;
  // The returned context is the monitor's; it is released by OnFinish.
  virtual void* OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                                 const std::shared_ptr<const Http::HttpRequest>& request) const = 0;
  virtual void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                                  const std::shared_ptr<const Http::HttpRequest>& request,
                                  const Client::HttpResponseOutcome& outcome,
                                  const CoreMetricsCollection& metricsFromCore, void* context) const = 0;
  virtual void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                               const std::shared_ptr<const Http::HttpRequest>& request,
                               const Client::HttpResponseOutcome& outcome,
                               const CoreMetricsCollection& metricsFromCore, void* context) const = 0;
  virtual void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                              const std::shared_ptr<const Http::HttpRequest>& request, void* context) const = 0;
  virtual void OnFinish(const std::string& serviceName, const std::string& requestName,
                        const std::shared_ptr<const Http::HttpRequest>& request, void* context) const = 0;
};

class MonitoringFactory {
 public:
  virtual ~MonitoringFactory() = default;
  // A new monitor, or null when this factory has none to offer.
  virtual std::unique_ptr<MonitoringInterface> CreateMonitoringInstance() const = 0;
};

}  // namespace Monitoring
}  // namespace Nvx
