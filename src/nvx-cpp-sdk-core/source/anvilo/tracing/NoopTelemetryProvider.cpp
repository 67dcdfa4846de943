#include <anvilo/tracing/NoopTelemetryProvider.h>

#include <memory>
#include <utility>

namespace anvilo {
namespace components {
namespace tracing {

namespace {
constexpr char kAllocationTag[] = "NoopTelemetryProvider";
}  // namespace

TelemetryProvider::TelemetryProvider(std::function<void()> init, std::function<void()> shutdown)
    : TelemetryProvider(std::make_unique<NoopTracerProvider>(std::make_shared<NoopTracer>()),
                        std::make_unique<NoopMeterProvider>(), std::move(init), std::move(shutdown)) {}

TelemetryProvider::TelemetryProvider(std::unique_ptr<TracerProvider> tracerProvider,
                                     std::unique_ptr<MeterProvider> meterProvider, std::function<void()> init,
                                     std::function<void()> shutdown)
    : m_tracerProvider(std::move(tracerProvider)),
      m_meterProvider(std::move(meterProvider)),
      m_init(std::move(init)),
      m_shutdown(std::move(shutdown)) {
  std::call_once(m_initFlag, [this] {
    if (m_init) m_init();
  });
}

TelemetryProvider::~TelemetryProvider() { RunShutdown(); }

void TelemetryProvider::RunShutdown() {
  std::call_once(m_shutdownFlag, [this] {
    if (m_shutdown) m_shutdown();
  });
}

std::shared_ptr<Tracer> TelemetryProvider::getTracer(std::string scope, const Attributes& attributes) {
  return m_tracerProvider ? m_tracerProvider->GetTracer(std::move(scope), attributes) : nullptr;
}

std::shared_ptr<Meter> TelemetryProvider::getMeter(std::string scope, const Attributes& attributes) {
  return m_meterProvider ? m_meterProvider->GetMeter(scope, attributes) : nullptr;
}

std::unique_ptr<MonotonicCounter> NoopMeter::CreateCounter(const std::string&, const std::string&,
                                                           const std::string&) {
  return std::make_unique<NoopMonotonicCounter>();
}

std::unique_ptr<Histogram> NoopMeter::CreateHistogram(const std::string&, const std::string&, const std::string&) {
  return std::make_unique<NoopHistogram>();
}

std::shared_ptr<Meter> NoopMeterProvider::GetMeter(const std::string&, const Attributes&) {
  return std::make_shared<NoopMeter>();
}

std::shared_ptr<TraceSpan> NoopTracer::CreateSpan(std::string name, const Attributes&, SpanKind) {
  return std::make_shared<NoopTracerSpan>(std::move(name));
}

Nvx::UniquePtr<TelemetryProvider> NoopTelemetryProvider::CreateProvider() {
  return Nvx::MakeUnique<TelemetryProvider>(kAllocationTag, [] {}, [] {});
}

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
