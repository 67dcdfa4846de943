/*
 * Delivers query results row by row from two sources: pages held in memory and batches read as
 * newline-delimited JSON. Both constructors load the first block, then either install an update
 * count or set up the column metadata and drop a header row. After that the caller repeats
 * MoveToNextLine and ProccessCurrentLine until the block runs out, and asks for the next one while
 * IsNextBlockPending holds. The paging token in the query context links the blocks: the service
 * sets it for pages, the line after the last row for batches. Rows packed into one tab-delimited
 * cell are split on the way.
 */
#include "result_set_fetcher/result_set_block.h"

#include <chrono>
#include <istream>
#include <stdexcept>

#include <nvx/core/utils/stream/ResponsePipe.h>

#include "client/transport_failure.h"
#include "conversion/delivery.h"
#include "logger.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_context.h"
#include "query/utils.h"
#include "sql_exception.h"

using Nvx::Utils::Json::JsonValue;
using Nvx::Utils::Json::JsonView;

namespace {

std::int64_t BlockMillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

constexpr const char* COLUMN_COUNT_MISMATCH_ = "Column count mismatch identified";
constexpr const char* SINGLE_COLUMN_EXPECTED_ = "Single column is expected.";
constexpr const char* PARSE_FAILED_ = "Failed to parse current line.";
constexpr const char* BATCH_BROKEN_ = "The result batch could not be read to its end: ";
constexpr const char* BATCH_WITHOUT_METADATA_ =
    "The result batch arrived without its metadata line; the rest of the result cannot be read.";
constexpr const char* REPEATED_PAGE_TOKEN_ = "The service returned the same page token twice";
constexpr const char* PAGE_WITHOUT_RESULT_SET_ =
    "The result page arrived without its result set; the rest of the result cannot be read.";

}  // namespace

// ---- Pages of GetQueryResults ----

ResultSetBlock::ResultSetBlock(IResultService& service, QueryContext& context, Statement& statement)
    : ResultSetFetcherBase(context, statement), service_(service) {
  OMBREL_LOG_INFO("Initializing result fetcher : GetQueryResults for Query ID:" + QueryId());
  FetchOneResultBlock();
  // Leading pages without rows are passed over here, so the metadata and the header row below are
  // taken from the first page that has rows, or from the last page if none has.
  SkipEmptyBlocks();
  OMBREL_LOG_INFO("Statement type: " + context.statement_type);
  if (ResultHasUpdateCount(context)) {
    InstallUpdateCount(page_.GetUpdateCount());
    OMBREL_LOG_INFO("Query ID:" + QueryId() + " executed successfully and got " + std::to_string(update_count_) +
                    " rows");
  } else {
    MarkResultSetRowCounts();
    InitializeMetadata(page_.GetColumnInfo());
    OMBREL_LOG_INFO("Query ID:" + QueryId() + " executed successfully - " +
                    std::to_string(page_.GetColumnInfo().size()) + " columns returned");
    // The negated count equals 0 exactly when the page has at least one row, so an empty result
    // skips nothing.
    if (ResultHasHeaderRow(context, RenderPolicy()) && !page_.RowCount() == 0) {
      // started_ stays false, so the first MoveToNextLine stays on row 1 instead of advancing to
      // row 2. A page holding only the header is exhausted at once, and the caller goes on to the
      // next block.
      cursor_ = 1;
      exhausted_ = page_.RowCount() <= 1;
      OMBREL_LOG_DEBUG("Skipping column header row from GetQueryResults");
    }
  }
  OMBREL_LOG_INFO("GetQueryResults fetcher initialization completed successfully");
}

