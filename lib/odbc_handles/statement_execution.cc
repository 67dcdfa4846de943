// Running SQL on a statement: preparing and executing text, choosing and
// opening the row source of a result, describing a prepared statement before
// it runs, and SQLDescribeCol.

#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nvx/core/http/RequestDeadline.h>

#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "engine/result_transport_registry.h"
#include "logger.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_service.h"
#include "query/utils.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "user_buffer.h"
#include "zib_client.h"
#include "unaligned.h"

namespace {

constexpr const char* PARAMETER_ARRAYS_MESSAGE_ =
    "Parameter arrays (SQL_ATTR_PARAMSET_SIZE greater than 1) are not supported";
constexpr const char* OPTIONAL_FEATURE_CODE_ = "HYC00";
constexpr const char* OPERATION_CANCELED_MESSAGE_ = "Operation canceled";
constexpr const char* NOT_CURSOR_SPECIFICATION_MESSAGE_ = "Prepared statement not a cursor-specification";
constexpr const char* NOT_CURSOR_SPECIFICATION_CODE_ = "07005";

// Skips blanks and SQL comments from `at`; returns the position of the next token.
std::size_t SkipBlanksAndComments(const std::string& text, std::size_t at) {
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (std::isspace(c)) {
      ++at;
    } else if (text.compare(at, 2, "--") == 0) {
      const std::size_t end = text.find('\n', at);
      at = end == std::string::npos ? text.size() : end + 1;
    } else if (text.compare(at, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", at + 2);
      at = end == std::string::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

// The length of the word at `at` when it is one of `words` (any case), else 0.
std::size_t WordAt(const std::string& text, std::size_t at, std::initializer_list<std::string_view> words) {
  std::size_t end = at;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
  const std::string_view word(text.data() + at, end - at);
  for (std::string_view candidate : words) {
    if (word.size() == candidate.size() &&
        std::equal(word.begin(), word.end(), candidate.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
        })) {
      return word.size();
    }
  }
  return 0;
}

enum class ExplainPreflight { AsIs, Rewritten, NotSafe };

// EXPLAIN ANALYZE runs the statement it explains, so describing it as it is
// would run an INSERT or DELETE once more than the application asked for.
// Its plain EXPLAIN has the same result columns and runs nothing.
ExplainPreflight MakeExplainSafeToDescribe(std::string& query) {
  std::size_t at = SkipBlanksAndComments(query, 0);
  const std::size_t explain = WordAt(query, at, {"EXPLAIN"});
  if (explain == 0) return ExplainPreflight::AsIs;
  at = SkipBlanksAndComments(query, at + explain);
  // An option list may ask for ANALYZE too; it is not taken apart.
  if (at < query.size() && query[at] == '(') return ExplainPreflight::NotSafe;
  const std::size_t analyze = WordAt(query, at, {"ANALYZE", "ANALYSE"});
  if (analyze == 0) return ExplainPreflight::AsIs;
  std::size_t end = SkipBlanksAndComments(query, at + analyze);
  // Only EXPLAIN ANALYZE takes VERBOSE without parentheses.
  if (const std::size_t verbose = WordAt(query, end, {"VERBOSE"}); verbose != 0) {
    end = SkipBlanksAndComments(query, end + verbose);
  }
  query.erase(at, end - at);
  return ExplainPreflight::Rewritten;
}

}  // namespace

// ---- Preparing and executing ----

namespace {

// The statement's query timeout over one execution, for the requests made on
// this thread and the waits for answers of the transfers it starts.
class ExecutionTimeLimit {
 public:
  explicit ExecutionTimeLimit(std::uint64_t seconds) {
    // The largest whole number of seconds whose milliseconds fit a signed 64-bit integer.
    constexpr std::uint64_t kMaxSeconds = 9223372036854775ULL;
    if (seconds >= 1 && seconds <= kMaxSeconds) {
      deadline_.emplace(Nvx::Http::RequestDeadlineClock::now() +
                        std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000));
    }
  }

  // A failure that came of the time running out (a request cut short or not
  // sent, an answer not waited for) is the timeout the application set.
  void ThrowIfExpired(const SqlException& e, bool odbc2) const {
    if (!deadline_ || !Nvx::Http::RequestDeadlinePassed()) return;
    const std::string& state = e.GetSqlState();
    if (state != "08S01" && state != "HY000") return;
    OMBREL_LOG_ERROR("The execution did not end within the query timeout: ", e.what());
    OMBREL_THROW("Timeout expired", odbc2 ? "S1T00" : "HYT00", SQL_ERROR, 0);
  }

 private:
  std::optional<Nvx::Http::ScopedRequestDeadline> deadline_;
};

}  // namespace

void Statement::ThrowIfResultSetOpen() const {
  if (current_fetcher_ && current_fetcher_->IsResultSetExist()) {
    OMBREL_THROW(INVALID_CURSOR_STATE_MESSAGE_, INVALID_CURSOR_STATE_CODE_, SQL_ERROR);
  }
}

SQLRETURN Statement::ExecuteQuery(const std::string& query) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfResultSetOpen();
  BumpFetchGeneration();
  SetContextQueryAndType(query);
  current_fetcher_.reset();
  ird_->ResetRecords();
  result_set_metadata_resolved_ = true;
  query_context_.statement_present = true;
  return SubmitQueryForExecution();
}

