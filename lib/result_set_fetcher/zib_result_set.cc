/*
 * Streams the rows of a finished query out of its result object, while the column list or the
 * update count comes from a single request to the query service. The constructor resolves the
 * location, asks for that page, then either installs the update count and drops the stream, or
 * opens the object and consumes its header line. From then on MoveToNextLine parses one record
 * into cells_ and ProccessCurrentLine copies cells_ into the current row, so they must run in that
 * order. When reading stops, the underlying ZibInputStream is asked whether the entire object was
 * fetched, which tells the end of the data from a cut transfer.
 */
#include "result_set_fetcher/zib_result_set.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/stream/ResponseStream.h>

#include <sql.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "conversion/delivery.h"
#include "logger.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_context.h"
#include "query/utils.h"
#include "sql_exception.h"

namespace {

// ZibResultBlockSize is clamped between these two, 10 MiB and 2047 MiB; the upper one stays below
// 2^31.
constexpr std::uint64_t kMinBlockLength = 10485760;
constexpr std::uint64_t kMaxBlockLength = 2146435072;
// In a range request the span is the distance from the first to the last byte, so this asks for up
// to 10000001 bytes.
constexpr std::uint64_t kMetadataSpan = 10000000;
constexpr char kScheme[] = "zib://";

constexpr std::int64_t kDefaultBlockLength = 67108864;

// The leading decimal integer (leading blanks skipped, trailing text
// ignored); an absent setting is the default block length. A value without
// digits or beyond 64 bits is refused with a message naming the setting,
// where the conversion's own error would say only "stoll".
std::int64_t ParseBlockSize(const std::string& text) {
  if (text.empty()) return kDefaultBlockLength;
  try {
    // std::stoll reports missing digits as std::invalid_argument and overflow as
    // std::out_of_range, both std::logic_error, so one handler covers them. "64MB" reads as 64,
    // which the caller then raises to the minimum.
    return std::stoll(text, nullptr, 10);
  } catch (const std::logic_error&) {
    OMBREL_THROW("Invalid value '" + text + "' for ZibResultBlockSize: a number of bytes is expected", "HY000",
                 SQL_ERROR, 0);
  }
}

}  // namespace

ZibContext ZibFetcher::InitiazeZibFetcherContext(const QueryContext& context, const ConnectionSettings& settings) {
  const std::string& location = context.output_location;
  if (location.empty()) {
    OMBREL_LOG_ERROR("Empty Zib result location provided - cannot fetch results for Query ID: ", context.query_id);
    OMBREL_THROW("Couldn't fetch the result from empty location", "HY000", SQL_ERROR, 0);
  }
  // The bucket ends at the first "/" after the scheme; the key, which may hold
  // further slashes, is the rest.
  const std::size_t prefix = sizeof(kScheme) - 1;
  const std::size_t slash = location.compare(0, prefix, kScheme) == 0 ? location.find('/', prefix) : std::string::npos;
  if (slash == std::string::npos || slash == prefix || slash + 1 >= location.size()) {
    OMBREL_LOG_ERROR("Couldn't parse Zib location");
    OMBREL_THROW("Couldn't parse Zib location", "HY000", SQL_ERROR, 0);
  }
  ZibContext zib;
  zib.bucket = location.substr(prefix, slash - prefix);
  zib.key = location.substr(slash + 1);
  zib.metadata_key = zib.key + ".metadata";
  zib.range_start = 0;
  OMBREL_LOG_TRACE("Zib location: zib://", zib.bucket, "/", zib.key, ", Metadata file: ", zib.metadata_key);
  const std::int64_t configured = ParseBlockSize(settings.GetParameter("ZibResultBlockSize"));
  std::uint64_t block = 0;
  // Compared as signed numbers, so a negative setting ends at the minimum; converted to unsigned
  // first, it would look huge and end at the maximum.
  if (configured >= static_cast<std::int64_t>(kMaxBlockLength)) {
    block = kMaxBlockLength;
  } else if (configured <= static_cast<std::int64_t>(kMinBlockLength)) {
    block = kMinBlockLength;
  } else {
    block = static_cast<std::uint64_t>(configured);
  }
  // Here the span is a full block length. ZibInputStream lowers it for small objects and turns it
  // into a first-to-last distance when it builds a request.
  zib.range_span = block;
  OMBREL_LOG_INFO("Zib fetcher initialized - Block size: ", block, " bytes");
  return zib;
}

