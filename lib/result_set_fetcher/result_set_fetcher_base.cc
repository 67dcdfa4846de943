#include "result_set_fetcher/result_set_fetcher_base.h"

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <utility>

#include "conversion/delivery.h"
#include "engine/engine_profile.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_context.h"
#include "query/syntax/type_vocabulary.h"
#include "sql_exception.h"

namespace {
constexpr const char* EMPTY_PAGE_CAP_CODE_ = "HY000";
constexpr const char* OPERATION_CANCELED_MESSAGE_ = "Operation canceled";
constexpr const char* OPERATION_CANCELED_CODE_ = "HY008";
constexpr const char* RESULT_LOST_MESSAGE_ =
    "The rest of the result was lost when memory ran out while it was read; execute the statement again";
constexpr const char* RESULT_LOST_CODE_ = "HY000";

// The error of a result lost for want of memory: made once, before any result
// (each fetcher's construction asks for it), so that latching it needs no
// memory. A fetch throws a copy, which shares its message; the C++ runtime
// takes the copy's room from its own reserve when memory is out. It is kept as
// an object, not as an exception pointer, which points past the start of its
// block: a leak check of the host would call that block possibly lost.
const SqlException& LostResultError() {
  static const SqlException lost(RESULT_LOST_MESSAGE_, RESULT_LOST_CODE_, SQL_ERROR);
  return lost;
}

// Memory (or a thread) that ran out while the result was read: what a later
// fetch is told differs from what the failed one was.
bool IsMemoryFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const SqlException& e) {
    return e.GetSqlState() == "HY001";
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
  } catch (...) {
    return false;
  }
}
const std::string kNoQueryId;
}  // namespace

SQLRETURN ResultSetFetcherBase::GetData(std::uint16_t column, ConversionContext& context) {
  return TransformDataToUserBuffer(current_row_[column], context);
}

const ColumnW* ResultSetFetcherBase::CurrentCell(std::uint16_t column) {
  return column < current_row_.size() ? &current_row_[column] : nullptr;
}

