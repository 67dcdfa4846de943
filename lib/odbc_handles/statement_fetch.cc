// The statement's cursor: rowsets into bound columns, SQLGetData with its
// piecewise state, and the result and parameter counts.

#include <sqlext.h>

#include <algorithm>

#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "sql_exception.h"
#include "unaligned.h"

namespace {

constexpr const char* FETCH_TYPE_OUT_OF_RANGE_MESSAGE_ = "Fetch type out of range";
constexpr const char* FETCH_TYPE_OUT_OF_RANGE_CODE_ = "HY106";
constexpr const char* DATA_TYPE_CHANGED_MESSAGE_ = "Data type was changed.";
constexpr const char* OPTIONAL_FEATURE_MESSAGE_ = "Optional feature not implemented";
constexpr const char* FETCH_OPTIONAL_FEATURE_CODE_ = "HYC00";

// Relies on the interval C type codes forming one unbroken range in the ODBC headers, from
// SQL_C_INTERVAL_YEAR up to SQL_C_INTERVAL_MINUTE_TO_SECOND.
bool IsIntervalCType(std::int16_t type) { return type >= SQL_C_INTERVAL_YEAR && type <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }

// Decides whether SQLGetData may hand a value out over several calls. A character target is enough
// by itself, so an SQL_INTEGER read as SQL_C_CHAR is piecewise while the same column read as
// SQL_C_LONG is not; for other targets the listed SQL types decide.
bool IsPiecewise(std::int16_t c_type, std::int16_t sql_type) {
  if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR) return true;
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// Moves by bytes and keeps null as null, so an unbound pointer stays recognizable as unbound after
// a row offset is applied to it.
void* Offset(void* pointer, std::int64_t offset) {
  return pointer == nullptr ? nullptr : static_cast<char*>(pointer) + offset;
}

// What one bound column of the ARD asks for.
struct BoundColumn {
  void* data = nullptr;
  SQLLEN* indicator = nullptr;
  SQLLEN* octet_length = nullptr;
  // Set when indicator and octet length are two different non-null addresses. The row loop then
  // splits the one value the conversion writes between them.
  bool separate_length = false;
};

// A bound C type of SQL_C_DEFAULT becomes the column's default type with its
// default precision (and, for fetched rows, its fixed buffer size); an interval
// target takes its leading and seconds precisions from the binding.
void ApplyBoundType(ConversionContext& context, std::int16_t sql_type, bool explicit_precision,
                    std::int32_t interval_precision, bool resize_buffer) {
  // The default type has to be resolved first: it can itself turn out to be an interval, which
  // must then also pass through the interval block below.
  if (context.c_type == SQL_C_DEFAULT) {
    context.c_type = GetDefaultCTypeFromSqlType(sql_type);
    if (resize_buffer) context.buffer_length = GetBufferLenghtForCType(context.c_type, context.buffer_length);
    if (IsIntervalCType(context.c_type)) {
      // For intervals the explicit flag decides rather than a zero test, so a seconds precision of
      // 0 that was set on purpose survives.
      if (!explicit_precision) context.precision = GetCtypeDescPrecision(context.c_type);
    } else if (context.precision == 0) {
      context.precision = GetCtypeDescPrecision(context.c_type);
    }
  }
  // On entry the precision field still holds SQL_DESC_PRECISION, which for an interval means the
  // seconds. It must be copied before it is overwritten: precision 6 with interval precision 2
  // ends as seconds_precision 6 and precision 2.
  if (IsIntervalCType(context.c_type)) {
    context.seconds_precision = context.precision;
    context.precision = static_cast<std::int16_t>(interval_precision);
    context.interval_precision_set = true;
  }
}

}  // namespace

// A numeric target takes at least the precision the result column declares.
void WidenNumericPrecisionToColumn(ConversionContext& context, DescriptorRecord& column) {
  if (context.c_type != SQL_C_NUMERIC) return;
  // Takes the column's mutex itself, and std::mutex is not recursive, so a caller must have
  // released that record's lock before calling.
  std::lock_guard<std::mutex> guard(column.GetMutex());
  const std::int16_t type = column.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
  if (type != SQL_DECIMAL && type != SQL_NUMERIC) return;
  const std::int16_t precision = column.GetInternalAttribute<short>(SQL_DESC_PRECISION);
  // Only ever raises the value: a target precision of 10 on a column of 38 becomes 38, while 38 on
  // a column of 10 stays 38.
  if (precision > context.precision) context.precision = precision;
}