SQLRETURN Statement::PrepareQuery(const std::string& query, bool result_metadata_known) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  return PrepareQueryForExecution(query, result_metadata_known);
}

SQLRETURN Statement::PrepareQueryForExecution(const std::string& query, bool result_metadata_known) {
  BumpFetchGeneration();
  SetContextQueryAndType(query);
  current_fetcher_.reset();
  ird_->ResetRecords();
  // Until the preflight (or an execution) fills it, the IRD describes nothing.
  if (!result_metadata_known) ird_->SetMetadataReady(false);
  result_set_metadata_resolved_ = result_metadata_known;
  query_context_.statement_present = true;
  return SQL_SUCCESS;
}

SQLRETURN Statement::SubmitQuery() {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  // SQLExecute starts a cycle of its own: pieces left by one that never
  // reached its query are not this execution's.
  EndDataAtExecutionCycle();
  return SubmitQueryForExecution();
}

void Statement::SetContextQueryAndType(const std::string& query) {
  const bool rewrite = attributes_.Get<stmt_attr::NoScan>() == SQL_NOSCAN_OFF;
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  // Everything that can fail comes before the context changes.
  ombrel::query::syntax::ProcessedQuery processed = GetEscapedQuery(query, rewrite, *profile.dialect);
  StatementTextKind kind = ClassifyStatementText(processed.text, *profile.dialect);
  query_context_.query = std::move(processed.text);
  query_context_.parameters = processed.parameter_count;
  query_context_.parameter_order.assign(processed.parameter_order.begin(), processed.parameter_order.end());
  query_context_.execution_parameters.clear();
  query_context_.query_type = std::move(kind.query_type);
  query_context_.data_change_returns_rows = kind.data_change_returns_rows;
  EndDataAtExecutionCycle();
  AllocateExecutionParameters(query_context_.parameters);
  ipd_->SetDescCountKeepingRecords(query_context_.parameters);
  OMBREL_LOG_TRACE("Query: ", query, ", escaped: ", query_context_.query, ", params: ", query_context_.parameters,
                   ", query_type: ", query_context_.query_type);
}

void Statement::AllocateExecutionParameters(std::uint64_t count) {
  execution_parameters_.clear();
  parameter_contexts_.clear();
  execution_parameters_.resize(count);
  parameter_contexts_.resize(count);
}