void ResultSetBlock::FetchOneResultBlock() {
  OMBREL_LOG_DEBUG("Query ID:" + QueryId() + " loading the next block from Norvex Ombrel service");
  try {
    // A page that names its own token as the next one would be fetched again
    // and again: its rows delivered twice, the result never ending.
    if (!context_->paging_token.empty() && context_->paging_token == page_token_) {
      page_.Clear();
      OMBREL_LOG_ERROR(std::string(REPEATED_PAGE_TOKEN_) + " Query ID:" + QueryId());
      throw SqlException(std::string(REPEATED_PAGE_TOKEN_) + "; the rest of the result cannot be read.", "HY000",
                         SQL_ERROR, 0);
    }
    // Remembered before the fetch, because building the request clears the token in the context.
    // If the page asked for with T answers with T again, the check above stops the next fetch.
    page_token_ = context_->paging_token;
    const auto start = std::chrono::steady_clock::now();
    service_.FetchResultBlockInto(*context_, page_);
    // A page of a result with rows that lacks them is not the rest of the
    // result: ending the result there would pass a short result off as whole.
    if (!page_.HasResultSet() && !ResultHasUpdateCount(*context_)) {
      page_.Clear();
      OMBREL_LOG_ERROR(PAGE_WITHOUT_RESULT_SET_);
      throw std::runtime_error(PAGE_WITHOUT_RESULT_SET_);
    }
    // A cell that is not an object holds no value, not even NULL: reading it
    // as NULL would pass a damaged page off as data.
    if (const auto& malformed = page_.MalformedCell()) {
      // rows_received_ still counts only the earlier pages here, which the row number relies on;
      // this page is added further down, once it has been accepted.
      const std::string where = MalformedCellPlace(malformed->first, malformed->second);
      page_.Clear();
      OMBREL_LOG_ERROR("The result page holds a malformed cell at " + where);
      throw SqlException("The result page holds a malformed cell at " + where +
                             " (not an object); the rest of the result cannot be read.",
                         "HY000", SQL_ERROR, 0);
    }
    cursor_ = 0;
    // A new page starts in front of its first row: cursor_ is 0 and the first MoveToNextLine does
    // not advance it.
    started_ = false;
    exhausted_ = page_.RowCount() == 0;
    rows_received_ += page_.RowCount();
    const bool more = !context_->paging_token.empty();
    OMBREL_LOG_INFO("Query ID:" + QueryId() + " loaded block and got " + std::to_string(page_.RowCount()) +
                    " rows in " + std::to_string(BlockMillisecondsSince(start)) + " ms, " + (more ? "has" : "no") +
                    " more blocks");
    if (!more) {
      OMBREL_LOG_DEBUG("No more blocks available for Query ID:" + QueryId());
    } else {
      OMBREL_LOG_TRACE("Query ID:" + QueryId() + " next token: \"" + context_->paging_token + "\"");
    }
  } catch (const std::exception& e) {
    OMBREL_LOG_WARN("Query ID:" + QueryId() + " failed loading result block:" + e.what());
    throw;
  }
}

std::string ResultSetBlock::MalformedCellPlace(std::size_t page_row, std::size_t cell) const {
  // Rows are counted as the application sees them: the header row that the
  // first page may repeat is not one of them.
  const bool header = ResultHasHeaderRow(*context_, RenderPolicy());
  const std::string column = "column " + std::to_string(cell + 1);
  if (header && rows_received_ == 0 && page_row == 0) return "the column header row, " + column;
  // With 1000 rows received before, the first row of the next page is row 1001. If one of those
  // 1000 was the header, it is row 1000, so nothing is added.
  return "row " + std::to_string(rows_received_ + page_row + (header ? 0 : 1)) + ", " + column;
}

// Loads further pages until one has rows or no token is left, so an empty page in mid-result is
// not taken for the end.
void ResultSetBlock::SkipEmptyBlocks() {
  int further = 0;
  while (exhausted_) {
    if (context_->paging_token.empty()) return;
    // The empty page already loaded counts as the first, hence the minus one: with a limit of 3,
    // two more empty pages are fetched and a still pending token then throws. An empty last page
    // returns above without reaching the limit.
    if (further >= MAX_CONSECUTIVE_EMPTY_BLOCKS - 1) ThrowEmptyPageCapExceeded();
    FetchOneResultBlock();
    ++further;
  }
}