// The order decides which error the caller sees: a bad orientation first, then a statement without
// a fetcher, then one that ran but produced no result set. SQLGetData passes SQL_FETCH_NEXT to use
// just the last two checks.
void Statement::CheckFetchConstraintsAndThrow(SQLSMALLINT orientation) {
  if (orientation != SQL_FETCH_NEXT) {
    OMBREL_THROW(FETCH_TYPE_OUT_OF_RANGE_MESSAGE_, FETCH_TYPE_OUT_OF_RANGE_CODE_, SQL_ERROR);
  }
  if (!current_fetcher_) OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
  if (!current_fetcher_->IsResultSetExist()) {
    OMBREL_THROW(INVALID_CURSOR_STATE_MESSAGE_, INVALID_CURSOR_STATE_CODE_, SQL_ERROR);
  }
}

// The row offset is ignored because FetchRowset rejects every orientation but SQL_FETCH_NEXT,
// which has no use for one.
SQLRETURN Statement::FetchNextRowScroll(SQLSMALLINT orientation, SQLLEN) {
  return FetchRowset(orientation, RowsetSource::Descriptors, nullptr, nullptr);
}

SQLRETURN Statement::FetchNextRowExtended(SQLUSMALLINT orientation, SQLLEN, SQLULEN* row_count,
                                          SQLUSMALLINT* row_status) {
  return FetchRowset(static_cast<SQLSMALLINT>(orientation), RowsetSource::ExtendedFetch, row_count, row_status);
}

// The one path of SQLFetch, SQLFetchScroll and SQLExtendedFetch. They differ
// only in where the rowset's shape comes from: the descriptors (ARD array
// size and bind offset, IRD rows-processed and status pointers), or for
// SQLExtendedFetch the ODBC 2 rowset size and the caller's own two pointers,
// without a bind offset.
SQLRETURN Statement::FetchRowset(SQLSMALLINT orientation, RowsetSource source, SQLULEN* row_count,
                                 SQLUSMALLINT* row_status) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  CheckFetchConstraintsAndThrow(orientation);
  // The two empty lock scopes that follow wait for any thread still holding a descriptor's mutex
  // and keep nothing locked afterwards. The header fields are read further down under the header's
  // own mutex.
  Descriptor* ird = GetDescriptor(SQL_ATTR_IMP_ROW_DESC);
  Descriptor* ard = GetDescriptor(SQL_ATTR_APP_ROW_DESC);
  { std::lock_guard<std::mutex> barrier(ird->GetMutex()); }
  { std::lock_guard<std::mutex> barrier(ard->GetMutex()); }
  // Starts with the caller's pointers. For the descriptor route these are null and get replaced by
  // the IRD fields.
  SQLULEN* rows_processed = row_count;
  SQLUSMALLINT* status = row_status;
  std::uint64_t rowset_size = 1;
  std::uint32_t bind_type = 0;
  std::int64_t bind_offset = 0;
  if (source == RowsetSource::Descriptors) {
    std::lock_guard<std::mutex> guard(ird->GetHeader().GetMutex());
    rows_processed = static_cast<SQLULEN*>(ird->GetHeader().GetInternalAttribute<void*>(SQL_DESC_ROWS_PROCESSED_PTR));
    status = static_cast<SQLUSMALLINT*>(ird->GetHeader().GetInternalAttribute<void*>(SQL_DESC_ARRAY_STATUS_PTR));
  }
  {
    std::lock_guard<std::mutex> guard(ard->GetHeader().GetMutex());
    // Read for both sources, so SQLExtendedFetch follows the ARD's row-wise or column-wise layout
    // as well.
    bind_type = ard->GetHeader().GetInternalAttribute<unsigned int>(SQL_DESC_BIND_TYPE);
    if (source == RowsetSource::Descriptors) {
      rowset_size = ard->GetHeader().GetInternalAttribute<unsigned long>(SQL_DESC_ARRAY_SIZE);
      // The descriptor holds a pointer to the offset, not the offset itself. It is dereferenced on
      // each fetch, so an application can move its buffers between fetches without binding again.
      if (auto* offset =
              static_cast<SQLLEN*>(ard->GetHeader().GetInternalAttribute<void*>(SQL_DESC_BIND_OFFSET_PTR))) {
        bind_offset = LoadUnaligned<SQLLEN>(offset);
      }
    }
  }
  if (source == RowsetSource::ExtendedFetch) rowset_size = attributes_.Get<stmt_attr::RowsetSize>();
  return FetchNextRow(rows_processed, status, rowset_size, bind_type, bind_offset);
}

