#pragma once

#include <functional>
#include <mutex>

namespace anvilo {
namespace components {
namespace tracing {

// The telemetry a client reports through. The init function runs once, when the provider is made;
// the shutdown function once, when it is shut down or destroyed, whichever comes first.
class TelemetryProvider {
 public:
  TelemetryProvider(std::function<void()> init, std::function<void()> shutdown);
  virtual ~TelemetryProvider();
  TelemetryProvider(const TelemetryProvider&) = delete;
  TelemetryProvider& operator=(const TelemetryProvider&) = delete;

  void RunShutdown();

 private:
  std::once_flag m_initFlag;
  std::once_flag m_shutdownFlag;
  std::function<void()> m_init;
  std::function<void()> m_shutdown;
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
