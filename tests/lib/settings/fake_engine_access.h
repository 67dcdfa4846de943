#pragma once
// An in-process stand-in for the engine layer: the two engines with their
// profile names and result route tables, and a router that takes the engine
// from EngineVersion or from a configurable work-group answer.

#include <sql.h>

#include <atomic>
#include <string>
#include <vector>

#include "client/engine_access.h"
#include "sql_exception.h"

namespace ombrel::testing {

inline constexpr auto kV3 = static_cast<ombrel::engine::EngineVersion>(0);
inline constexpr auto kDuckDb = static_cast<ombrel::engine::EngineVersion>(1);
inline constexpr auto kManaged = static_cast<ombrel::engine::ResultStorage>(0);
inline constexpr auto kCustomerBucket = static_cast<ombrel::engine::ResultStorage>(1);

class FakeEngineAccess : public ombrel::client::EngineAccess {
 public:
  struct Route {
    std::string option;
    ombrel::engine::ResultStorage storage;
  };

  // What the fake work group reports.
  std::string workgroup_engine = "Ombrel engine version 3";
  std::optional<ombrel::engine::ResultStorage> workgroup_storage = kManaged;
  mutable std::atomic<int> resolve_calls{0};
  mutable std::atomic<int> cached_resolve_calls{0};

  ombrel::engine::EngineVersion RequireEngineByVersionString(std::string_view text,
                                                             std::string_view source) const override {
    if (text == "Ombrel engine version 3") return kV3;
    if (text == "DuckDB") return kDuckDb;
    throw SqlException("Unrecognized engine version '" + std::string(text) + "' " + std::string(source) +
                           ". Accepted values are 'Ombrel engine version 3' and 'DuckDB'.",
                       "HY000", SQL_ERROR, 0);
  }
  std::string_view ProfileName(ombrel::engine::EngineVersion engine) const override {
    return engine == kV3 ? "Ombrel engine version 3" : "DuckDB";
  }
  bool AcceptsLegacyFetcherToggles(ombrel::engine::EngineVersion engine) const override { return engine == kV3; }
  bool SupportsResultFetcher(ombrel::engine::EngineVersion engine, std::string_view value,
                             std::optional<ombrel::engine::ResultStorage> storage) const override {
    for (const Route& r : Routes(engine)) {
      if (EqualsIgnoreAsciiCase(r.option, value) && (!storage || r.storage == *storage)) return true;
    }
    return false;
  }
  std::string SupportedResultFetchers(ombrel::engine::EngineVersion engine,
                                      std::optional<ombrel::engine::ResultStorage> storage) const override {
    std::vector<std::string> names;
    for (const Route& r : Routes(engine)) {
      if (storage && r.storage != *storage) continue;
      bool seen = false;
      for (const auto& n : names) seen = seen || n == r.option;
      if (!seen) names.push_back(r.option);
    }
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  }
  std::string StorageName(ombrel::engine::ResultStorage storage) const override {
    return storage == kManaged ? "managed" : "customer-bucket";
  }
  ombrel::client::EngineResolution Resolve(ConnectionSettings& settings, IOmbrelApiClient*,
                                           const std::optional<std::string>& cache_key) const override {
    ++resolve_calls;
    if (cache_key) ++cached_resolve_calls;
    const std::string workgroup = settings.GetParameter("Workgroup");
    if (workgroup.empty()) {
      throw SqlException("Workgroup is not configured. Set the Workgroup DSN parameter before connecting.", "HY000",
                         SQL_ERROR, 0);
    }
    const std::string configured = settings.GetParameter("EngineVersion");
    const auto engine =
        configured.empty()
            ? RequireEngineByVersionString(workgroup_engine, "reported by workgroup '" + workgroup + "'")
            : RequireEngineByVersionString(configured, "configured by the EngineVersion connection parameter");
    settings.SetResolvedEngine(engine);
    return {engine, workgroup_storage};
  }
  std::string EscapeQuery(const std::string& query, ombrel::engine::EngineVersion engine) const override {
    // Enough of an escape rewrite to see that it ran and which dialect it used.
    std::string out = query;
    const std::string from = "{fn UCASE(";
    for (auto pos = out.find(from); pos != std::string::npos; pos = out.find(from)) {
      const auto close = out.find(")}", pos);
      if (close == std::string::npos) break;
      out = out.substr(0, pos) + (engine == kV3 ? "upper(" : "ucase(") +
            out.substr(pos + from.size(), close - pos - from.size()) + ")" + out.substr(close + 2);
    }
    return out;
  }

 private:
  static const std::vector<Route>& Routes(ombrel::engine::EngineVersion engine) {
    static const std::vector<Route> v3 = {{"auto", kManaged},
                                          {"auto", kCustomerBucket},
                                          {"Zib", kManaged},
                                          {"Zib", kCustomerBucket},
                                          {"GetQueryResults", kManaged},
                                          {"GetQueryResults", kCustomerBucket},
                                          {"GetQueryResultsStream", kManaged},
                                          {"GetQueryResultsStream", kCustomerBucket}};
    static const std::vector<Route> v4 = {{"auto", kManaged},
                                          {"auto", kManaged},
                                          {"auto", kCustomerBucket},
                                          {"GetQueryResultStream", kManaged},
                                          {"GetQueryResults", kManaged},
                                          {"GetQueryResults", kCustomerBucket},
                                          {"Zib", kCustomerBucket}};
    return engine == kV3 ? v3 : v4;
  }
};

// Installs a fake for the lifetime of the object.
class ScopedEngineAccess {
 public:
  explicit ScopedEngineAccess(std::shared_ptr<FakeEngineAccess> fake = std::make_shared<FakeEngineAccess>())
      : fake_(std::move(fake)), previous_(ombrel::client::InstallEngineAccess(fake_)) {}
  ~ScopedEngineAccess() { ombrel::client::InstallEngineAccess(previous_); }
  FakeEngineAccess& fake() { return *fake_; }

 private:
  std::shared_ptr<FakeEngineAccess> fake_;
  std::shared_ptr<const ombrel::client::EngineAccess> previous_;
};

}  // namespace ombrel::testing