SQLRETURN Statement::FetchNextRow(SQLULEN* rows_fetched, SQLUSMALLINT* row_status, std::uint64_t rowset_size,
                                  std::uint32_t bind_type, std::int64_t bind_offset) {
  // Runs before the state is saved. The four long-data fields are then put back if the attempt
  // throws, so a failed fetch does not disturb the SQLGetData position, whatever the attempt
  // changed in them.
  current_fetcher_->ThrowIfFetchFailed();
  const std::int32_t column = long_data_column_;
  const SQLSMALLINT c_type = long_data_c_type_;
  const std::int64_t offset = long_data_offset_;
  const bool finished = long_data_finished_;
  try {
    return FetchNextRowImpl(rows_fetched, row_status, rowset_size, bind_type, bind_offset);
  } catch (...) {
    long_data_column_ = column;
    long_data_c_type_ = c_type;
    long_data_offset_ = offset;
    long_data_finished_ = finished;
    throw;
  }
}

// Trims a rowset so that the total stays within SQL_ATTR_MAX_ROWS, where 0 means no limit. With a
// limit of 10, RowNumber 5 and a last rowset of 4 rows, 8 rows are delivered and 2 are left, so a
// request for 4 becomes 2.
std::uint64_t Statement::AdjustRowsetSize(std::uint64_t requested) {
  const std::uint64_t max_rows = attributes_.Get<stmt_attr::MaxRows>();
  if (max_rows == 0) return requested;
  // Counted in 64 bits: a 32-bit count overflows on results past 2^31 rows.
  const std::int64_t delivered =
      static_cast<std::int64_t>(attributes_.Get<stmt_attr::RowNumber>()) + static_cast<std::int64_t>(last_rowset_size_) - 1;
  // A result of 0 makes the fetch read nothing and end in SQL_NO_DATA. With RowNumber and last
  // rowset size both 0 the sum is -1, which the sign test here and the clamp below keep out of the
  // unsigned arithmetic.
  if (delivered >= 0 && max_rows <= static_cast<std::uint64_t>(delivered)) return 0;
  const std::uint64_t left = max_rows - static_cast<std::uint64_t>(std::max<std::int64_t>(delivered, 0));
  return std::min(left, requested);
}