void ResultSetBlock::GetNextResultBlock() {
  FetchOneResultBlock();
  SkipEmptyBlocks();
}

bool ResultSetBlock::IsNextBlockPending() const { return !context_->paging_token.empty(); }

// Steps to the next row of the page. For three rows the cursor takes 0, 1 and 2; the fourth call
// moves it to 3, sets exhausted_ and returns false, as do later calls until a new page is loaded.
bool ResultSetBlock::MoveToNextLine() {
  if (exhausted_) return false;
  if (started_) {
    ++cursor_;
  } else {
    started_ = true;
  }
  exhausted_ = cursor_ >= page_.RowCount();
  return !exhausted_;
}

// Copies the row under the cursor into current_row_. It must follow a MoveToNextLine that returned
// true, since the cursor is used unchecked. A row of another width is accepted only if it is a
// single cell that splits at tabs into exactly the expected number of fields.
void ResultSetBlock::ProccessCurrentLine() {
  const std::size_t count = page_.CellCount(cursor_);
  if (count == current_row_.size()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (page_.IsNull(cursor_, i)) {
        AssignData(current_row_[i], std::string_view(), false);
      } else {
        AssignData(current_row_[i], page_.Text(cursor_, i), true);
      }
    }
    return;
  }
  OMBREL_LOG_TRACE("Column count mismatch - Expected: " + std::to_string(current_row_.size()) +
                   ", Actual: " + std::to_string(count));
  FixTabDelimitedFormatResponse();
  if (repaired_row_.size() != current_row_.size()) {
    OMBREL_LOG_ERROR("Column count mismatch - Expected: " + std::to_string(current_row_.size()) +
                     ", Actual: " + std::to_string(repaired_row_.size()));
    throw std::runtime_error(COLUMN_COUNT_MISMATCH_);
  }
  // Every field of a repaired row has a text.
  for (std::size_t i = 0; i < repaired_row_.size(); ++i) AssignData(current_row_[i], repaired_row_[i], true);
}

// Splits the row's only cell at tabs into repaired_row_. The fields are views into the page's
// text, so they must be used before the page is cleared or refilled.
void ResultSetBlock::FixTabDelimitedFormatResponse() {
  if (page_.CellCount(cursor_) != 1) {
    OMBREL_LOG_ERROR("Single column is expected");
    throw std::runtime_error(SINGLE_COLUMN_EXPECTED_);
  }
  repaired_row_.clear();
  const std::string_view text = page_.IsNull(cursor_, 0) ? std::string_view() : page_.Text(cursor_, 0);
  // A null or empty cell gives no fields, and the caller's width check then rejects the row unless
  // no columns are expected.
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      repaired_row_.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      // A trailing tab leaves start at the end of the text, which still yields a last, empty
      // field: "a", tab, "b", tab gives three fields.
      start = tab + 1;
    }
  }
}

// ---- Streamed batches of newline-delimited JSON ----

