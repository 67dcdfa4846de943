#pragma once

#include <anvilo/tracing/TelemetryProvider.h>
#include <nvx/core/utils/memory/NvxMemory.h>

namespace anvilo {
namespace components {
namespace tracing {

// The telemetry of a client that reports nothing: the default of every client configuration.
class NoopTelemetryProvider {
 public:
  // A new provider whose every operation does nothing; the caller owns it.
  static Nvx::UniquePtr<TelemetryProvider> CreateProvider();
};

}  // namespace tracing
}  // namespace components
}  // namespace anvilo