SQLRETURN Statement::FetchNextRowImpl(SQLULEN* rows_fetched, SQLUSMALLINT* row_status, std::uint64_t rowset_size,
                                      std::uint32_t bind_type, std::int64_t bind_offset) {
  // Both outputs are reset before anything can throw, so a failed fetch reports zero rows. The
  // status loop covers the size asked for, not the trimmed one: if 10 rows are asked and 2 arrive,
  // entries 2 to 9 keep SQL_ROW_NOROW.
  if (rows_fetched != nullptr) StoreUnaligned<SQLULEN>(rows_fetched, 0);
  if (row_status != nullptr) {
    for (std::uint64_t r = 0; r < rowset_size; ++r) StoreUnaligned<SQLUSMALLINT>(row_status + r, SQL_ROW_NOROW);
  }
  // GetColumnData passes the generation to the wide read cache along with the column number, which
  // lets a cached value be tied to the fetch it came from.
  BumpFetchGeneration();

  Descriptor* ard = GetDescriptor(SQL_ATTR_APP_ROW_DESC);
  Descriptor* ird = GetDescriptor(SQL_ATTR_IMP_ROW_DESC);
  { std::lock_guard<std::mutex> barrier(ard->GetMutex()); }
  // A negative count must become 0 before the cast; -1 turned unsigned would ask for an enormous
  // vector below.
  const std::uint64_t ard_count = static_cast<std::uint64_t>(std::max<std::int16_t>(ard->GetDescCount(), 0));
  const std::uint64_t ird_count = static_cast<std::uint64_t>(std::max<std::int16_t>(ird->GetDescCount(), 0));

  // Indexed by the one-based descriptor record number, so slot 0 stays unused.
  std::vector<ConversionContext> contexts(ard_count + 1);
  std::vector<BoundColumn> bound(ard_count + 1);
  bool any_separate = false;
  for (std::uint64_t n = 1; n <= ard_count; ++n) {
    DescriptorRecord& record = ard->GetDescriptorRecord(n);
    ConversionContext& ctx = contexts[n];
    bool explicit_precision = record.HasExplicitPrecision();
    std::int32_t interval_precision = 2;
    {
      std::lock_guard<std::mutex> guard(record.GetMutex());
      BoundColumn& b = bound[n];
      b.data = record.GetInternalAttribute<void*>(SQL_DESC_DATA_PTR);
      b.indicator = static_cast<SQLLEN*>(record.GetInternalAttribute<void*>(SQL_DESC_INDICATOR_PTR));
      b.octet_length = static_cast<SQLLEN*>(record.GetInternalAttribute<void*>(SQL_DESC_OCTET_LENGTH_PTR));
      // Equal addresses need no split: the conversion's single write already serves as both length
      // and indicator.
      b.separate_length = b.indicator != nullptr && b.octet_length != nullptr && b.indicator != b.octet_length;
      any_separate = any_separate || b.separate_length;
      ctx.c_type = record.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
      ctx.data = b.data;
      ctx.buffer_length = record.GetInternalAttribute<long>(SQL_DESC_OCTET_LENGTH);
      ctx.length_indicator = b.indicator;
      ctx.precision = record.GetInternalAttribute<short>(SQL_DESC_PRECISION);
      ctx.scale = record.GetInternalAttribute<short>(SQL_DESC_SCALE);
      interval_precision = record.GetInternalAttribute<int>(SQL_DESC_DATETIME_INTERVAL_PRECISION);
    }
    // Bindings beyond the last result column have no SQL type to resolve. They keep their raw
    // settings and are not read, because the column loop stops at the smaller of the two counts.
    if (n <= ird_count) {
      DescriptorRecord& column = ird->GetDescriptorRecord(n);
      std::int16_t sql_type = 0;
      {
        std::lock_guard<std::mutex> guard(column.GetMutex());
        sql_type = column.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
      }
      ctx.sql_type = sql_type;
      // The buffer is resized here because column-wise binding uses buffer_length as the distance
      // between rows; a wrong size would place every row after the first at the wrong address.
      ApplyBoundType(ctx, sql_type, explicit_precision, interval_precision, true);
      WidenNumericPrecisionToColumn(ctx, column);
    }
    // Descriptor records count from 1, the fetcher's columns from 0.
    current_fetcher_->ApplyTextRenderPolicy(ctx, n - 1);
  }

  const std::uint64_t rows_to_fetch = AdjustRowsetSize(rowset_size);
  // SQL_RD_OFF positions the cursor without writing a bound buffer.
  const bool retrieve = attributes_.Get<stmt_attr::RetrieveData>() != SQL_RD_OFF;
  // With retrieval off no column is visited, yet the row loop still advances the cursor and writes
  // row statuses and the row count.
  const std::uint64_t columns = retrieve ? std::min(ard_count, ird_count) : 0;
  // Kept in a member because the GetColumnData overload for bound cells takes the limit from
  // there.
  max_length_ = attributes_.Get<stmt_attr::MaxLength>();

  // The bulk route applies only to plain column-wise binding: at least two rows, no bind offset,
  // no split length, and a data buffer for each column read. Anything else goes through the row
  // loop below.
  if (retrieve && !any_separate && rows_to_fetch >= 2 && ard_count != 0 && bind_type == 0 && bind_offset == 0 && columns != 0) {
    bool all_buffers = true;
    for (std::uint64_t n = 1; n <= columns; ++n) all_buffers = all_buffers && contexts[n].data != nullptr;
    if (all_buffers) {
      std::vector<BoundColumnRequest> requests;
      requests.reserve(columns);
      // Each request points into contexts, so that vector must not be resized while the requests
      // are in use.
      for (std::uint64_t n = 1; n <= columns; ++n) requests.push_back({n - 1, &contexts[n], max_length_});
      std::optional<BoundRowsetOutcome> outcome;
      // A cancelled statement's rowset fails with HY008, whatever its reading
      // met; rows already received never wait where the route would check.
      try {
        current_fetcher_->ThrowIfCancelled();
        outcome = current_fetcher_->FetchColumnWiseBoundRowset(requests, rows_to_fetch, row_status);
      } catch (...) {
        // If the statement was cancelled this call throws in place of the original error, and the
        // fetcher is then not marked as failed.
        current_fetcher_->ThrowIfCancelled();
        current_fetcher_->FailFetching();
        throw;
      }
      // An empty optional means the bulk route did not take the job and the row loop does it
      // instead. An outcome with zero rows is a real answer: the end of the result.
      if (outcome && outcome->rows == 0) current_fetcher_->NoteEnd();
      if (outcome) {
        return FinishRowsetFetch(outcome->rows, outcome->error_rows, outcome->info_rows, rows_to_fetch, rows_fetched);
      }
    }
  }

  std::uint64_t rows = 0;
  std::uint64_t error_rows = 0;
  std::uint64_t info_rows = 0;
  // SQLGetData after a multi-row fetch reads from the rowset's first row, so that row is marked
  // once fetched and returned to after the loop. A single-row rowset is already on it.
  const bool keep_first_row = rows_to_fetch >= 2;
  // A nonzero bind type is the size of one row structure and steps data and indicators alike.
  // Otherwise indicators lie in an array of their own, one SQLLEN apart.
  const std::int64_t indicator_stride = bind_type != 0 ? bind_type : static_cast<std::int64_t>(sizeof(SQLLEN));
  for (std::uint64_t r = 0; r < rows_to_fetch; ++r) {
    if (current_fetcher_->FetchNextRow() == SQL_NO_DATA) break;
    if (keep_first_row && r == 0) current_fetcher_->MarkRowsetStart();
    ++rows;
    bool error = false;
    bool warning = false;
    const std::int64_t indicator_offset = static_cast<std::int64_t>(r) * indicator_stride + bind_offset;
    for (std::uint64_t n = 1; n <= columns; ++n) {
      const BoundColumn& b = bound[n];
      // A column without a data buffer is still converted when both length pointers are bound, so
      // that its length can be reported.
      if (b.data == nullptr && (b.indicator == nullptr || b.octet_length == nullptr)) continue;
      // Works on a copy because a conversion writes its results into the context, and the next row
      // needs the bound settings unchanged.
      ConversionContext ctx = contexts[n];
      // For row 2, counted from 0, a column-wise 20-byte buffer is written at byte 40. Row-wise
      // with a 32-byte structure and a bind offset of 64, it is written at 2 * 32 + 64 = 128.
      const std::int64_t data_stride = bind_type != 0 ? bind_type : contexts[n].buffer_length;
      const std::int64_t data_offset = static_cast<std::int64_t>(r) * data_stride + bind_offset;
      ctx.data = Offset(b.data, data_offset);
      ctx.length_indicator = static_cast<SQLLEN*>(Offset(b.indicator, indicator_offset));
      ctx.bytes_delivered = 0;
      ctx.data_complete = false;
      SQLRETURN rc = SQL_ERROR;
      try {
        rc = GetColumnData(static_cast<std::int32_t>(n - 1), ctx, static_cast<SQLLEN>(r + 1));
      } catch (const SqlException& e) {
        // A failed cell fails its row only; the rowset goes on.
        InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError(), static_cast<SQLLEN>(r + 1),
                               static_cast<std::int32_t>(n));
        rc = SQL_ERROR;
      } catch (const std::exception& e) {
        InsertDiagnosticRecord("HY000", e.what(), 0, static_cast<SQLLEN>(r + 1), static_cast<std::int32_t>(n));
        rc = SQL_ERROR;
      }
      if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && b.separate_length && ctx.length_indicator != nullptr) {
        const SQLLEN written = LoadUnaligned<SQLLEN>(ctx.length_indicator);
        // A length of 12 ends as 12 in the octet length and 0 in the indicator. For a NULL the
        // indicator keeps SQL_NULL_DATA and the octet length is left as it was.
        if (written != SQL_NULL_DATA) {
          StoreUnaligned<SQLLEN>(Offset(b.octet_length, indicator_offset), written);
          StoreUnaligned<SQLLEN>(ctx.length_indicator, 0);
        }
      }
      if (rc == SQL_SUCCESS_WITH_INFO) warning = true;
      if (rc == SQL_ERROR) error = true;
    }
    if (row_status != nullptr) {
      // One row can hold both a failed cell and a truncated one. The error wins in the status,
      // though the row is added to both counters below.
      StoreUnaligned<SQLUSMALLINT>(row_status + r, error ? SQL_ROW_ERROR : warning ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS);
    }
    if (error) ++error_rows;
    if (warning) ++info_rows;
  }
  // Skipped when no row arrived, since the mark is set only after a first successful row.
  if (keep_first_row && rows != 0) current_fetcher_->RewindToRowsetStart();
  return FinishRowsetFetch(rows, error_rows, info_rows, rows_to_fetch, rows_fetched);
}

