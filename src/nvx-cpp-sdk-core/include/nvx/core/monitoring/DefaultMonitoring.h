#pragma once

#include <nvx/core/monitoring/MonitoringInterface.h>
#include <nvx/core/net/SimpleUDP.h>

#include <cstdint>
#include <string>

namespace Nvx {
namespace Monitoring {

extern const unsigned short DEFAULT_MONITORING_PORT;
extern const bool DEFAULT_MONITORING_ENABLE;
extern const char DEFAULT_MONITORING_HOST[];

// Sends one JSON datagram per attempt ("ApiCallAttempt") and per call ("ApiCall") to a local
// monitoring agent over UDP, fire and forget. The session token never leaves the process.
class DefaultMonitoring : public MonitoringInterface {
 public:
  DefaultMonitoring(const std::string& clientId, const std::string& host, unsigned short port);

  void* OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                         const std::shared_ptr<const Http::HttpRequest>& request) const override;
  void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                          const std::shared_ptr<const Http::HttpRequest>& request,
                          const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                          void* context) const override;
  void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                       const std::shared_ptr<const Http::HttpRequest>& request,
                       const Client::HttpResponseOutcome& outcome, const CoreMetricsCollection& metricsFromCore,
                       void* context) const override;
  void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                      const std::shared_ptr<const Http::HttpRequest>& request, void* context) const override;
  void OnFinish(const std::string& serviceName, const std::string& requestName,
                const std::shared_ptr<const Http::HttpRequest>& request, void* context) const override;

  const Net::SimpleUDP& GetSocket() const { return m_udp; }

 private:
  void CollectAndSendAttemptData(const std::string& serviceName, const std::string& requestName,
                                 const std::shared_ptr<const Http::HttpRequest>& request,
                                 const Client::HttpResponseOutcome& outcome,
                                 const CoreMetricsCollection& metricsFromCore, void* context) const;

  Net::SimpleUDP m_udp;
  std::string m_clientId;
};

// Creates a DefaultMonitoring when monitoring is switched on by the "csm_*" keys of the current
// profile or the "NVX_CSM_*" environment variables (which win when set).
class DefaultMonitoringFactory : public MonitoringFactory {
 public:
  std::unique_ptr<MonitoringInterface> CreateMonitoringInstance() const override;
};

}  // namespace Monitoring
}  // namespace Nvx