namespace {

bool IsCharacterOrBinarySqlType(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void CutText(std::string& text, std::uint64_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = static_cast<std::size_t>(limit);
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

ResultSetFetcherBase::ResultSetFetcherBase() { (void)LostResultError(); }

ResultSetFetcherBase::ResultSetFetcherBase(QueryContext& context, Statement& statement)
    : context_(&context), statement_(&statement) {
  (void)LostResultError();
}

bool ResultSetFetcherBase::MaxLengthApplies(const ConversionContext& context, std::uint64_t max_length) {
  return max_length != 0 && IsCharacterOrBinarySqlType(context.sql_type) &&
         (context.c_type == SQL_C_CHAR || context.c_type == SQL_C_WCHAR || context.c_type == SQL_C_BINARY);
}

SQLRETURN ResultSetFetcherBase::GetDataAtMost(std::uint16_t column, ConversionContext& context,
                                              std::uint64_t max_length) {
  const ColumnW* cell = MaxLengthApplies(context, max_length) ? CurrentCell(column) : nullptr;
  if (cell == nullptr || !cell->has_value) return GetData(column, context);
  ColumnW cut = *cell;
  if (auto* text = std::get_if<column_index::kText>(&cut.value)) {
    CutText(text->value, max_length);
  } else if (auto* binary = std::get_if<column_index::kBinary>(&cut.value)) {
    // The limit counts what the application receives: decoded bytes read as
    // text arrive as two hexadecimal digits each.
    const bool as_hex = binary->value.decoded && context.c_type != SQL_C_BINARY;
    const std::uint64_t bytes = as_hex ? max_length / 2 : max_length;
    if (binary->value.bytes.size() > bytes) binary->value.bytes.resize(static_cast<std::size_t>(bytes));
  }
  if (cut.text_present || cut.text_only) CutText(cut.text, max_length);
  return TransformDataToUserBuffer(cut, context);
}

std::optional<BoundRowsetOutcome> ResultSetFetcherBase::FetchColumnWiseBoundRowset(const std::vector<BoundColumnRequest>&,
                                                                                   std::uint64_t, SQLUSMALLINT*) {
  return std::nullopt;
}

std::int16_t ResultSetFetcherBase::FractionTextDigits(std::uint64_t column, std::int16_t requested) const {
  if (column < column_fraction_digits_.size()) return std::max(requested, column_fraction_digits_[column]);
  return requested;
}

SQLRETURN ResultSetFetcherBase::FetchNextRow() {
  ThrowIfFetchFailed();
  try {
    for (;;) {
      // Checked for every row: rows already received never wait on the
      // network, where the routes check it themselves.
      ThrowIfCancelled();
      if (MoveToNextLine()) {
        ProccessCurrentLine();
        return SQL_SUCCESS;
      }
      if (!IsNextBlockPending()) {
        reached_end_ = true;
        return SQL_NO_DATA;
      }
      GetNextResultBlock();
    }
  } catch (...) {
    // Whatever a cancelled read ended with (a transfer cut short, a broken
    // body), the application asked for the cancellation and is told so.
    ThrowIfCancelled();
    FailFetching();
    throw;
  }
}

void ResultSetFetcherBase::ThrowIfCancelled() {
  const std::atomic<bool>* cancel = context_ != nullptr ? context_->cancel_flag : nullptr;
  if (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) return;
  CancelFetching();
  ThrowIfFetchFailed();
}

void ResultSetFetcherBase::CancelFetching() noexcept {
  if (reached_end_ || fetch_failure_ || result_lost_) return;
  fetch_failure_ =
      std::make_exception_ptr(SqlException(OPERATION_CANCELED_MESSAGE_, OPERATION_CANCELED_CODE_, SQL_ERROR, 0));
  try {
    StopReceiving();
  } catch (...) {
    // The rows still on their way are dropped with the fetcher in any case.
  }
}

void ResultSetFetcherBase::MarkRowsetStart() { rowset_start_row_ = current_row_; }

void ResultSetFetcherBase::RewindToRowsetStart() {
  // The cells of later rows are overwritten in place by the next fetch, so the
  // saved row can take their place as it is.
  if (rowset_start_row_.size() == current_row_.size()) current_row_.swap(rowset_start_row_);
  rowset_start_row_.clear();
}

void ResultSetFetcherBase::ThrowIfFetchFailed() const {
  if (result_lost_) throw LostResultError();
  if (fetch_failure_) std::rethrow_exception(fetch_failure_);
}

void ResultSetFetcherBase::FailFetching() {
  std::exception_ptr failure = std::current_exception();
  // The failed fetch itself reports the memory error; the result cannot be
  // taken up again where it stopped, so every later fetch says that it was
  // lost and the statement is to be run again, rather than the memory error
  // again once memory is back.
  result_lost_ = failure && IsMemoryFailure(failure);
  fetch_failure_ = result_lost_ ? nullptr : std::move(failure);
}

const std::string& ResultSetFetcherBase::QueryId() const {
  return context_ != nullptr ? context_->query_id : kNoQueryId;
}

void ResultSetFetcherBase::ThrowEmptyPageCapExceeded() const {
  OMBREL_THROW("Query ID:" + QueryId() + " returned " + std::to_string(MAX_CONSECUTIVE_EMPTY_BLOCKS) +
                   " consecutive blocks with no rows while still reporting more results. Failing rather than "
                   "returning an incomplete result set.",
               EMPTY_PAGE_CAP_CODE_, SQL_ERROR, 0);
}

void ResultSetFetcherBase::InitializeMetadata(const std::vector<ServiceColumnInfo>& infos) {
  InitializeMetadata(DescribeGqrColumns(infos, statement_->GetResultTypeVocabulary()),
                     DatetimeMetadataPolicy::TypeDefaults);
}

void ResultSetFetcherBase::InitializeMetadata(std::vector<ColumnDescription> columns, DatetimeMetadataPolicy policy) {
  columns_ = std::move(columns);
  current_row_.assign(columns_.size(), ColumnW());
  column_fraction_digits_.assign(columns_.size(), 0);
  learned_.columns = columns_;
  learned_.policy = policy;
  result_set_exist_ = true;
}

LearnedResult ResultSetFetcherBase::TakeLearnedResult() { return std::exchange(learned_, LearnedResult()); }

void ResultSetFetcherBase::SetDescribedColumnTypes(const std::vector<DescribedColumnType>& types) {
  const ombrel::engine::ResultRenderPolicy& p = RenderPolicy();
  const ombrel::query::syntax::TypeVocabulary& vocabulary = statement_->GetResultTypeVocabulary();
  for (std::size_t i = 0; i < columns_.size() && i < types.size(); ++i) {
    const std::int16_t type = types[i].concise_type;
    ColumnW& cell = current_row_[i];
    BuildDataColumn(cell, type, false);
    const bool geometry = vocabulary.IsGeometry(columns_[i].type_name);
    cell.binary_text_form = static_cast<std::int32_t>(geometry ? p.geometry_text_form : p.binary_text_form);
    cell.keep_fraction = p.keeps_time_fraction;
    cell.keep_text = p.keeps_interval_text;
    if (type == SQL_TYPE_TIME || type == SQL_TYPE_TIMESTAMP || type == SQL_TIME || type == SQL_TIMESTAMP) {
      column_fraction_digits_[i] = std::clamp<std::int16_t>(types[i].scale, 0, 9);
    }
  }
}

const ombrel::engine::ResultRenderPolicy& ResultSetFetcherBase::RenderPolicy() const {
  // The connection's engine does not change under a result: the policy is
  // looked up once rather than on every cell a caller reads.
  if (render_policy_ == nullptr) render_policy_ = &statement_->GetResultRenderPolicy();
  return *render_policy_;
}

bool ResultSetFetcherBase::TimestampTextCarriesUtcZone(std::uint64_t column) const {
  return column < columns_.size() && columns_[column].zoned_timestamp;
}

void ResultSetFetcherBase::ApplyTextRenderPolicy(ConversionContext& context, std::uint64_t column) const {
  if (statement_ == nullptr) return;
  const ombrel::engine::ResultRenderPolicy& p = RenderPolicy();
  const std::int16_t digits = FractionTextDigits(column, static_cast<std::int16_t>(p.fraction_digits));
  context.fraction_digits = p.fetcher_picks_fraction_digits ? digits : static_cast<std::int16_t>(p.fraction_digits);
  context.keep_fraction = p.keeps_time_fraction;
  context.zoned_time_text = p.marks_utc_zone_per_column && TimestampTextCarriesUtcZone(column);
}

void ResultSetFetcherBase::InstallUpdateCount(std::int64_t count) {
  update_count_ = count;
  InstallResultWithoutColumns(count);
}

void ResultSetFetcherBase::InstallResultWithoutColumns(std::int64_t count) {
  learned_.row_count = static_cast<SQLLEN>(count);
  learned_.cursor_row_count = -1;
  learned_.describes_no_columns = true;
  learned_.columns.reset();
  result_set_exist_ = false;
}

void ResultSetFetcherBase::MarkResultSetRowCounts() {
  learned_.row_count = -1;
  learned_.cursor_row_count = -1;
}