SQLRETURN Statement::FinishRowsetFetch(std::uint64_t rows, std::uint64_t error_rows, std::uint64_t info_rows,
                                       std::uint64_t rows_asked, SQLULEN* rows_fetched) {
  // Must run before last_rowset_size_ is replaced: the row number moves past the previous rowset
  // to the start of this one. From RowNumber 1 and a rowset of 4, the next fetch gives 5. A fetch
  // that finds the end still steps, but with size 0, so AdjustRowsetSize computes the same
  // delivered total.
  attributes_.Set<stmt_attr::RowNumber>(attributes_.Get<stmt_attr::RowNumber>() + last_rowset_size_);
  last_rowset_full_ = rows >= rows_asked;
  last_rowset_size_ = rows;
  // SQLGetData refuses to read while this is false, as after the end of the result.
  row_current_ = rows != 0;
  if (rows_fetched != nullptr) StoreUnaligned<SQLULEN>(rows_fetched, rows);
  // Has to precede the error test, because with zero rows the comparison 0 >= 0 would report
  // SQL_ERROR instead of SQL_NO_DATA.
  if (rows == 0) return SQL_NO_DATA;
  // Only a rowset whose rows all failed is an error: 3 failures in 3 rows give SQL_ERROR, 1 in 3
  // gives SQL_SUCCESS_WITH_INFO.
  if (error_rows >= rows) return SQL_ERROR;
  if (error_rows != 0 || info_rows != 0) return SQL_SUCCESS_WITH_INFO;
  return SQL_SUCCESS;
}