StreamResultSetBlock::StreamResultSetBlock(IResultService& service, QueryContext& context, Statement& statement)
    : ResultSetFetcherBase(context, statement), service_(service) {
  OMBREL_LOG_INFO("Initializing Result fetcher : GetQueryResultsStream for Query ID:" + QueryId());
  // Leaves the first line of the batch in current_line_. Whether it must be metadata is decided
  // below, because an update-count result does not need it.
  GetNextResultBlock();
  OMBREL_LOG_TRACE("Statement type:", context.statement_type);
  if (ResultHasUpdateCount(context)) {
    InstallUpdateCount(batch_.GetUpdateCount());
    OMBREL_LOG_INFO("Query executed successfully and got " + std::to_string(update_count_) + " rows");
  } else {
    MarkResultSetRowCounts();
    // From now on GetNextResultBlock checks the metadata line of each batch itself. The first
    // batch was loaded while this was still false, so its line is read here.
    rows_expected_ = true;
    const JsonValue metadata = ReadMetadataLine();
    std::vector<ServiceColumnInfo> infos = Nvx::Ombrel::Model::ReadResultSetMetadata(metadata.View());
    InitializeMetadata(infos);
    OMBREL_LOG_INFO("Query executed successfully - " + std::to_string(columns_.size()) + " columns returned");
    if (ResultHasHeaderRow(context, RenderPolicy())) {
      // The header line is read and dropped: the next MoveToNextLine overwrites current_line_.
      ReadLine();
      OMBREL_LOG_DEBUG("Skipping column header row from GetQueryResultsStream");
    }
  }
  cell_texts_.resize(current_row_.size());
  OMBREL_LOG_INFO("GetQueryResultsStream fetcher initialization completed successfully for Query ID:" + QueryId());
}

// Puts the next line of the body into current_line_, or leaves it empty when the body is missing,
// failed or at its end. Callers thus see the end as an empty line and a broken transfer as an
// exception.
void StreamResultSetBlock::ReadLine() {
  current_line_.clear();
  std::istream* body = batch_.GetBody();
  if (body == nullptr || !*body) return;
  // A body that breaks part-way must fail the fetch that meets the break: ending
  // the batch there would deliver a short result as if it were whole.
  try {
    std::getline(*body, current_line_);
  } catch (const std::bad_alloc&) {
    // Caught ahead of the general handler, which would turn it into a link failure.
    throw;
  } catch (const std::exception& e) {
    // A memory failure may arrive only as the text of another exception; it is turned back into
    // bad_alloc here.
    if (ombrel::client::IsMemoryFailureText(e.what())) throw std::bad_alloc();
    // A wait ended by cancellation also surfaces as an exception, so the flag is checked before
    // the error is called a communication failure.
    if (context_->cancel_flag != nullptr && context_->cancel_flag->load()) {
      // Cancelled while waiting for the body: dropping it stops the transfer.
      OMBREL_LOG_INFO("Reading of the streamed result batch cancelled for Query ID:" + QueryId());
      batch_ = Nvx::Ombrel::Model::GetQueryResultsStreamResult();
      throw SqlException("Operation canceled", "HY008", SQL_ERROR, 0);
    }
    OMBREL_LOG_ERROR(std::string(BATCH_BROKEN_) + e.what());
    throw SqlException(std::string(BATCH_BROKEN_) + e.what(), ombrel::client::kCommunicationLinkFailure, SQL_ERROR, 0);
  }
  // getline can also record a failing buffer in the bad bit without throwing. A normal end sets
  // only the eof and fail bits and passes.
  if (body->bad()) {
    OMBREL_LOG_ERROR(std::string(BATCH_BROKEN_) + "the stream failed.");
    throw SqlException(std::string(BATCH_BROKEN_) + "the stream failed.", ombrel::client::kCommunicationLinkFailure,
                       SQL_ERROR, 0);
  }
}

