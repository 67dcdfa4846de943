/*
 * Turns a query context and the row-block setting into calls of the API client, and failed page or
 * batch calls into SQL exceptions. A call takes the paging token out of the context when its
 * request is built; a page call puts the answer's token back on success, while a streamed batch
 * leaves that to whoever reads its body. The base class supplies defaults that report the service
 * as unavailable. Opening the result stream differs in that it reports failure through its
 * outcome.
 */
#include "result_set_fetcher/result_service.h"

#include <sql.h>

#include "client/transport_failure.h"
#include "connection_settings.h"
#include "logger.h"
#include "query/query_context.h"
#include "sql_exception.h"

using Nvx::Ombrel::Model::GetQueryResultsRequest;
using Nvx::Ombrel::Model::GetQueryResultsResult;
using Nvx::Ombrel::Model::GetQueryResultsStreamRequest;
using Nvx::Ombrel::Model::GetQueryResultsStreamResult;

namespace {

constexpr const char* CLIENT_ERROR_PREFIX_ = "[NorvexOmbrel][OmbrelClientError]: ";

[[noreturn]] void ThrowUnavailable() {
  OMBREL_THROW("The result service is not available in this driver build.", "HYC00", SQL_ERROR, 0);
}

[[noreturn]] void ThrowOnResultFailure(const Nvx::Ombrel::OmbrelError& error) {
  // Checked first, so that running out of memory is not reported as an ordinary service error.
  ombrel::client::ThrowIfOutOfMemory(error);
  OMBREL_THROW(std::string(CLIENT_ERROR_PREFIX_) + "ExceptionName: " + error.GetExceptionName() + ", ErrorType: " +
                   std::to_string(static_cast<int>(error.GetErrorType())) + ", ExceptionMessage: " + error.GetMessage(),
               ombrel::client::StateOfFailedCall(error, "HY000"), SQL_ERROR, 0);
}

// A size of 0 becomes the least, one above the most the most; both are logged.
std::uint64_t ClampFetchSize(std::uint64_t size, std::uint64_t least, std::uint64_t most) {
  // With the page limits of 1 and 1000, 5000 becomes 1000, 0 becomes 1 and 250 passes unchanged
  // and unlogged.
  if (size > most) {
    size = most;
  } else if (size == 0) {
    size = least;
  } else {
    return size;
  }
  OMBREL_LOG_TRACE("Adjusted fetch size:", size);
  return size;
}

// The request of the next page or batch: the query, the size and the token
// of the previous answer, which leaves the context as the request is made.
template <typename Request>
Request NextBlockRequest(QueryContext& context, std::uint64_t fetch_size) {
  Request request;
  request.SetQueryExecutionId(context.query_id);
  request.SetMaxResults(static_cast<std::int64_t>(fetch_size));
  // An empty token means the first block, and the request then carries no token at all.
  if (!context.paging_token.empty()) request.SetNextToken(context.paging_token);
  // Clearing before the call means that a failed call leaves no token behind, so the context does
  // not show a further block as pending.
  context.paging_token.clear();
  return request;
}

}  // namespace

GetQueryResultsResult IResultService::FetchResultBlock(QueryContext&) { ThrowUnavailable(); }
GetQueryResultsResult IResultService::FetchResultBlock(QueryContext&, unsigned long) { ThrowUnavailable(); }
// The page is assigned only after the fetch has returned, so a throwing fetch leaves it as it was.
void IResultService::FetchResultBlockInto(QueryContext& context, GetQueryResultsResult& page) {
  page = FetchResultBlock(context);
}
GetQueryResultsStreamResult IResultService::FetchResultBlockStream(QueryContext&) { ThrowUnavailable(); }
ombrel::GetQueryResultStreamOutcome IResultService::OpenResultStream(const std::string&, std::optional<long long>) {
  ombrel::GetQueryResultStreamOutcome outcome;
  outcome.error_name = "UnsupportedOperation";
  outcome.error_message = "The result stream is not offered by this service.";
  return outcome;
}

