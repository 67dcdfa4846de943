#pragma once

#include <nvx/core/monitoring/MonitoringInterface.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Nvx {
namespace Monitoring {

using MonitoringFactoryCreateFunction = std::function<std::unique_ptr<MonitoringFactory>()>;

// The process-wide monitor list exists from InitMonitoring to CleanupMonitoring, which SDK start and
// shut-down call; in between it is only read. Without a list every dispatch does nothing.
void InitMonitoring(const std::vector<MonitoringFactoryCreateFunction>& monitoringFactoryCreateFunctions);
void AddMonitoring(const std::vector<MonitoringFactoryCreateFunction>& monitoringFactoryCreateFunctions);
void CleanupMonitoring();

// One context per monitor, in list order.
std::vector<void*> OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                                    const std::shared_ptr<const Http::HttpRequest>& request);
void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                        const std::shared_ptr<const Http::HttpRequest>& request,
                        const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                        const std::vector<void*>& contexts);
void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                     const std::shared_ptr<const Http::HttpRequest>& request,
                     const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                     const std::vector<void*>& contexts);
void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                    const std::shared_ptr<const Http::HttpRequest>& request, const std::vector<void*>& contexts);
void OnFinish(const std::string& serviceName, const std::string& requestName,
              const std::shared_ptr<const Http::HttpRequest>& request, const std::vector<void*>& contexts);

}  // namespace Monitoring
}  // namespace Nvx