SQLRETURN Statement::SubmitQueryForExecution() {
  OMBREL_LOG_INFO("Submitting query for execution - Query:", query_context_.query);
  if (query_context_.parameters != 0) {
    const std::uint64_t array_size =
        GetDescriptor(SQL_ATTR_APP_PARAM_DESC)->GetHeader().GetAttribute<unsigned long>(SQL_DESC_ARRAY_SIZE);
    if (array_size > 1) OMBREL_THROW(PARAMETER_ARRAYS_MESSAGE_, OPTIONAL_FEATURE_CODE_, SQL_ERROR);
    // A set the application marked to skip is not run, and no value of it is
    // asked for: with its only set skipped, nothing reaches the service and
    // the statement is left without a result.
    if (IsParameterSetIgnored()) {
      EndDataAtExecutionCycle();
      BumpFetchGeneration();
      current_fetcher_.reset();
      ReportParameterSetOutcome(SQL_PARAM_UNUSED, 0);
      OMBREL_LOG_INFO("The only parameter set is marked SQL_PARAM_IGNORE; nothing is executed");
      return SQL_SUCCESS;
    }
    // Nothing is sent while a data-at-execution value is missing.
    if (FindNextApplicationIndex().first != -1) {
      awaiting_parameter_data_ = true;
      return SQL_NEED_DATA;
    }
  }
  // From here the values sent in pieces belong to this submission, whatever
  // its outcome: the next execution asks for them again, never resending them.
  // The application's processed count and status of the one parameter set
  // are written whatever the outcome, once the set was submitted.
  struct ForgetData {
    Statement& statement;
    SQLUSMALLINT outcome = SQL_PARAM_ERROR;
    ~ForgetData() {
      statement.EndDataAtExecutionCycle();
      statement.ReportParameterSetOutcome(outcome);
    }
  } forget{*this};
  // The application is freeing the statement: nothing new is sent.
  if (releasing_.load()) {
    OMBREL_THROW(OPERATION_CANCELED_MESSAGE_, odbc_version_ == SQL_OV_ODBC2 ? "S1008" : "HY008", SQL_ERROR);
  }
  const std::string kept_query = query_context_.query;
  query_context_.paging_token.clear();
  query_context_.query_timeout = attributes_.Get<stmt_attr::QueryTimeout>();
  // The query timeout bounds the whole execution: every request, retry and
  // back-off inside it is cut to what is left of it.
  const ExecutionTimeLimit limit(query_context_.query_timeout);
  std::vector<ParameterConversionWarning> warnings;
  try {
    warnings = BuildExecutionParameters(query_context_);
    query_service_.ExecuteQuery(query_context_);
  } catch (const SqlException& e) {
    query_context_.query = kept_query;
    limit.ThrowIfExpired(e, odbc_version_ == SQL_OV_ODBC2);
    throw;
  } catch (...) {
    query_context_.query = kept_query;
    throw;
  }
  query_context_.query = kept_query;
  BumpFetchGeneration();
  try {
    current_fetcher_ = CreateResultSetFetcher(query_context_);
  } catch (const SqlException& e) {
    limit.ThrowIfExpired(e, odbc_version_ == SQL_OV_ODBC2);
    throw;
  }
  // Opening the result described it in the IRD: it stays described until the
  // text is prepared again, whether or not the cursor closes meanwhile.
  result_set_metadata_resolved_ = true;
  const bool has_result_set = current_fetcher_ && current_fetcher_->IsResultSetExist();
  if (odbc_version_ == SQL_OV_ODBC2 && cancel_flag_.load() && has_result_set) {
    // The cancellation also asked for a reset: releasing the mutex drops the result.
    OMBREL_THROW(OPERATION_CANCELED_MESSAGE_, "S1008", SQL_ERROR);
  }
  for (const ParameterConversionWarning& warning : warnings) {
    InsertDiagnosticRecord(warning.sql_state, warning.message, 0);
  }
  SQLRETURN rc = warnings.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  const std::int64_t update_count = current_fetcher_ ? current_fetcher_->GetUpdateCount() : 0;
  if (query_context_.service_statement_type != QueryContext::kStatementTypeDdl && current_fetcher_ &&
      !has_result_set && update_count == 0) {
    rc = SQL_NO_DATA;
  }
  OMBREL_LOG_INFO("Number of rows affected: ", update_count);
  forget.outcome = warnings.empty() ? SQL_PARAM_SUCCESS : SQL_PARAM_SUCCESS_WITH_INFO;
  return rc;
}

bool Statement::IsParameterSetIgnored() {
  DescriptorHeader& header = GetDescriptor(SQL_ATTR_APP_PARAM_DESC)->GetHeader();
  std::lock_guard<std::mutex> guard(header.GetMutex());
  const auto* operation = static_cast<const SQLUSMALLINT*>(header.GetInternalAttribute<void*>(SQL_DESC_ARRAY_STATUS_PTR));
  return operation != nullptr && LoadUnaligned<SQLUSMALLINT>(operation) == SQL_PARAM_IGNORE;
}