// Reads one bound cell without touching the long-data state. The index is zero-based, while the
// diagnostic carries one-based row and column numbers. Exceptions pass through to the row loop,
// which files them.
SQLRETURN Statement::GetColumnData(std::int32_t column_index, ConversionContext& context, SQLLEN row_number) {
  const SQLRETURN rc =
      current_fetcher_->GetDataAtMost(static_cast<std::uint16_t>(column_index), context, max_length_);
  if (rc == SQL_SUCCESS_WITH_INFO && context.has_warning) {
    InsertDiagnosticRecord(context.warning_state, context.warning_message, 0, row_number, column_index + 1);
  }
  return rc;
}

// ---- SQLGetData ----

void Statement::PrepareForLongDataRetrieval(ConversionContext& context, std::int32_t column) {
  // Staying on the column continues its value; moving to another discards the progress, so coming
  // back to an earlier column starts it from the beginning.
  const bool same = long_data_column_ == column;
  context.same_column = same;
  if (!same) {
    wide_read_cache_.Reset();
    context.bytes_delivered = 0;
    long_data_offset_ = 0;
    long_data_finished_ = false;
  }
  // A value already returned whole has nothing left in any C type: the caller
  // answers SQL_NO_DATA.
  if (long_data_finished_) return;
  if (IsPiecewise(context.c_type, context.sql_type)) {
    // The saved offset was counted for the earlier C type, so a value begun as SQL_C_CHAR cannot
    // be continued as SQL_C_WCHAR.
    if (same && long_data_c_type_ != context.c_type) OMBREL_THROW(DATA_TYPE_CHANGED_MESSAGE_, "HY000", SQL_ERROR);
    long_data_column_ = column;
    long_data_c_type_ = context.c_type;
    context.bytes_delivered = long_data_offset_;
    context.piecewise = true;
  }
}

void Statement::FinishLongDataRetrieval(const ConversionContext& context, SQLRETURN rc, std::int32_t column) {
  const bool delivered = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
  if (!context.piecewise) {
    // A fixed-size target takes the value whole in one call; a further call on
    // the column must not hand the same value out again.
    if (delivered) {
      long_data_column_ = column;
      long_data_c_type_ = context.c_type;
      long_data_offset_ = 0;
      long_data_finished_ = true;
    }
    return;
  }
  const std::int64_t start = long_data_offset_;
  long_data_offset_ = context.bytes_delivered;
  // SQL_SUCCESS means nothing was cut off: the rest of the value was delivered,
  // also by the conversions that render a value afresh on each call (numbers
  // as text) and keep no offset. Such a rendering cut short cannot be
  // continued either: a cut piece that moved no further through a buffer with
  // room for more than one character is its only piece.
  const bool stuck = rc == SQL_SUCCESS_WITH_INFO && context.data != nullptr && context.buffer_length >= 8 &&
                     context.bytes_delivered <= start;
  // With a 16-byte buffer and start 0, a cut piece that advances to 15 leaves the value open and
  // the next call resumes at 15. If the count is still 0 the value is closed, and the next call
  // answers SQL_NO_DATA.
  long_data_finished_ = context.data_complete || rc == SQL_SUCCESS || stuck;
  if (long_data_finished_) wide_read_cache_.Reset();
}

