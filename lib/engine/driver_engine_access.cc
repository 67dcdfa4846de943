#include "engine/driver_engine_access.h"

#include <sql.h>

#include "engine/engine_profile.h"
#include "engine/engine_router.h"
#include "engine/result_transport.h"
#include "engine/result_transport_registry.h"
#include "query/utils.h"
#include "sql_exception.h"

namespace ombrel::engine {

namespace {

class EngineLayer final : public ombrel::client::EngineAccess {
 public:
  EngineVersion RequireEngineByVersionString(std::string_view text, std::string_view source) const override {
    return ombrel::engine::RequireEngineByVersionString(text, source);
  }
  std::string_view ProfileName(EngineVersion engine) const override { return ProfileFor(engine).name; }
  bool AcceptsLegacyFetcherToggles(EngineVersion engine) const override {
    return ProfileFor(engine).routes->accepts_legacy_fetcher_toggles();
  }
  bool SupportsResultFetcher(EngineVersion engine, std::string_view value,
                             std::optional<ResultStorage> storage) const override {
    return ProfileFor(engine).routes->Supports(value, storage, &IsResultTransportAvailable);
  }
  std::string SupportedResultFetchers(EngineVersion engine, std::optional<ResultStorage> storage) const override {
    return ProfileFor(engine).routes->SupportedFetchers(storage, &IsResultTransportAvailable);
  }
  std::string StorageName(ResultStorage storage) const override { return ombrel::engine::StorageName(storage); }
  ombrel::client::EngineResolution Resolve(ConnectionSettings& settings, IOmbrelApiClient* client,
                                           const std::optional<std::string>& cache_key) const override {
    if (client == nullptr) OMBREL_THROW("The connection has no query-service client.", "HY000", SQL_ERROR);
    const EngineResolution resolved =
        cache_key ? EngineRouter::Resolve(settings, *client, EngineRouter::ProcessWorkGroupCache(), *cache_key)
                  : EngineRouter::Resolve(settings, *client);
    return {resolved.engine_profile.version, resolved.storage};
  }
  std::string EscapeQuery(const std::string& query, EngineVersion engine) const override {
    return GetEscapedQuery(query, true, *ProfileFor(engine).dialect).text;
  }
};

}  // namespace

std::shared_ptr<const ombrel::client::EngineAccess> DriverEngineAccess() {
  static const std::shared_ptr<const ombrel::client::EngineAccess> layer = std::make_shared<const EngineLayer>();
  return layer;
}

}  // namespace ombrel::engine
