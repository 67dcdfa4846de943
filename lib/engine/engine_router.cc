#include "engine/engine_router.h"

#include <sql.h>

#include "client/ombrel_api_client.h"
#include "client/transport_failure.h"
#include "connection_settings.h"
#include "logger.h"
#include "sql_exception.h"

namespace ombrel::engine {

namespace {
constexpr const char* kConfiguredSource = "configured by the EngineVersion connection parameter";
}  // namespace

std::string EngineRouter::RequireConfiguredWorkgroup(const ConnectionSettings& settings) {
  std::string work_group = settings.GetParameter("Workgroup");
  if (work_group.empty()) {
    throw SqlException("Workgroup is not configured. Set the Workgroup DSN parameter before connecting.", "HY000",
                       SQL_ERROR, 0);
  }
  return work_group;
}

EngineResolution EngineRouter::Resolve(ConnectionSettings& settings, IOmbrelApiClient& client) {
  const std::string work_group = RequireConfiguredWorkgroup(settings);
  return ResolveFrom(settings, work_group, [&] { return FetchWorkGroupFacts(client, work_group); });
}

EngineResolution EngineRouter::Resolve(ConnectionSettings& settings, IOmbrelApiClient& client, WorkGroupCache& cache,
                                       const std::string& cache_key) {
  const std::string work_group = RequireConfiguredWorkgroup(settings);
  return ResolveFrom(settings, work_group, [&] {
    return cache.GetOrCompute(
        cache_key, [&] { return FetchWorkGroupFacts(client, work_group); }, nullptr);
  });
}

EngineResolution EngineRouter::ResolveFrom(ConnectionSettings& settings, const std::string& work_group,
                                           const std::function<WorkGroupFacts()>& facts) {
  const std::string configured = settings.GetParameter("EngineVersion");
  std::optional<EngineVersion> engine;
  if (!configured.empty()) engine = RequireEngineByVersionString(configured, kConfiguredSource);
  const WorkGroupFacts read = facts();
  // A configured engine wins over the work group's, without a message.
  if (!engine) {
    engine = RequireEngineByVersionString(read.effective_engine_version,
                                          "reported by workgroup '" + work_group + "'");
  }
  settings.SetResolvedEngine(*engine);
  return EngineResolution{ProfileFor(*engine), read.storage};
}

WorkGroupCache& EngineRouter::ProcessWorkGroupCache() {
  static WorkGroupCache cache(300000);
  return cache;
}

WorkGroupFacts EngineRouter::FetchWorkGroupFacts(IOmbrelApiClient& client, const std::string& work_group) {
  OMBREL_LOG_DEBUG("Reading the configuration of workgroup '" + work_group + "'");
  Nvx::Ombrel::Model::GetWorkGroupRequest request;
  request.SetWorkGroup(work_group);
  const Nvx::Ombrel::Model::GetWorkGroupOutcome outcome = client.GetWorkGroup(request);
  if (!outcome.IsSuccess()) {
    ombrel::client::ThrowIfOutOfMemory(outcome.GetError());
    const ClassifiedSdkError classified = ClassifySdkError(outcome.GetError());
    throw SqlException(BuildConnectionFailedMessage(work_group, classified.detail), classified.sqlstate, SQL_ERROR,
                       0);
  }
  const Nvx::Ombrel::Model::WorkGroupConfiguration& configuration =
      outcome.GetResult().GetWorkGroup().GetConfiguration();
  return WorkGroupFacts{configuration.GetEngineVersion().GetEffectiveEngineVersion(), StorageOf(configuration)};
}

ClassifiedSdkError EngineRouter::ClassifySdkError(const Nvx::Ombrel::OmbrelError& error) {
  const std::string& message = error.GetMessage();
  switch (static_cast<int>(error.GetErrorType())) {
    case 0:   // IncompleteSignature
    case 3:   // InvalidClientTokenId
    case 8:   // MissingAuthenticationToken
    case 15:  // AccessDenied
    case 17:  // UnrecognizedClient
    case 21:  // InvalidSignature
    case 22:  // SignatureDoesNotMatch
    case 23:  // InvalidAccessKeyId
      return {"permission denied: " + message, "28000"};
    case 12:  // ServiceUnavailable
    case 13:  // Throttling
    case 19:  // SlowDown
    case 99:  // network connection failure
      return {"network failure: " + message, "08001"};
    case 16:  // ResourceNotFound
      return {"workgroup not found: " + message, "08001"};
    case 24:  // RequestTimeout
      return {"request timed out: " + message, "HYT00"};
    case 130:  // InvalidRequestException
      return {"invalid request (workgroup may not exist): " + message, "08001"};
    default: {
      const std::string& name = error.GetExceptionName();
      return {"service error (" + name + "): " + message,
              name.find("ExpiredToken") != std::string::npos ? "28000" : "08001"};
    }
  }
}

std::string EngineRouter::BuildConnectionFailedMessage(const std::string& work_group, const std::string& detail) {
  return "Failed to retrieve the configuration of workgroup '" + work_group + "': " + detail;
}

}  // namespace ombrel::engine