SQLRETURN Statement::GetColumnData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN buffer_length,
                                   SQLLEN* length_indicator) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  CheckFetchConstraintsAndThrow(SQL_FETCH_NEXT);
  current_fetcher_->ThrowIfFetchFailed();
  // Before the first fetch and after the end of the result there is no row to read.
  if (!row_current_) OMBREL_THROW(INVALID_CURSOR_STATE_MESSAGE_, INVALID_CURSOR_STATE_CODE_, SQL_ERROR);
  DescriptorRecord* found = GetDescriptor(SQL_ATTR_IMP_ROW_DESC)->RecordWithinCount(column);
  if (found == nullptr) OMBREL_THROW(INVALID_INDEX_MESSAGE_, INVALID_INDEX_CODE_, SQL_ERROR);
  DescriptorRecord& record = *found;
  std::int16_t sql_type = 0;
  {
    std::lock_guard<std::mutex> guard(record.GetMutex());
    sql_type = record.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
  }
  // Remembered separately because the resolved type replaces SQL_C_DEFAULT in the context, and the
  // interval branch below still needs to know what was asked.
  const bool asked_default = c_type == SQL_C_DEFAULT;
  ConversionContext context;
  context.c_type = asked_default ? GetDefaultCTypeFromSqlType(sql_type) : c_type;
  context.data = buffer;
  context.buffer_length = buffer_length;
  context.length_indicator = length_indicator;
  context.sql_type = sql_type;
  context.precision = 38;
  context.scale = 0;
  context.seconds_precision = 6;
  current_fetcher_->ApplyTextRenderPolicy(context, column - 1u);
  Descriptor* ard = GetDescriptor(SQL_ATTR_APP_ROW_DESC);
  // Type, precision and scale come from the binding, but the buffer and its length remain the
  // caller's, which is why ApplyBoundType is told not to resize.
  if (c_type == SQL_ARD_TYPE) {
    DescriptorRecord& bound = ard->GetDescriptorRecord(column);
    const bool explicit_precision = bound.HasExplicitPrecision();
    std::int32_t interval_precision = 2;
    {
      std::lock_guard<std::mutex> guard(bound.GetMutex());
      context.c_type = bound.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
      context.precision = bound.GetInternalAttribute<short>(SQL_DESC_PRECISION);
      context.scale = bound.GetInternalAttribute<short>(SQL_DESC_SCALE);
      interval_precision = bound.GetInternalAttribute<int>(SQL_DESC_DATETIME_INTERVAL_PRECISION);
    }
    ApplyBoundType(context, sql_type, explicit_precision, interval_precision, false);
  } else if (IsIntervalCType(context.c_type)) {
    context.precision = 2;
    context.interval_precision_set = true;
    // An explicit interval type keeps the defaults of 2 and 6. Only a default request looks at the
    // binding, and only if the ARD reaches this column.
    if (asked_default && column <= ard->GetDescCount()) {
      DescriptorRecord& bound = ard->GetDescriptorRecord(column);
      const bool explicit_precision = bound.HasExplicitPrecision();
      std::lock_guard<std::mutex> guard(bound.GetMutex());
      context.precision = static_cast<std::int16_t>(bound.GetInternalAttribute<int>(SQL_DESC_DATETIME_INTERVAL_PRECISION));
      const std::int16_t bound_type = bound.GetInternalAttribute<short>(SQL_DESC_CONCISE_TYPE);
      // In other bindings SQL_DESC_PRECISION does not describe interval seconds, so it is used
      // only for an interval type or a default type whose precision was set explicitly.
      if (IsIntervalCType(bound_type) || (bound_type == SQL_C_DEFAULT && explicit_precision)) {
        context.seconds_precision = bound.GetInternalAttribute<short>(SQL_DESC_PRECISION);
      }
    }
  }
  WidenNumericPrecisionToColumn(context, record);
  // Needs the final C type, since that decides whether the read is piecewise and is compared with
  // the type of the previous piece.
  PrepareForLongDataRetrieval(context, column);
  if (long_data_finished_) return SQL_NO_DATA;
  // The cache lives in the statement and outlasts this call, so the generation and column go along
  // to identify the value it holds.
  if (context.c_type == SQL_C_WCHAR && settings_.GetEngineProfile().statement_caches_wide_reads()) {
    context.wide_read_cache = &wide_read_cache_;
    context.wide_cache_generation = fetch_generation_;
    context.wide_cache_column = column;
  }
  SQLRETURN rc = SQL_ERROR;
  try {
    rc = current_fetcher_->GetDataAtMost(static_cast<std::uint16_t>(column - 1), context,
                                         attributes_.Get<stmt_attr::MaxLength>());
  } catch (...) {
    // What the cache holds after a failed read cannot be relied on, so it is dropped. The saved
    // offset is untouched because FinishLongDataRetrieval has not run.
    wide_read_cache_.Reset();
    throw;
  }
  // The warning is filed before the read moves past this piece: a record that cannot be filed for want
  // of memory fails the call with the offset where it was, so the call made again delivers the same
  // piece instead of the next one.
  if (rc == SQL_SUCCESS_WITH_INFO && context.has_warning) {
    InsertDiagnosticRecord(context.warning_state, context.warning_message, 0);
  }
  FinishLongDataRetrieval(context, rc, column);
  if (rc == SQL_SUCCESS_WITH_INFO && context.has_warning) SetReturnCode(SQL_SUCCESS_WITH_INFO);
  return rc;
}