ombrel::GetQueryResultStreamOutcome OmbrelResultService::OpenResultStream(const std::string& query_id,
                                                                          std::optional<long long> range_start) {
  OMBREL_LOG_DEBUG("Opening V4 result stream, Query ID:", query_id, "range start:", range_start ? *range_start : -1);
  // Presence is tested, not the value: a start of 0 is passed on as 0, and only a missing start
  // becomes nullopt. The -1 above appears in the log alone.
  return client_.GetQueryResultStream(query_id, range_start ? std::optional<std::int64_t>(*range_start) : std::nullopt);
}

// Read from the settings at each call, so a changed value applies from the next block on. The
// number is raw and may be zero or negative; the callers clamp it.
long OmbrelResultService::GetFetchSize() const { return settings_.GetAsInteger("RowsToFetchPerBlock"); }

GetQueryResultsResult OmbrelResultService::FetchResultBlock(QueryContext& context) {
  return FetchResultBlock(context, static_cast<unsigned long>(GetFetchSize()));
}

GetQueryResultsResult OmbrelResultService::FetchResultBlock(QueryContext& context, unsigned long fetch_size) {
  // A negative setting arrives here as a huge unsigned number and is therefore cut to the maximum
  // of 1000.
  fetch_size = ClampFetchSize(fetch_size, FETCH_SIZE_NON_STREAM_MIN, FETCH_SIZE_NON_STREAM_MAX);
  OMBREL_LOG_DEBUG("Fetching result block, Query ID:", context.query_id, "fetch_size:", fetch_size);
  const auto request = NextBlockRequest<GetQueryResultsRequest>(context, fetch_size);
  Nvx::Ombrel::Model::GetQueryResultsOutcome outcome = client_.GetQueryResults(request);
  if (!outcome.IsSuccess()) ThrowOnResultFailure(outcome.GetError());
  GetQueryResultsResult result = outcome.GetResultWithOwnership();
  // An empty token marks the last page; fetchers test exactly this to decide whether another block
  // is pending.
  context.paging_token = result.GetNextToken();
  OMBREL_LOG_DEBUG("GetQueryResults succeeded, has_more:", !context.paging_token.empty());
  return result;
}

void OmbrelResultService::FetchResultBlockInto(QueryContext& context, GetQueryResultsResult& page) {
  const auto fetch_size =
      ClampFetchSize(static_cast<unsigned long>(GetFetchSize()), FETCH_SIZE_NON_STREAM_MIN, FETCH_SIZE_NON_STREAM_MAX);
  OMBREL_LOG_DEBUG("Fetching result block, Query ID:", context.query_id, "fetch_size:", fetch_size);
  const auto request = NextBlockRequest<GetQueryResultsRequest>(context, fetch_size);
  if (std::optional<Nvx::Ombrel::OmbrelError> error = client_.ReadQueryResultsPage(request, page)) {
    // The page is reused storage and may be partly filled when the read fails, so it is emptied
    // before the exception leaves.
    page.Clear();
    ThrowOnResultFailure(*error);
  }
  context.paging_token = page.GetNextToken();
  OMBREL_LOG_DEBUG("GetQueryResults succeeded, has_more:", !context.paging_token.empty());
}

// The context has no token when this returns. The next one stands in the body after the rows, and
// the caller must store it in the context once it has read that far.
GetQueryResultsStreamResult OmbrelResultService::FetchResultBlockStream(QueryContext& context) {
  // Compared as an unsigned 32-bit number: a negative setting asks for the most.
  const std::uint64_t fetch_size =
      ClampFetchSize(static_cast<std::uint32_t>(settings_.GetAsInteger("RowsToFetchPerBlock")), FETCH_SIZE_STREAM_MIN,
                     FETCH_SIZE_STREAM_MAX);
  OMBREL_LOG_DEBUG("Fetching streaming result block, Query ID:", context.query_id, "fetch_size:", fetch_size);
  const auto request = NextBlockRequest<GetQueryResultsStreamRequest>(context, fetch_size);
  Nvx::Ombrel::Model::GetQueryResultsStreamOutcome outcome = client_.GetQueryResultsStream(request);
  if (!outcome.IsSuccess()) ThrowOnResultFailure(outcome.GetError());
  OMBREL_LOG_DEBUG("GetQueryResultsStream succeeded");
  return outcome.GetResultWithOwnership();
}