void StreamResultSetBlock::GetNextResultBlock() {
  // Counts batches requested since the last delivered row; MoveToNextLine resets it. With a limit
  // of 3, three batches in a row may bring no row and the fourth call throws before sending a
  // request. A dropped header row does not reset the count.
  const int empty = consecutive_empty_batches_;
  consecutive_empty_batches_ = empty + 1;
  if (empty >= MAX_CONSECUTIVE_EMPTY_BLOCKS) ThrowEmptyPageCapExceeded();
  OMBREL_LOG_DEBUG("Requesting streaming batch of query results from Norvex Ombrel service for Query ID:" + QueryId());
  const auto start = std::chrono::steady_clock::now();
  try {
    batch_ = service_.FetchResultBlockStream(*context_);
  } catch (const std::exception& e) {
    OMBREL_LOG_WARN(std::string("Failed to retrieve streaming results from Ombrel service : ") + e.what());
    throw;
  }
  OMBREL_LOG_DEBUG("Successfully received streaming result batch from Ombrel service");
  std::istream* body = batch_.GetBody();
  // A body that arrives already failed or at its end was cut: the batch
  // exceeded what one response can carry.
  if (body == nullptr || !body->good()) {
    OMBREL_LOG_ERROR(
        "Stream error - batch too large, reduce RowsToFetchPerBlock parameter to transfer less than 2GB in one batch.");
    throw std::runtime_error(
        "Unable to load the result. Please decrease RowsToFetchPerBlock parameter to transfer less than 2GB in one "
        "batch.");
  }
  // A body that arrives while it is received: a cancellation of the statement
  // ends a wait for its next bytes.
  if (auto* pipe = dynamic_cast<Nvx::Utils::Stream::ResponsePipeBuf*>(body->rdbuf())) {
    if (std::atomic<bool>* cancel = context_->cancel_flag) {
      // The callback keeps the pointer, so the flag must outlive the body of this batch.
      pipe->SetReaderInterrupt([cancel] { return cancel->load(); }, "Operation canceled");
    }
  }
  ReadLine();
  // Called only for its exception: a later batch must start with a metadata object too, and the
  // parsed value is dropped.
  if (rows_expected_) ReadMetadataLine();
  OMBREL_LOG_INFO("Streaming batch fetched successfully in " + std::to_string(BlockMillisecondsSince(start)) +
                  " ms from Ombrel service for Query ID:" + QueryId());
}

JsonValue StreamResultSetBlock::ReadMetadataLine() const {
  // A batch that lacks it (an empty body, or other text in its place) is not
  // the rest of the result: ending the result there would pass a short result
  // off as whole. Only its shape is checked; later batches' metadata is unused.
  JsonValue metadata(current_line_);
  if (metadata.WasParseSuccessful() && metadata.View().IsObject()) return metadata;
  OMBREL_LOG_ERROR(BATCH_WITHOUT_METADATA_);
  throw std::runtime_error(BATCH_WITHOUT_METADATA_);
}

bool StreamResultSetBlock::IsNextBlockPending() const { return !context_->paging_token.empty(); }

void StreamResultSetBlock::StopReceiving() {
  // Dropping the body ends its transfer; no further batch is asked for.
  batch_ = Nvx::Ombrel::Model::GetQueryResultsStreamResult();
  // Without a token IsNextBlockPending is false, so a caller that asks it sees the result as
  // finished.
  context_->paging_token.clear();
}

// Reads the next line and tells whether it is a row. A plain row of the right width is taken by
// the scanner; other rows, including narrower ones that may need splitting, go through the JSON
// document. scanned_row_ tells ProccessCurrentLine which of the two holds the cells.
bool StreamResultSetBlock::MoveToNextLine() {
  ReadLine();
  // Most lines are plain rows of the result's width: read in place into the
  // reused cell texts, with no document and no allocation per cell.
  scanned_row_ = scanner_.Scan(current_line_, current_row_.size()) && scanner_.Cells() == current_row_.size();
  if (scanned_row_ || ParseLineDocument()) {
    consecutive_empty_batches_ = 0;
    ++rows_received_;
    return true;
  }
  // The first line that is not a row ends the batch, and its text becomes the token of the next
  // one. An empty line leaves the token empty, since the request cleared it, and so ends the
  // result.
  if (!current_line_.empty()) context_->paging_token = current_line_;
  return false;
}

// Accepts a line only if it is an object with a list under "data". The number of cells is not
// checked here but in ProccessCurrentLine, which can still repair a single-cell row.
bool StreamResultSetBlock::ParseLineDocument() {
  // Kept as a member because row_values_ holds views into it until the row has been processed.
  line_document_ = JsonValue(current_line_);
  if (!line_document_.WasParseSuccessful()) return false;
  JsonView root = line_document_.View();
  if (!root.IsObject() || !root.ValueExists("data") || !root.GetObject("data").IsListType()) return false;
  row_values_ = root.GetArray("data");
  return true;
}