// ---- Counts ----

void Statement::ThrowIfNoStatement() const {
  // Nothing prepared or executed has no columns, parameters or rows to count.
  if (!query_context_.statement_present && !current_fetcher_) {
    OMBREL_THROW(FUNCTION_SEQUENCE_ERROR_MESSAGE_, SequenceErrorState(), SQL_ERROR);
  }
}

SQLRETURN Statement::GetColumnsCount(SQLSMALLINT* count) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfNoStatement();
  // Brings the metadata up to date first, because the count below is taken from the IRD.
  EnsureResultSetMetadataNoLock();
  // A statement that ran without a result set reports 0 whatever the IRD holds; a merely prepared
  // one has no fetcher and is answered from the IRD.
  const std::int16_t columns = current_fetcher_ && !current_fetcher_->IsResultSetExist()
                                   ? 0
                                   : std::max<std::int16_t>(GetDescriptor(SQL_ATTR_IMP_ROW_DESC)->GetDescCount(), 0);
  if (count != nullptr) *count = columns;
  return SQL_SUCCESS;
}

SQLRETURN Statement::GetParamsCount(SQLSMALLINT* count) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfNoStatement();
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(query_context_.parameters);
  return SQL_SUCCESS;
}

SQLRETURN Statement::DescribeParameter(SQLUSMALLINT number) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfNoStatement();
  // Each path of this method throws. The range check comes first so that a parameter number that
  // does not exist gets the index error rather than the one for an unsupported feature.
  if (number == 0 || number > query_context_.parameters) {
    OMBREL_THROW(INVALID_INDEX_MESSAGE_, INVALID_INDEX_CODE_, SQL_ERROR);
  }
  OMBREL_THROW(OPTIONAL_FEATURE_MESSAGE_, FETCH_OPTIONAL_FEATURE_CODE_, SQL_ERROR);
}

SQLRETURN Statement::GetRowCount(SQLLEN* count) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfNoStatement();
  if (count == nullptr) return SQL_SUCCESS;
  // The count is -1 both before execution and for a statement with a result set, as ODBC allows
  // when the number of rows is not known. Only a statement without a result set reports its update
  // count.
  if (!current_fetcher_ || current_fetcher_->IsResultSetExist()) {
    *count = -1;
  } else {
    *count = static_cast<SQLLEN>(current_fetcher_->GetUpdateCount());
  }
  return SQL_SUCCESS;
}

SQLRETURN Statement::GetColumnAttribute(GetDescFieldRequest& request) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfNoStatement();
  EnsureResultSetMetadataNoLock();
  Descriptor* ird = GetDescriptor(SQL_ATTR_IMP_ROW_DESC);
  // The column count is a header field: the column number plays no part. Every
  // other field names a column; there is no bookmark column 0.
  if (request.field_identifier == SQL_DESC_COUNT ||
      (request.record_number >= 1 && request.record_number <= ird->GetDescCount())) {
    return ird->GetDescField(request);
  }
  // Does not return, which is why no return statement follows it.
  ThrowInvalidColumnNumber();
}

void Statement::ThrowInvalidColumnNumber() const {
  // An ODBC 2 application expects the older SQLSTATE for a bad column number.
  OMBREL_THROW(INVALID_INDEX_MESSAGE_, odbc_version_ == SQL_OV_ODBC2 ? "S1002" : INVALID_INDEX_CODE_, SQL_ERROR);
}

SQLRETURN Statement::MoveToNextResult() {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  // Drops the current result before answering that there is no other, so fetching from it is no
  // longer possible after this call.
  ResetFetcherNoLock();
  return SQL_NO_DATA;
}