void Statement::ReportParameterSetOutcome(SQLUSMALLINT outcome, SQLULEN processed_sets) noexcept {
  if (query_context_.parameters == 0 || !ipd_) return;
  DescriptorHeader& header = ipd_->GetHeader();
  std::lock_guard<std::mutex> guard(header.GetMutex());
  try {
    if (auto* processed = static_cast<SQLULEN*>(header.GetInternalAttribute<void*>(SQL_DESC_ROWS_PROCESSED_PTR))) {
      StoreUnaligned<SQLULEN>(processed, processed_sets);
    }
    if (auto* status = static_cast<SQLUSMALLINT*>(header.GetInternalAttribute<void*>(SQL_DESC_ARRAY_STATUS_PTR))) {
      StoreUnaligned<SQLUSMALLINT>(status, outcome);
    }
  } catch (...) {
    OMBREL_LOG_WARN("Failed to report the parameter set's outcome");
  }
}

// ---- Result-fetcher creation ----

std::unique_ptr<ResultSetFetcherBase> Statement::OpenResultTransport(ombrel::engine::ResultTransport transport,
                                                                     QueryContext& context) {
  std::unique_ptr<ResultSetFetcherBase> fetcher =
      ombrel::engine::ResultTransportRegistry::Instance().Open(transport, context, *this, result_service_);
  if (fetcher) ApplyLearnedResult(*fetcher);
  return fetcher;
}

void Statement::ApplyLearnedResult(ResultSetFetcherBase& fetcher) {
  LearnedResult learned = fetcher.TakeLearnedResult();
  if (learned.row_count) SetRowCount(*learned.row_count);
  if (learned.cursor_row_count) SetCursorRowCount(*learned.cursor_row_count);
  if (learned.describes_no_columns) ird_->SetMetadataReady(true);
  if (!learned.columns) return;
  ird_->SetupIrdResultSetInformation(*learned.columns, learned.policy);
  std::vector<DescribedColumnType> types(learned.columns->size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    DescriptorRecord& record = ird_->GetDescriptorRecord(i + 1);
    std::lock_guard<std::mutex> guard(record.GetMutex());
    types[i].concise_type = record.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
    types[i].scale = record.GetInternalAttribute<short>(SQL_DESC_SCALE);
  }
  fetcher.SetDescribedColumnTypes(types);
}

std::unique_ptr<ResultSetFetcherBase> Statement::CreateResultSetFetcher(QueryContext& context) {
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  const std::string fetcher = settings_.GetParameter("ResultFetcher");
  OMBREL_LOG_INFO("Creating result set fetcher - Type: '", fetcher, "'");
  const ombrel::engine::ResultRoute& route =
      profile.routes->Resolve(fetcher, ombrel::engine::StorageOf(context), &ombrel::engine::IsResultTransportAvailable);
  if (ombrel::engine::OpensFallbackFirst(route, context)) {
    OMBREL_LOG_INFO("Taking the fallback transport ", ombrel::engine::TransportName(*route.fallback),
                    " because the CSE KMS encryption option was used.");
    return OpenResultTransport(*route.fallback, context);
  }
  try {
    return OpenResultTransport(route.transport, context);
  } catch (const ZibObjectReadError& e) {
    // The store's error kind decides; the diagnostic native error of these
    // failures is always 0.
    if (ombrel::engine::FallbackPermitted(route, e.GetErrorKind())) {
      OMBREL_LOG_INFO("Taking the fallback transport ", ombrel::engine::TransportName(*route.fallback),
                      " because the Zib result-object failure permits fallback: ", e.what());
      return OpenResultTransport(*route.fallback, context);
    }
    OMBREL_THROW(std::string(e.what()) + " [Query ID: " + context.query_id + "]", e.GetSqlState(), SQL_ERROR, 0);
  }
}

// ---- Describe before execute ----

bool Statement::IsResultSetMetadataDue() const {
  return !result_set_metadata_resolved_ && query_context_.statement_present && !current_fetcher_;
}