// Copies the row found by the last MoveToNextLine into current_row_. Scanned cells are known to
// match the width; a parsed row of another width is first rewritten and then counted again.
void StreamResultSetBlock::ProccessCurrentLine() {
  const std::size_t c = current_row_.size();
  if (scanned_row_) {
    for (std::size_t i = 0; i < c; ++i) {
      if (scanner_.IsNull(i)) {
        AssignData(current_row_[i], std::string_view(), false);
      } else {
        AssignData(current_row_[i], scanner_.Text(i), true);
      }
    }
    return;
  }
  if (row_values_.GetLength() != c) {
    OMBREL_LOG_TRACE("Unexpected number of columns, expected:", c, ", received:", row_values_.GetLength());
    FixTabDelimitedFormatResponse();
    if (row_values_.GetLength() != c) {
      OMBREL_LOG_ERROR("Column count mismatch: received " + std::to_string(row_values_.GetLength()) +
                       " columns but expected " + std::to_string(c));
      throw std::runtime_error(COLUMN_COUNT_MISMATCH_);
    }
  }
  for (std::size_t i = 0; i < c; ++i) {
    JsonView value = row_values_[i];
    // A cell that is no object, lacks the key or holds something other than a string becomes NULL.
    if (value.IsObject() && value.ValueExists("varCharValue") && value.GetObject("varCharValue").IsString()) {
      // GetString returns a temporary, so the text is stored in a member that lasts beyond this
      // loop.
      cell_texts_[i] = value.GetString("varCharValue");
      AssignData(current_row_[i], cell_texts_[i], true);
    } else {
      AssignData(current_row_[i], std::string_view(), false);
    }
  }
}

// Rebuilds a row that came as one tab-delimited cell: its text is rewritten as a JSON line, parsed
// again, and row_values_ is pointed at the new "data" array. Unlike the page version, it throws
// when the cell has no value.
void StreamResultSetBlock::FixTabDelimitedFormatResponse() {
  if (row_values_.GetLength() != 1) {
    OMBREL_LOG_TRACE("Single column is expected:", current_line_);
    throw std::runtime_error(SINGLE_COLUMN_EXPECTED_);
  }
  JsonView value = row_values_[0];
  if (!value.IsObject() || !value.ValueExists("varCharValue") || value.GetObject("varCharValue").IsNull()) {
    OMBREL_LOG_TRACE("Expected key not found in line:", current_line_);
    throw std::runtime_error("Couldn't find the expected key name.");
  }
  // The old value is read before line_document_ is replaced, as the view belongs to the old
  // document. From here on the trace messages show the rewritten line.
  current_line_ = TransformTabDelimitedResponse(value.GetString("varCharValue"));
  line_document_ = JsonValue(current_line_);
  if (!line_document_.WasParseSuccessful()) {
    OMBREL_LOG_TRACE("Failed to parse current line:", current_line_);
    throw std::runtime_error(PARSE_FAILED_);
  }
  row_values_ = line_document_.View().GetArray("data");
  if (row_values_.GetLength() == 0) {
    OMBREL_LOG_TRACE("Failed to parse current line:", current_line_);
    throw std::runtime_error(PARSE_FAILED_);
  }
}

// The constructor already loads the first block, so opening can block and can throw. The fetcher
// comes back in front of its first row.
std::unique_ptr<ResultSetFetcherBase> OpenGetQueryResults(QueryContext& context, Statement& statement,
                                                          IResultService& service) {
  return std::make_unique<ResultSetBlock>(service, context, statement);
}

std::unique_ptr<ResultSetFetcherBase> OpenGetQueryResultsStream(QueryContext& context, Statement& statement,
                                                                IResultService& service) {
  return std::make_unique<StreamResultSetBlock>(service, context, statement);
}
