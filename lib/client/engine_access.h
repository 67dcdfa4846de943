#pragma once
// What the connection and its settings need of the engine layer (engine
// profiles, result routes and the engine router): one interface, installed
// once per process. The driver's own engine layer is installed from the start;
// tests may install fakes, and with nothing installed every use fails with
// HY000 naming the missing piece.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection_settings.h"

class IOmbrelApiClient;

namespace ombrel::client {

// The engine a connection resolved and where its work group keeps results.
struct EngineResolution {
  ombrel::engine::EngineVersion engine;
  std::optional<ombrel::engine::ResultStorage> storage;
};

class EngineAccess {
 public:
  virtual ~EngineAccess() = default;

  // The engine whose profile name equals the text exactly; otherwise HY000
  // "Unrecognized engine version '<text>' <source>. Accepted values are ...".
  virtual ombrel::engine::EngineVersion RequireEngineByVersionString(std::string_view text,
                                                                     std::string_view source) const = 0;
  // The profile name ("Ombrel engine version 3", "DuckDB").
  virtual std::string_view ProfileName(ombrel::engine::EngineVersion engine) const = 0;
  // Whether the engine's route table takes UseResultsetStreaming and EnableZibFetcher.
  virtual bool AcceptsLegacyFetcherToggles(ombrel::engine::EngineVersion engine) const = 0;
  // Whether a route of the engine serves the ResultFetcher value (for the storage, when given).
  virtual bool SupportsResultFetcher(ombrel::engine::EngineVersion engine, std::string_view value,
                                     std::optional<ombrel::engine::ResultStorage> storage) const = 0;
  // The ResultFetcher values the engine serves, joined with ", ".
  virtual std::string SupportedResultFetchers(ombrel::engine::EngineVersion engine,
                                              std::optional<ombrel::engine::ResultStorage> storage) const = 0;
  // "managed" or "customer-bucket".
  virtual std::string StorageName(ombrel::engine::ResultStorage storage) const = 0;
  // Resolves the engine from EngineVersion or the work group (through the
  // process-wide work-group cache when a cache key is given), stores it as the
  // settings' resolved engine and returns it with the work group's storage.
  virtual EngineResolution Resolve(ConnectionSettings& settings, IOmbrelApiClient* client,
                                   const std::optional<std::string>& cache_key) const = 0;
  // The query with its ODBC escape sequences rewritten for the engine's dialect.
  virtual std::string EscapeQuery(const std::string& query, ombrel::engine::EngineVersion engine) const = 0;
};

// The installed engine layer; throws HY000 naming the missing piece when none is.
std::shared_ptr<const EngineAccess> CurrentEngineAccess();
// Installs `access` (null uninstalls) and returns what was installed before.
std::shared_ptr<const EngineAccess> InstallEngineAccess(std::shared_ptr<const EngineAccess> access);

}  // namespace ombrel::client
