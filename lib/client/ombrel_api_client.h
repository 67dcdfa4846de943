#pragma once
// The driver's only way to the query service: one operation per service call.
// Each returns the call's outcome unchanged (the result record, or the typed
// service error) and never throws for a service failure; retries are the
// SDK's.

#include <nvx/core/utils/Outcome.h>

#include <cstdint>
#include <optional>
#include <string>

#include "client/ombrel_errors.h"
#include "client/ombrel_model.h"
#include "client/result_stream.h"

namespace Nvx::Ombrel::Model {
using StartQueryExecutionOutcome = Nvx::Utils::Outcome<StartQueryExecutionResult, Nvx::Ombrel::OmbrelError>;
using GetQueryExecutionOutcome = Nvx::Utils::Outcome<GetQueryExecutionResult, Nvx::Ombrel::OmbrelError>;
using StopQueryExecutionOutcome = Nvx::Utils::Outcome<StopQueryExecutionResult, Nvx::Ombrel::OmbrelError>;
using GetWorkGroupOutcome = Nvx::Utils::Outcome<GetWorkGroupResult, Nvx::Ombrel::OmbrelError>;
using GetQueryResultsOutcome = Nvx::Utils::Outcome<GetQueryResultsResult, Nvx::Ombrel::OmbrelError>;
using GetQueryResultsStreamOutcome = Nvx::Utils::Outcome<GetQueryResultsStreamResult, Nvx::Ombrel::OmbrelError>;
using ListDataCatalogsOutcome = Nvx::Utils::Outcome<ListDataCatalogsResult, Nvx::Ombrel::OmbrelError>;
using ListDatabasesOutcome = Nvx::Utils::Outcome<ListDatabasesResult, Nvx::Ombrel::OmbrelError>;
using ListTableMetadataOutcome = Nvx::Utils::Outcome<ListTableMetadataResult, Nvx::Ombrel::OmbrelError>;
using GetTableMetadataOutcome = Nvx::Utils::Outcome<GetTableMetadataResult, Nvx::Ombrel::OmbrelError>;
using ListTagsForResourceOutcome = Nvx::Utils::Outcome<ListTagsForResourceResult, Nvx::Ombrel::OmbrelError>;
}  // namespace Nvx::Ombrel::Model

class IOmbrelApiClient {
 public:
  virtual ~IOmbrelApiClient() = default;

  virtual Nvx::Ombrel::Model::StartQueryExecutionOutcome StartQueryExecution(
      const Nvx::Ombrel::Model::StartQueryExecutionRequest& request) = 0;
  virtual Nvx::Ombrel::Model::GetQueryExecutionOutcome GetQueryExecution(
      const Nvx::Ombrel::Model::GetQueryExecutionRequest& request) = 0;
  virtual Nvx::Ombrel::Model::StopQueryExecutionOutcome StopQueryExecution(
      const Nvx::Ombrel::Model::StopQueryExecutionRequest& request) = 0;
  virtual Nvx::Ombrel::Model::GetWorkGroupOutcome GetWorkGroup(
      const Nvx::Ombrel::Model::GetWorkGroupRequest& request) = 0;
  // The catalog listings.
  virtual Nvx::Ombrel::Model::ListDataCatalogsOutcome ListDataCatalogs(
      const Nvx::Ombrel::Model::ListDataCatalogsRequest& request) = 0;
  virtual Nvx::Ombrel::Model::ListDatabasesOutcome ListDatabases(
      const Nvx::Ombrel::Model::ListDatabasesRequest& request) = 0;
  virtual Nvx::Ombrel::Model::ListTableMetadataOutcome ListTableMetadata(
      const Nvx::Ombrel::Model::ListTableMetadataRequest& request) = 0;
  virtual Nvx::Ombrel::Model::GetTableMetadataOutcome GetTableMetadata(
      const Nvx::Ombrel::Model::GetTableMetadataRequest& request) = 0;
  // The result operations; a client that does not offer them answers with a
  // service error, which the result service reports.
  virtual Nvx::Ombrel::Model::GetQueryResultsOutcome GetQueryResults(
      const Nvx::Ombrel::Model::GetQueryResultsRequest&) {
    return Unsupported("GetQueryResults");
  }
  // The next page read into `page`, whose storage is reused from page to page.
  // The default asks GetQueryResults; a client that receives the body itself
  // reads it in place.
  virtual std::optional<Nvx::Ombrel::OmbrelError> ReadQueryResultsPage(
      const Nvx::Ombrel::Model::GetQueryResultsRequest& request, Nvx::Ombrel::Model::GetQueryResultsResult& page) {
    Nvx::Ombrel::Model::GetQueryResultsOutcome outcome = GetQueryResults(request);
    if (!outcome.IsSuccess()) return outcome.GetError();
    page = outcome.GetResultWithOwnership();
    return std::nullopt;
  }
  // The batch body is handed over unread.
  virtual Nvx::Ombrel::Model::GetQueryResultsStreamOutcome GetQueryResultsStream(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest&) {
    return Unsupported("GetQueryResultsStream");
  }
  // The Arrow IPC result stream from `start` on (the whole stream without it);
  // the body is read while it arrives.
  virtual ombrel::GetQueryResultStreamOutcome GetQueryResultStream(const std::string&, std::optional<std::int64_t>) {
    ombrel::GetQueryResultStreamOutcome outcome;
    outcome.error_name = "UnsupportedOperation";
    outcome.error_message = "GetQueryResultStream is not offered by this client.";
    return outcome;
  }

 private:
  static Nvx::Ombrel::OmbrelError Unsupported(const char* operation) {
    return Nvx::Ombrel::OmbrelError(Nvx::Ombrel::OmbrelErrors::UNKNOWN, "UnsupportedOperation",
                                    std::string(operation) + " is not offered by this client.", false);
  }
};
