#pragma once
// Decides at connect time which engine runs a connection's queries and where
// its work group keeps results: the engine comes from EngineVersion when set,
// else from the work group's effective engine version; the work group is read
// with GetWorkGroup in every case (its storage is always needed), optionally
// through a process-wide five-minute single-flight cache.

#include <functional>
#include <string>

#include "client/ombrel_errors.h"
#include "engine/engine_profile.h"
#include "engine/result_transport.h"
#include "engine/ttl_single_flight_cache.h"

class ConnectionSettings;
class IOmbrelApiClient;

namespace ombrel::engine {

// What one GetWorkGroup answer tells the router; the cached value.
struct WorkGroupFacts {
  std::string effective_engine_version;  // empty when the answer has none
  ResultStorage storage = ResultStorage::CustomerBucket;
};

struct EngineResolution {
  EngineProfile engine_profile;
  ResultStorage storage;
};

struct ClassifiedSdkError {
  std::string detail;
  std::string sqlstate;
};

using WorkGroupCache = TtlSingleFlightCache<WorkGroupFacts>;

class EngineRouter {
 public:
  // Reads the work group on every call.
  static EngineResolution Resolve(ConnectionSettings& settings, IOmbrelApiClient& client);
  // Reads the work group through `cache` under `cache_key`.
  static EngineResolution Resolve(ConnectionSettings& settings, IOmbrelApiClient& client, WorkGroupCache& cache,
                                  const std::string& cache_key);
  // The decision rules: stores the engine as the settings' resolved engine.
  static EngineResolution ResolveFrom(ConnectionSettings& settings, const std::string& work_group,
                                      const std::function<WorkGroupFacts()>& facts);
  // The process-wide work-group cache (300000 ms).
  static WorkGroupCache& ProcessWorkGroupCache();

  // HY000 when the Workgroup setting is empty.
  static std::string RequireConfiguredWorkgroup(const ConnectionSettings& settings);
  static WorkGroupFacts FetchWorkGroupFacts(IOmbrelApiClient& client, const std::string& work_group);
  static ClassifiedSdkError ClassifySdkError(const Nvx::Ombrel::OmbrelError& error);
  static std::string BuildConnectionFailedMessage(const std::string& work_group, const std::string& detail);
};

}  // namespace ombrel::engine