void Statement::EnsureResultSetMetadata() {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  EnsureResultSetMetadataNoLock();
}

void Statement::EnsureResultSetMetadataNoLock() {
  if (!IsResultSetMetadataDue()) return;
  QueryResultSetMetadata();
  result_set_metadata_resolved_ = true;
}

void Statement::MarkEmptyResultSetMetadata() { ird_->SetMetadataReady(true); }

void Statement::QueryResultSetMetadata() {
  QueryContext preflight(query_context_);
  if (!IsQueryReturnResultSet(preflight.query_type)) {
    MarkEmptyResultSetMetadata();
    return;
  }
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  const std::uint64_t markers =
      preflight.parameter_order.empty() ? preflight.parameters : preflight.parameter_order.size();
  preflight.execution_parameters = BuildNullExecutionParameters(markers);
  if (IsSelectTypeQuery(preflight.query_type)) {
    preflight.query =
        std::string(profile.prepared_statement_comment_prefix) + WrapQueryWithLimitClause(std::move(preflight.query));
  } else if (MakeExplainSafeToDescribe(preflight.query) == ExplainPreflight::NotSafe) {
    // Described by its execution; nothing is sent before it.
    MarkEmptyResultSetMetadata();
    return;
  }
  preflight.metadata_preflight = true;
  preflight.paging_token.clear();
  preflight.query_timeout = attributes_.Get<stmt_attr::QueryTimeout>();
  const auto start = std::chrono::steady_clock::now();
  query_service_.ExecuteQuery(preflight);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  OMBREL_LOG_TRACE("Result-metadata preflight latency: ", elapsed, "ms (engine=", profile.name, ")");
  // Opening the row source describes the result in the IRD; no row is read.
  CreateResultSetFetcher(preflight).reset();
}

// ---- SQLDescribeCol ----

template <typename CharT>
SQLRETURN Statement::DescribeColumn(SQLUSMALLINT column, CharT* name, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                    SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  constexpr bool kWide = !std::is_same_v<CharT, unsigned char>;
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  EnsureResultSetMetadataNoLock();
  const std::int16_t count = ird_->GetDescCount();
  OMBREL_LOG_TRACE("column number:", column, "desc count:", count);
  if (count <= 0) {
    // No result columns: before any statement that is a sequence error; a
    // statement without a result set is no cursor specification.
    if (!query_context_.statement_present) {
      OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
    }
    OMBREL_THROW(NOT_CURSOR_SPECIFICATION_MESSAGE_, NOT_CURSOR_SPECIFICATION_CODE_, SQL_ERROR);
  }
  // A column that does not exist is an error, as SQLColAttribute has it; there
  // is no bookmark column 0.
  if (column == 0 || column > count) ThrowInvalidColumnNumber();
  DescriptorRecord& record = ird_->GetDescriptorRecord(column);
  std::string column_name;
  {
    std::lock_guard<std::mutex> guard(record.GetMutex());
    if (data_type != nullptr) *data_type = record.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
    if (column_size != nullptr) *column_size = record.GetInternalAttribute<unsigned long>(SQL_DESC_LENGTH);
    if (decimal_digits != nullptr) *decimal_digits = record.GetInternalAttribute<short>(SQL_DESC_SCALE);
    if (nullable != nullptr) *nullable = record.GetInternalAttribute<short>(SQL_DESC_NULLABLE);
    column_name = record.GetInternalAttribute<std::string>(SQL_DESC_NAME);
  }
  UserBufferVisitor<short, short> writer{name, buffer_length, name_length, FillScheme::Characters, kWide, false};
  return writer(column_name);
}

template SQLRETURN Statement::DescribeColumn<unsigned char>(SQLUSMALLINT, unsigned char*, SQLSMALLINT, SQLSMALLINT*,
                                                            SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
template SQLRETURN Statement::DescribeColumn<char16_t>(SQLUSMALLINT, char16_t*, SQLSMALLINT, SQLSMALLINT*,
                                                       SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
template SQLRETURN Statement::DescribeColumn<char32_t>(SQLUSMALLINT, char32_t*, SQLSMALLINT, SQLSMALLINT*,
                                                       SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