ZibFetcher::ZibFetcher(IResultService& service, const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider>& credentials,
                       const ConnectionSettings& settings, QueryContext& context, Statement& statement,
                       std::unique_ptr<std::istream> input)
    : ResultSetFetcherBase(context, statement),
      service_(service),
      credentials_(credentials),
      settings_(&settings),
      input_(std::move(input)) {
  OMBREL_LOG_INFO("Initializing result fetcher: Zib fetcher for Query ID: ", QueryId());
  start_time_ = std::chrono::steady_clock::now();
  // Resolved before the service is asked, so an unusable location or block size fails without a
  // request.
  zib_context_ = InitiazeZibFetcherContext(context, settings);
  const Nvx::Ombrel::Model::GetQueryResultsResult page = service_.FetchResultBlock(context, 1);
  // The remaining rows come from the object, so no further page of the service is to be requested.
  context.paging_token.clear();
  if (ResultHasUpdateCount(context)) {
    InstallUpdateCount(page.GetUpdateCount());
    OMBREL_LOG_INFO("Query executed successfully and got ", update_count_, " rows");
    // Without a stream MoveToNextLine returns false at once, which is how a statement with only an
    // update count shows no rows.
    input_.reset();
  } else {
    MarkResultSetRowCounts();
    InitializeMetadata(page.GetColumnInfo());
    OMBREL_LOG_DEBUG("Setting up Zib streaming connection for large result set");
    if (!input_) {
      // Constructing the buffer already asks for the object's size and reads the first block, so a
      // missing object or a refused request surfaces here. The istream below only borrows the
      // buffer; stream_buffer_ owns it.
      stream_buffer_ = std::make_unique<ZibInputStream>(zib_context_, settings, credentials_);
      input_ = std::make_unique<std::istream>(stream_buffer_.get());
    }
    // Null when an injected stream uses some other buffer; the check for a premature end is then
    // skipped.
    object_stream_ = dynamic_cast<ZibInputStream*>(input_->rdbuf());
    // An istream swallows exceptions thrown by its buffer and just sets badbit. With badbit in the
    // mask it rethrows the original, so a failed block fetch is not mistaken for the end of the
    // data.
    input_->exceptions(std::ios_base::badbit);
    // One cell for each entry of current_row_, because ProccessCurrentLine indexes both with the
    // same position.
    cells_.resize(current_row_.size());
    OMBREL_LOG_DEBUG("Zib streaming connection established successfully for Query ID: ", QueryId());
    has_header_row_ = ResultHasHeaderRow(context, RenderPolicy());
    if (has_header_row_) {
      OMBREL_LOG_DEBUG("Skipping column header row from Zib fetcher stream");
      if (!std::getline(*input_, line_)) {
        ThrowIfZibStreamEndedPrematurely();
        // Even a result without rows has its header line: an object without
        // one was cut, and reading it as an empty result would lose the rows.
        OMBREL_THROW("The result object ends before its header line", "HY000", SQL_ERROR, 0);
      } else {
        // The header is parsed as a record instead of being dropped as a line, so a malformed one
        // is reported here, and its names go to a scratch vector rather than cells_.
        std::vector<OmbrelColumn> header(cells_.size());
        ParseCurrentLine(header);
      }
    }
  }
  OMBREL_LOG_INFO("Zib result fetcher initialization completed successfully for Query ID: ", QueryId());
}

ZibFetcher::~ZibFetcher() {
  metadata_client_.reset();
  // The istream points into stream_buffer_, so it is released before the buffer.
  input_.reset();
  stream_buffer_.reset();
}

void ZibFetcher::StopReceiving() {
  // The block readers go with the stream that owns them.
  object_stream_ = nullptr;
  // With input_ gone MoveToNextLine reports no more rows, and the null object_stream_ makes the
  // premature-end check return before it would touch input_.
  input_.reset();
  stream_buffer_.reset();
}

bool ZibFetcher::MoveToNextLine() {
  if (!input_) return false;
  // A read failure is final: later calls repeat the same error instead of reading on from a broken
  // stream.
  if (read_failure_) std::rethrow_exception(read_failure_);
  try {
    if (!std::getline(*input_, line_)) {
      ThrowIfZibStreamEndedPrematurely();
      OMBREL_LOG_DEBUG("Reached end of Zib data stream - Total rows processed: ", rows_received_);
      return false;
    }
    // False only for the empty last line of a tab-separated object, which must not be counted as a
    // row.
    if (!ParseCurrentLine(cells_)) return false;
    ++rows_received_;
    return true;
  } catch (...) {
    // Only failures of the stream itself are kept. A record that does not parse leaves badbit
    // clear, so its error is thrown once and not stored.
    if (input_->bad()) read_failure_ = std::current_exception();
    throw;
  }
}

