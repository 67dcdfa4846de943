#pragma once

#include <anvilo/tracing/Meter.h>

#include <functional>
#include <memory>
#include <mutex>

namespace anvilo {
namespace components {
namespace tracing {

// The telemetry a client reports through. The init function runs once, when the provider is made;
// the shutdown function once, when it is shut down or destroyed, whichever comes first.
class TelemetryProvider {
 public:
  // Tracers and meters that record nothing.
  TelemetryProvider(std::function<void()> init, std::function<void()> shutdown);
  TelemetryProvider(std::unique_ptr<TracerProvider> tracerProvider, std::unique_ptr<MeterProvider> meterProvider,
                    std::function<void()> init, std::function<void()> shutdown);
  virtual ~TelemetryProvider();
  TelemetryProvider(const TelemetryProvider&) = delete;
  TelemetryProvider& operator=(const TelemetryProvider&) = delete;

  void RunShutdown();
  std::shared_ptr<Tracer> getTracer(std::string scope, const Attributes& attributes);
  std::shared_ptr<Meter> getMeter(std::string scope, const Attributes& attributes);

 private:
  std::once_flag m_initFlag;
  std::once_flag m_shutdownFlag;
  std::unique_ptr<TracerProvider> m_tracerProvider;
  std::unique_ptr<MeterProvider> m_meterProvider;
  std::function<void()> m_init;
  std::function<void()> m_shutdown;
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
