#include <anvilo/tracing/NoopTelemetryProvider.h>

#include <utility>

namespace anvilo {
namespace components {
namespace tracing {

namespace {
constexpr char kAllocationTag[] = "NoopTelemetryProvider";
}  // namespace

TelemetryProvider::TelemetryProvider(std::function<void()> init, std::function<void()> shutdown)
    : m_init(std::move(init)), m_shutdown(std::move(shutdown)) {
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

Nvx::UniquePtr<TelemetryProvider> NoopTelemetryProvider::CreateProvider() {
  return Nvx::MakeUnique<TelemetryProvider>(kAllocationTag, [] {}, [] {});
}

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
