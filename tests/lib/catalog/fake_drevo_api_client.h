/*
 * Stands in for the data-catalog client so that tests can run without a network. A test fills the
 * queue of an operation with DrevoAnswer and DrevoFailure values, runs the code under test, and
 * then reads back what was sent through Requests. The four overrides differ only in result type,
 * queue and fallback; they all go through Reply into one shared recorder.
 */
#pragma once
// A data-catalog client with scripted replies per operation that records every
// request it is given (target and JSON body). An operation whose queue has run
// out answers `fallback` of that operation (an empty last page by default).

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../engine/scripted_client.h"
#include "client/drevo_api_client.h"

namespace ombrel::testing {

using DrevoReply = ScriptedAnswer<Nvx::Drevo::DrevoError>;

// The empty second member marks success; the JSON becomes the result of the operation.
inline DrevoReply DrevoAnswer(std::string json) { return DrevoReply{std::move(json), std::nullopt}; }
// The number is cast straight to the SDK's error enum, so tests can write the value they expect to
// see as "ErrorType" in a message.
inline DrevoReply DrevoFailure(int kind, std::string name, std::string message) {
  return DrevoReply{"", Nvx::Drevo::DrevoError(static_cast<Nvx::Drevo::DrevoErrors>(kind), std::move(name),
                                               std::move(message), false)};
}

class FakeDrevoApiClient : public IDrevoApiClient {
 public:
  using Request = ScriptedCalls<Nvx::Drevo::DrevoError>::Request;

  std::deque<DrevoReply> catalogs_replies;
  // Only this operation has a replaceable fallback, which lets a test answer repeated requests
  // with the same non-empty page.
  DrevoReply catalogs_fallback = DrevoAnswer("{}");
  std::deque<DrevoReply> databases_replies;
  std::deque<DrevoReply> tables_replies;
  // Serves GetTable, while tables_replies serves GetTables; a reply put in the wrong queue leaves
  // the other operation on its fallback.
  std::deque<DrevoReply> table_replies;

  // Callers pass the bare operation name, as the service prefix is added here. With no name given,
  // tests use the result to assert that no request was sent at all.
  std::vector<Request> Requests(const std::string& operation = "") const {
    return calls_.Requests("NVXDrevo.", operation);
  }

  Nvx::Drevo::Model::GetCatalogsOutcome GetCatalogs(const Nvx::Drevo::Model::GetCatalogsRequest& request) override {
    return Reply<Nvx::Drevo::Model::GetCatalogsResult>(request, catalogs_replies, catalogs_fallback);
  }
  Nvx::Drevo::Model::GetDatabasesOutcome GetDatabases(
      const Nvx::Drevo::Model::GetDatabasesRequest& request) override {
    return Reply<Nvx::Drevo::Model::GetDatabasesResult>(request, databases_replies, DrevoAnswer("{}"));
  }
  Nvx::Drevo::Model::GetTablesOutcome GetTables(const Nvx::Drevo::Model::GetTablesRequest& request) override {
    return Reply<Nvx::Drevo::Model::GetTablesResult>(request, tables_replies, DrevoAnswer("{}"));
  }
  Nvx::Drevo::Model::GetTableOutcome GetTable(const Nvx::Drevo::Model::GetTableRequest& request) override {
    return Reply<Nvx::Drevo::Model::GetTableResult>(request, table_replies, DrevoAnswer("{}"));
  }

 private:
  // Result cannot be deduced from the arguments, so each override names it.
  template <typename Result>
  Nvx::Utils::Outcome<Result, Nvx::Drevo::DrevoError> Reply(const Nvx::Drevo::Model::DrevoRequest& request,
                                                             std::deque<DrevoReply>& queue,
                                                             const DrevoReply& fallback) {
    return calls_.template Answer<Result>(request, queue, fallback);
  }

  ScriptedCalls<Nvx::Drevo::DrevoError> calls_;
};

}  // namespace ombrel::testing
