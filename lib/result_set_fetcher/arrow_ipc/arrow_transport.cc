/*
 * Opens the result stream of one query and turns it into a row source. The opener builds a session
 * over the result service, opens it, checks the content type it reports, and then hands it as
 * Arrow input to a consumer and an ArrowResultSet. Client and session sit in one shared block that
 * the input pointer keeps alive, so reading can go on after the opener returns.
 */
#include "result_set_fetcher/arrow_ipc/arrow_transport.h"

#include <sql.h>

#include <atomic>
#include <cctype>
#include <string>

#include "logger.h"
#include "query/query_context.h"
#include "result_set_fetcher/arrow_ipc/arrow_ipc_consumer.h"
#include "result_set_fetcher/arrow_ipc/arrow_result_set.h"
#include "result_set_fetcher/arrow_ipc/result_byte_stream.h"
#include "sql_exception.h"

namespace ombrel::arrow_ipc {

namespace {

constexpr std::string_view kArrowStreamMediaType = "application/vnd.apache.arrow.stream";

// The client lives exactly as long as the session that refers to it.
struct ArrowStreamSource {
  // The client takes a copy of the callback; the session gets the original by move in the body,
  // once the client no longer needs it.
  ArrowStreamSource(IResultService& service, std::function<bool()> cancelled, const std::string& query_id)
      : client(service, cancelled),
        session(client, query_id, stream::RetryBudget{5, 30}, stream::DefaultJitter, stream::DefaultSleep) {
    session.SetCancellationCheck(std::move(cancelled));
  }
  stream::NvxGetQueryResultStreamClient client;
  stream::StreamSession session;
};

// The cast matters because std::isspace is undefined for negative char values.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void EnsureArrowStreamContentType(std::string_view content_type) {
  // Without a ";", find gives npos and substr keeps the whole string.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && IsSpace(media.front())) media.remove_prefix(1);
  while (!media.empty() && IsSpace(media.back())) media.remove_suffix(1);
  // Comparing lengths first keeps the index inside the constant, which is already lower case.
  bool matches = media.size() == kArrowStreamMediaType.size();
  for (std::size_t i = 0; matches && i < media.size(); ++i) {
    matches = std::tolower(static_cast<unsigned char>(media[i])) == kArrowStreamMediaType[i];
  }
  if (matches) return;
  OMBREL_THROW("Unexpected Content-Type '" + std::string(content_type) +
                   "' on the query-result stream. Expected 'application/vnd.apache.arrow.stream'. No rows will be "
                   "delivered for this result set.",
               "HY000", SQL_ERROR, 0);
}

std::unique_ptr<ResultSetFetcherBase> OpenArrowResultTransport(QueryContext& context, Statement& statement,
                                                               IResultService& service) {
  OMBREL_LOG_DEBUG("Fetching V4 streaming result, Query ID:", context.query_id);
  std::function<bool()> cancelled;
  // The lambda holds the raw pointer, so the flag must outlive the stream.
  if (std::atomic<bool>* flag = context.cancel_flag) cancelled = [flag] { return flag->load(); };
  auto source = std::make_shared<ArrowStreamSource>(service, cancelled, context.query_id);
  const stream::StreamOpenResult opened = source->session.Open();
  EnsureArrowStreamContentType(opened.content_type);
  OMBREL_LOG_DEBUG("V4 stream opened: content_length=" + std::to_string(opened.content_length) +
                   " content_type=" + opened.content_type);
  // The aliasing constructor points at the session but shares ownership of the whole source,
  // client included.
  std::shared_ptr<arrow::io::InputStream> input(source, &source->session);
  auto consumer = std::make_unique<ArrowIpcConsumer>(std::move(input));
  return std::make_unique<ArrowResultSet>(context, statement, std::move(consumer));
}

}  // namespace ombrel::arrow_ipc
