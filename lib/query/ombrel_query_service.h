#pragma once
// Starts a query on the query service with the connection's settings, then
// polls its state with a growing interval until it succeeds, fails, times out
// or is cancelled from another thread through the statement's cancel flag.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/ombrel_model.h"
#include "engine/engine_profile.h"
#include "query/query_service.h"

class ConnectionSettings;
class IOmbrelApiClient;

namespace ombrel::query {

// The start request with the connection's EngineVersion added last to its body
// when set.
class EngineVersionStartQueryExecutionRequest : public Nvx::Ombrel::Model::StartQueryExecutionRequest {
 public:
  const std::string& GetEngineVersion() const { return engine_version_; }
  void SetEngineVersion(std::string value) { engine_version_ = std::move(value); }
  std::string SerializePayload() const override;

 private:
  std::string engine_version_;
};

}  // namespace ombrel::query

// The growing wait between two status calls of one query.
class QueryPollingBackoff {
 public:
  explicit QueryPollingBackoff(const ConnectionSettings& settings);
  // The current interval in whole milliseconds; then grows it toward the cap.
  std::int64_t NextSleepMs();

 private:
  double current_;
  double multiplier_;
  double cap_;
};

// Sleeps the calling thread; returns at once for zero or less.
void SleepOnCurrentThread(std::int64_t milliseconds);

// The text logged when a query ran on another engine than the connection
// resolved; none when the effective version is empty or names the resolved engine.
std::optional<std::string> EngineMismatchWarning(const std::string& effective_engine_version,
                                                 ombrel::engine::EngineVersion resolved);

class OmbrelQueryService : public IQueryService {
 public:
  using SleepFunction = std::function<void(std::int64_t)>;
  using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

  OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings);
  OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings, SleepFunction sleep);
  // `now` is the steady clock the deadlines are measured on.
  OmbrelQueryService(IOmbrelApiClient& client, ConnectionSettings& settings, SleepFunction sleep, NowFunction now);

  void ExecuteQuery(QueryContext& context) override;

  void WaitForQueryExecution(QueryContext& context, std::chrono::steady_clock::time_point start);
  // Stops the query and throws the cancel error when the context's cancel flag is set.
  void ThrowIfCancelled(const QueryContext& context);
  // Asks the service to stop the query; never throws.
  void StopQueryExecution(const std::string& query_id);
  void BuildEncryptionConfiguration(Nvx::Ombrel::Model::ResultConfiguration& configuration);

 private:
  void SaveQueryInformation(QueryContext& context, const Nvx::Ombrel::Model::QueryExecution& execution);
  std::string OdbcStateFor(const char* v3_state, const char* v2_state) const;

  IOmbrelApiClient& client_;
  ConnectionSettings& settings_;
  SleepFunction sleep_;
  NowFunction now_;
};