bool ZibFetcher::ParseCurrentLine(std::vector<OmbrelColumn>& cells) {
  if (!has_header_row_) {
    // A ".txt" object is tab-separated text, never CSV: quotes are data and
    // a line is one row.
    if (line_.empty() && cells.size() > 1) {
      // An empty last line ends the data; an empty line with rows after it
      // cannot be a row of this result.
      if (input_->peek() == std::char_traits<char>::eof()) {
        ThrowIfZibStreamEndedPrematurely();
        return false;
      }
      OMBREL_THROW("Unexpected number of columns", "HY000", SQL_ERROR, 0);
    }
    return ParseTabDelimitedFormatResponse(line_, cells);
  }
  if (ParseCsvLine(*input_, line_, cells)) {
    // Every record ends with a line feed. One cut right after a comma, at the
    // end of the object, would read its missing fields as NULL: a made-up row.
    if (input_->eof() && !line_.empty() && line_.back() == ',') {
      ThrowIfZibStreamEndedPrematurely();
      OMBREL_THROW("Incomplete record at the end of the result object", "HY000", SQL_ERROR, 0);
    }
    return true;
  }
  // A cut transfer is reported first, since it would also explain an unclosed quote or a short
  // record.
  ThrowIfZibStreamEndedPrematurely();
  if (input_->fail() || input_->bad()) {
    OMBREL_THROW("Unterminated quoted record at the end of the result object", "HY000", SQL_ERROR, 0);
  }
  OMBREL_THROW("Malformed record in the result object", "HY000", SQL_ERROR, 0);
}

bool ZibFetcher::ParseTabDelimitedFormatResponse(const std::string& line, std::vector<OmbrelColumn>& cells) {
  if (cells.empty()) OMBREL_THROW("No columns initialized for tab-delimited parsing", "HY000", SQL_ERROR, 0);
  std::size_t piece = 0;
  std::size_t start = 0;
  for (;;) {
    // Tested before the write, so a line with too many tabs throws instead of writing past the
    // last cell.
    if (piece == cells.size()) OMBREL_THROW("Unexpected number of columns", "HY000", SQL_ERROR, 0);
    const std::size_t tab = line.find('\t', start);
    // Adjacent tabs give an empty string: "a", tab, tab, "b" fills three cells with "a", "" and
    // "b".
    cells[piece].value.assign(line, start, tab == std::string::npos ? std::string::npos : tab - start);
    cells[piece].has_value = true;
    ++piece;
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (piece != cells.size()) OMBREL_THROW("Unexpected number of columns", "HY000", SQL_ERROR, 0);
  return true;
}

void ZibFetcher::ProccessCurrentLine() {
  for (std::size_t k = 0; k < current_row_.size(); ++k) AssignData(current_row_[k], cells_[k].value, cells_[k].has_value);
}

void ZibFetcher::ThrowIfZibStreamEndedPrematurely() const {
  // A stream that is still good has not ended, and a fully fetched object ended where it should;
  // only a stop before the last byte is an error.
  if (object_stream_ == nullptr || input_->good() || object_stream_->IsFullyRead()) return;
  const ZibObjectReadError error(zib_context_, "the result stream ended prematurely (" +
                                                   object_stream_->FetchProgress() + ", " +
                                                   std::to_string(rows_received_) +
                                                   " rows processed); increase RequestTimeout and retry the query");
  LogSqlExceptionThrow(__FILE__, __LINE__, __func__, error);
  throw error;
}

void ZibFetcher::FinalizeFetching() {
  end_time_ = std::chrono::steady_clock::now();
  LogPerformanceMetrics();
}

void ZibFetcher::LogPerformanceMetrics() {
  // The time runs from the start of the constructor, so it includes the service request and
  // whatever the application did between fetches.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end_time_ - start_time_).count();
  OMBREL_LOG_INFO("Zib streaming completed - Total rows processed: ", rows_received_, ", Total time: ", elapsed,
                  " ms");
}

std::string ZibFetcher::RetrieveZibMetadataInformation() {
  ZibContext metadata;
  metadata.bucket = zib_context_.bucket;
  metadata.key = zib_context_.metadata_key;
  metadata.metadata_key = zib_context_.metadata_key;
  metadata.range_start = 0;
  metadata.range_span = kMetadataSpan;
  // Created on first use and kept for later calls, apart from the client that reads the rows.
  if (!metadata_client_) metadata_client_ = MakeZibClient(*settings_, credentials_);
  ZibGetObjectOutcome outcome = metadata_client_->FetchZibResultBlock(
      metadata, Nvx::IOStreamFactory(&Nvx::Utils::Stream::DefaultResponseStreamFactoryMethod));
  OMBREL_LOG_INFO("Retrieved metadata from Zib location: zib://", metadata.bucket, "/", metadata.key);
  std::istream& body = outcome.GetResult().GetBody();
  // Copied out while outcome is alive, because the body stream belongs to it. The buffer iterators
  // take every byte, whitespace included, as binary data needs.
  return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

std::unique_ptr<ResultSetFetcherBase> OpenZibResultTransport(QueryContext& context, Statement& statement,
                                                             IResultService& service) {
  // The null input makes the constructor open the object in the bucket.
  return std::make_unique<ZibFetcher>(service, statement.GetCredentialProvider(), statement.GetConnectionSettings(),
                                      context, statement, nullptr);
}
