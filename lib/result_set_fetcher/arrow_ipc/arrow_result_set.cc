/*
 * Serves one query result from Arrow record batches to ODBC fetch calls. Construction decodes the
 * schema and settles whether the result is an update count, a result without columns or a set of
 * rows. For rows, GetNextResultBlock makes a batch active, MoveToNextLine steps row_index_ through
 * it, and GetData converts a cell either through a typed accessor cached per column or through a
 * lazily made general cell. FetchColumnWiseBoundRowset copies whole runs of rows into bound arrays
 * and then makes the rowset's first row current again. These paths share the active batch, the row
 * index and a row generation counter that tells which cached cells are stale. A decode error is
 * latched and thrown again by later reads.
 */
#include "result_set_fetcher/arrow_ipc/arrow_result_set.h"

#include <sqlext.h>

#include <limits>
#include <mutex>
#include <unordered_set>

#include <arrow/array.h>

#include "conversion/delivery.h"
#include "diagnostics.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_context.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/decimal_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_column_description.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "unaligned.h"

namespace ombrel::arrow_ipc {

namespace {

constexpr const char* kTruncationSqlState = "01004";
constexpr const char* kStringTruncationMessage = "String data, right truncated";
constexpr const char* kBinaryTruncationMessage = "Binary data, right truncated";
constexpr const char* kFractionTruncatedState = "01S07";
constexpr const char* kFractionTruncatedMessage = "Fractional data truncated while performing conversion.";
constexpr const char* kNullWithoutIndicator = "Null value encountered but no indicator variable supplied for the bound column.";

std::string AppendQueryId(const std::string& message, const std::string& query_id) {
  if (query_id.empty()) return message;
  return message + " [Query ID: " + query_id + "]";
}

// Besides the statement kind, the shape must match: exactly one INT64 column named "Count".
// ReadUpdateCount casts the column to Int64Array on the strength of this check, so loosening the
// type test would break that cast.
bool IsRowCountResult(const QueryContext& context, const arrow::Schema& schema) {
  static const std::unordered_set<std::string> no_results_substatement_types = {
      "CREATE_TABLE_AS_SELECT", "INSERT", "DELETE", "UPDATE", "MERGE", "CREATE_MATERIALIZED_VIEW",
      "REFRESH_MATERIALIZED_VIEW", "DROP_MATERIALIZED_VIEW", "PREPARE", "DEALLOCATE", "UNLOAD", "OPTIMIZE_COMPACT",
      "OPTIMIZE_REWRITE", "VACUUM_TABLE", "ALTER_TABLE_RENAME", "COPY_TO", "COPY_FROM", "LOAD_DATA",
      "INSERT_OVERWRITE_DIRECTORY", "DELTA_VACUUM", "DELTA_OPTIMIZE", "DELTA_REORG", "HUDI_COMPACTION_TABLE",
      "HUDI_COMPACTION_PATH"};
  // A data change with RETURNING streams its rows, even a single BIGINT column named Count.
  if (context.data_change_returns_rows) return false;
  return no_results_substatement_types.count(context.service_substatement_type) != 0 && schema.num_fields() == 1 &&
         schema.field(0)->name() == "Count" && schema.field(0)->type()->id() == arrow::Type::INT64;
}

// The element length a column-wise delivery needs for a fixed-size C type;
// -1 for any length, -2 for a type never delivered column-wise.
std::int64_t RequiredElementLength(std::int16_t c_type) {
  // The lengths are the sizes of the C structures: a date or time is three 16-bit fields, 6 bytes,
  // and a timestamp is six 16-bit fields plus a 32-bit fraction, 12 + 4 = 16. A bound column with
  // another stride is left to the caller's row-by-row path.
  switch (c_type) {
    case SQL_C_FLOAT: case SQL_C_SLONG: return 4;
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: return 8;
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_STINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SSHORT: return 2;
    case 0: case SQL_C_NUMERIC: case SQL_C_DEFAULT: return -2;
    default: return -1;
  }
}

}  // namespace

// The object is usable once this returns: the schema has been read, and for an update count the
// whole stream has been drained. Decode failures leave the constructor as SqlException.
ArrowResultSet::ArrowResultSet(QueryContext& context, Statement& statement, std::unique_ptr<ArrowIpcConsumer> consumer)
    : ResultSetFetcherBase(context, statement), consumer_(std::move(consumer)) {
  OMBREL_LOG_INFO("Initializing result fetcher: ArrowResultSet for Query ID: " + QueryId());
  if (!consumer_) {
    OMBREL_LOG_ERROR("ArrowResultSet constructed with a null ArrowIpcConsumer");
    OMBREL_THROW("ArrowResultSet requires a non-null ArrowIpcConsumer.", "HY000", SQL_ERROR, 0);
  }
  DecodeSchemaAndInitializeMetadata();
  OMBREL_LOG_INFO("ArrowResultSet initialized successfully for Query ID: " + QueryId());
}

ArrowResultSet::~ArrowResultSet() = default;

// A batch already active stays readable; closing affects what would still have to be read from the
// stream.
void ArrowResultSet::StopReceiving() { consumer_->CloseInput(); }

// The options point into the consumer's extension map, so they must not outlive consumer_.
accessors::CellRenderOptions ArrowResultSet::RenderOptions() const {
  accessors::CellRenderOptions options;
  options.fraction_digits = static_cast<std::int16_t>(RenderPolicy().fraction_digits);
  options.lossless_extensions = &consumer_->LosslessExtensions();
  return options;
}

void ArrowResultSet::DecodeSchemaAndInitializeMetadata() {
  const DecodeResult decoded = consumer_->DecodeSchema();
  if (decoded.kind == DecodeResult::Kind::kError) RaiseDecodeError(decoded);
  const arrow::Schema& schema = *decoded.schema;
  // The order of the checks matters. A CREATE_TABLE_AS_SELECT with a Count column gives its count
  // even when the service calls it DDL, and DDL is settled before the empty-schema test, so a DDL
  // result with no columns is not an error.
  if (IsRowCountResult(*context_, schema)) {
    ReadUpdateCount();
    return;
  }
  if (context_->service_statement_type == QueryContext::kStatementTypeDdl) {
    InstallResultWithoutColumns(0);
    return;
  }
  if (schema.num_fields() == 0) {
    throw SqlException(AppendQueryId("GetQueryResultStream returned no columns.", QueryId()), "HY000", SQL_ERROR, 0);
  }
  const auto& vocabulary = statement_->GetResultTypeVocabulary();
  std::vector<ColumnDescription> columns;
  columns.reserve(static_cast<std::size_t>(schema.num_fields()));
  for (int i = 0; i < schema.num_fields(); ++i) {
    const auto& field = *schema.field(i);
    try {
      columns.push_back(DescribeArrowColumn(field, vocabulary));
    } catch (const SqlException& e) {
      // The column's 1-based number and name are put in front of the message, while the SQLSTATE
      // and return code of the original exception are kept.
      throw SqlException(AppendQueryId("Cannot read column " + std::to_string(i + 1) + " (\"" + field.name() +
                                           "\"): " + e.what(),
                                       QueryId()),
                         e.GetSqlState(), e.GetReturnCode(), 0);
    }
    // Filled in column order, one entry per field, because FractionTextDigits looks it up by
    // column index.
    nanosecond_columns_.push_back(HasNanosecondTimeUnit(*field.type()));
  }
  InitializeMetadata(std::move(columns), DatetimeMetadataPolicy::AsReported);
  OMBREL_LOG_INFO("Arrow schema decoded - " + std::to_string(schema.num_fields()) +
                  " columns initialized for Query ID: " + QueryId());
}

// Takes the count from a result that has exactly one row across all its batches. Row counts 0, 1,
// 0 with the value 42 give 42; two batches of one row each end as kMore and give 0, as do no rows
// or a null value.
void ArrowResultSet::ReadUpdateCount() {
  enum class Seen { kNone, kOne, kMore } seen = Seen::kNone;
  std::optional<std::int64_t> candidate;
  for (;;) {
    const DecodeResult next = consumer_->DecodeNextBatch();
    // Reading continues to the end marker even after the row was found, so a stream cut off after
    // the count raises an error and no count is installed.
    if (next.kind == DecodeResult::Kind::kEndOfStream) {
      end_of_stream_ = true;
      break;
    }
    if (next.kind == DecodeResult::Kind::kError) RaiseDecodeError(next);
    if (next.kind != DecodeResult::Kind::kBatch || !next.batch) {
      throw SqlException(AppendQueryId("Expected an Arrow record batch for a completed write.", QueryId()), "HY000",
                         SQL_ERROR, 0);
    }
    const auto& batch = *next.batch;
    if (batch.num_rows() == 0) continue;
    if (seen == Seen::kNone && batch.num_rows() == 1) {
      const auto column = batch.column(0);
      if (column && column->IsValid(0)) {
        candidate = static_cast<const arrow::Int64Array&>(*column).Value(0);
      }
      seen = Seen::kOne;
    } else {
      seen = Seen::kMore;
    }
  }
  const std::int64_t count = seen == Seen::kOne && candidate ? *candidate : 0;
  if (count < 0) {
    throw SqlException(AppendQueryId("Arrow update count is outside the supported row-count range.", QueryId()),
                       "22003", SQL_ERROR, 0);
  }
  InstallUpdateCount(count);
}

// Ends in a throw on each path. The active batch is dropped first, which also preserves the cells
// of a marked rowset start, and the exception is stored before it is thrown so that
// GetNextResultBlock and GetData can repeat it.
void ArrowResultSet::RaiseDecodeError(const DecodeResult& result) {
  DropActiveBatch();
  const std::string state = result.sqlstate.empty() ? "HY000" : result.sqlstate;
  // A cancelled statement reads as a cancellation, whatever the byte offset.
  const std::string message =
      state == "HY008"   ? std::string("Operation canceled")
      : state == "HY001" ? std::string("Memory allocation error")
                         : AppendQueryId(result.message.empty() ? "Arrow IPC decoding failed." : result.message, QueryId());
  OMBREL_LOG_ERROR("Arrow IPC decode error (SQLSTATE " + state + "): " + message);
  latched_decode_error_.emplace(message, state, SQL_ERROR, 0);
  throw SqlException(*latched_decode_error_);
}

void ArrowResultSet::DropActiveBatch() {
  // When the marked first row lives in the batch about to go, its cells are made now, so the
  // batch's memory can be released while SQLGetData on that row still works. The reference is
  // given up after the loop has finished for all columns.
  if (rowset_first_batch_ && rowset_first_batch_ == active_batch_) {
    // A cell that cannot be made keeps the batch: reading it fails as it
    // would have in its own row.
    try {
      for (std::size_t c = 0; c < rowset_first_cells_.size(); ++c) RowsetFirstCell(static_cast<std::uint16_t>(c));
      rowset_first_batch_.reset();
    } catch (...) {
    }
  }
  active_batch_.reset();
  row_index_ = -1;
  // Cells cached for the old batch's last row would otherwise pass as current in
  // EnsureCellMaterialized.
  ++row_generation_;
  accessor_slots_.clear();
}

// On return there is either an active batch with at least one row and row_index_ at -1, one before
// the first row, or no active batch and end_of_stream_ set. The old batch is dropped before the
// next is read, so two full batches are not held at once unless the rowset's first row still needs
// the old one.
void ArrowResultSet::GetNextResultBlock() {
  if (latched_decode_error_) throw SqlException(*latched_decode_error_);
  OMBREL_LOG_DEBUG("Requesting next Arrow IPC record batch for Query ID: " + QueryId());
  DropActiveBatch();
  if (end_of_stream_) return;
  for (;;) {
    DecodeResult next = consumer_->DecodeNextBatch();
    switch (next.kind) {
      case DecodeResult::Kind::kSchema: {
        DecodeResult error;
        error.message = "Unexpected Arrow IPC schema message after the initial schema decode.";
        RaiseDecodeError(error);
      }
      case DecodeResult::Kind::kBatch: {
        DecodeResult error;
        if (!next.batch) {
          error.message = "Arrow IPC consumer returned a null record batch.";
          RaiseDecodeError(error);
        }
        // The continue belongs to the for loop, not the switch: empty batches are skipped, so a
        // caller never mistakes one for the end of the result.
        if (next.batch->num_rows() == 0) continue;
        // Later code uses one column number for both the batch and current_row_, so the two must
        // agree before the batch becomes active.
        if (static_cast<std::size_t>(next.batch->num_columns()) != current_row_.size()) {
          error.message = "Arrow record batch column count does not match the schema.";
          RaiseDecodeError(error);
        }
        for (int i = 0; i < next.batch->num_columns(); ++i) {
          if (!next.batch->column_data(i)) {
            error.message = "Arrow record batch has a null column.";
            RaiseDecodeError(error);
          }
        }
        active_batch_ = std::move(next.batch);
        row_index_ = -1;
        accessor_slots_.clear();
        // One empty slot per column. Accessors are built from the arrays of a particular batch and
        // cannot be carried over to the next.
        accessor_slots_.resize(static_cast<std::size_t>(active_batch_->num_columns()));
        OMBREL_LOG_DEBUG("Received Arrow record batch with " + std::to_string(active_batch_->num_rows()) +
                         " rows for Query ID: " + QueryId());
        return;
      }
      case DecodeResult::Kind::kEndOfStream:
        OMBREL_LOG_INFO("Arrow IPC stream end-of-stream reached for Query ID: " + QueryId() +
                        " - total rows: " + std::to_string(rows_received_));
        end_of_stream_ = true;
        return;
      case DecodeResult::Kind::kError:
        RaiseDecodeError(next);
    }
  }
}

void ArrowResultSet::MarkRowsetStart() { MarkRowsetFirstRow(row_index_); }

// Nothing is converted here. The shared pointer keeps the batch alive, and RowsetFirstCell makes a
// cell when it is first asked for or when DropActiveBatch must let the batch go.
void ArrowResultSet::MarkRowsetFirstRow(std::int64_t index) {
  rowset_first_batch_ = active_batch_;
  rowset_first_index_ = index;
  rowset_first_cells_.assign(current_row_.size(), ColumnW{});
  rowset_first_cells_made_.assign(current_row_.size(), false);
}

// Redirects reads to the marked row and leaves row_index_ on the last delivered row, so the next
// fetch goes on from there. Without a marked row it does nothing.
void ArrowResultSet::RewindToRowsetStart() {
  if (rowset_first_index_ < 0) return;
  rowset_first_row_current_ = true;
}

void ArrowResultSet::LeaveRowsetFirstRow() {
  rowset_first_row_current_ = false;
  rowset_first_batch_.reset();
  rowset_first_index_ = -1;
  rowset_first_cells_.clear();
  rowset_first_cells_made_.clear();
}

// The flag is set after MapCell succeeds, so a conversion that throws is tried again, and throws
// again, on the next read of that column.
ColumnW& ArrowResultSet::RowsetFirstCell(std::uint16_t column) {
  if (!rowset_first_cells_made_[column] && rowset_first_batch_) {
    rowset_first_cells_[column] = MapCell(*rowset_first_batch_->column(column), rowset_first_index_, RenderOptions(),
                                          rowset_first_batch_->schema()->field(column).get());
    rowset_first_cells_made_[column] = true;
  }
  return rowset_first_cells_[column];
}

// A false return means the batch is used up or absent, not that the result has ended; the caller
// has to ask for another block to learn that. Rows are counted as received when they are stepped
// onto.
bool ArrowResultSet::MoveToNextLine() {
  // A rowset filled row by row marks its first row before moving on.
  if (rowset_first_row_current_) LeaveRowsetFirstRow();
  if (!active_batch_) return false;
  ++row_index_;
  if (row_index_ >= active_batch_->num_rows()) return false;
  ++rows_received_;
  return true;
}

void ArrowResultSet::ProccessCurrentLine() {
  if (!active_batch_ || row_index_ < 0) {
    OMBREL_LOG_ERROR("ArrowResultSet::ProccessCurrentLine called without an active batch row");
    OMBREL_THROW("No active Arrow record batch row to process.", "HY000", SQL_ERROR, 0);
  }
  // No cell is converted at this point. Raising the generation marks the cells of the previous row
  // stale, and each column is converted when it is read.
  ++row_generation_;
}

// True until the end marker has been read, so the block fetched after a true answer can still turn
// out to hold no rows.
bool ArrowResultSet::IsNextBlockPending() const { return !end_of_stream_; }

// Columns with nanosecond units get nine fraction digits whatever was requested; the others follow
// the request.
std::int16_t ArrowResultSet::FractionTextDigits(std::uint64_t column, std::int16_t requested) const {
  if (column < nanosecond_columns_.size() && nanosecond_columns_[column]) return 9;
  return requested;
}

// Converts a cell at most once per row. With row_generation_ at 6, a column stamped 6 returns at
// once, while one stamped 5 belongs to an earlier row and is mapped again. Any code that changes
// row_index_ must raise the generation, or the old row's value is served.
void ArrowResultSet::EnsureCellMaterialized(std::uint16_t column) {
  if (cell_generation_.size() != current_row_.size()) cell_generation_.assign(current_row_.size(), 0);
  if (column >= cell_generation_.size() || cell_generation_[column] == row_generation_) return;
  if (!active_batch_ || row_index_ < 0) {
    throw SqlException("No active Arrow record batch row to process.", "HY000", SQL_ERROR, 0);
  }
  if (column >= static_cast<std::size_t>(active_batch_->num_columns())) return;
  current_row_[column] = MapCell(*active_batch_->column(column), row_index_, RenderOptions(),
                                 active_batch_->schema()->field(column).get());
  cell_generation_[column] = row_generation_;
}

// The returned pointer aims into storage that is reused, so it holds the value until the row
// changes. Null means there is no current row or no such column.
const ColumnW* ArrowResultSet::CurrentCell(std::uint16_t column) {
  if (rowset_first_row_current_) return column < current_row_.size() ? &RowsetFirstCell(column) : nullptr;
  if (!active_batch_ || row_index_ < 0 || column >= current_row_.size()) return nullptr;
  EnsureCellMaterialized(column);
  return &current_row_[column];
}

// Each column caches one accessor for one C type. A null accessor is cached as well, through the
// built flag, so an unsupported pair of types is not looked up again for each row. Changing the C
// type replaces the accessor but keeps the decoded array.
accessors::Accessor* ArrowResultSet::GetOrCreateAccessor(std::uint16_t column, std::int16_t c_type) {
  if (!active_batch_ || column >= accessor_slots_.size()) return nullptr;
  AccessorSlot& slot = accessor_slots_[column];
  if (slot.built && slot.c_type == c_type) return slot.accessor.get();
  std::shared_ptr<arrow::Array> array = active_batch_->column(column);
  if (!array) return nullptr;
  const arrow::Type::type id = array->type()->id();
  if (id == arrow::Type::DICTIONARY || accessors::IsUnionTypeId(id)) {
    // Dictionary decoding covers the whole column of the batch, so it is done once and shared by
    // accessors for different C types. Union members are decoded after that, since they may be
    // dictionary-encoded themselves.
    if (!slot.decoded_array) {
      auto decoded = id == arrow::Type::DICTIONARY
                         ? accessors::DecodeDictionaryColumn(*array, arrow::default_memory_pool())
                         : array;
      slot.decoded_array = accessors::DecodeUnionDictionaryMembers(decoded, arrow::default_memory_pool());
    }
    array = slot.decoded_array;
  }
  slot.accessor =
      accessors::CreateAccessor(*array, c_type, RenderOptions(), active_batch_->schema()->field(column).get());
  slot.c_type = c_type;
  slot.built = true;
  return slot.accessor.get();
}

// The sources are tried in order: the marked first row of a rowset, the base class when no batch
// row is current, an accessor when the C type is explicit and a buffer is given, and finally
// GetMaterializedData.
SQLRETURN ArrowResultSet::GetData(std::uint16_t column, ConversionContext& context) {
  if (latched_decode_error_) throw SqlException(*latched_decode_error_);
  if (column >= current_row_.size()) OMBREL_THROW("Invalid descriptor index", "07009", SQL_ERROR, 0);
  if (rowset_first_row_current_) return TransformDataToUserBuffer(RowsetFirstCell(column), context);
  if (!active_batch_ || row_index_ < 0) return ResultSetFetcherBase::GetData(column, context);
  if (context.c_type != 0 && context.c_type != SQL_C_DEFAULT && context.data != nullptr) {
    if (accessors::Accessor* accessor = GetOrCreateAccessor(column, context.c_type)) {
      const auto& array = *active_batch_->column(column);
      // Union arrays have no validity bitmap of their own, so a null member cannot be seen here
      // and the row is passed on to the accessor.
      if (!accessors::IsUnionTypeId(array.type()->id()) && array.IsNull(row_index_)) {
        if (context.length_indicator == nullptr) {
          statement_->InsertDiagnosticRecord("22002", kNullWithoutIndicator, 0);
          return SQL_ERROR;
        }
        StoreUnaligned<SQLLEN>(context.length_indicator, SQL_NULL_DATA);
        context.data_complete = true;
        return SQL_SUCCESS;
      }
      // Tested after the null branch, so a null cell is reported as null even when the buffer
      // length is negative.
      if ((context.c_type == SQL_C_CHAR || context.c_type == SQL_C_WCHAR || context.c_type == SQL_C_BINARY) &&
          context.buffer_length < 0) {
        statement_->InsertDiagnosticRecord("HY090", "Invalid string or buffer length", 0);
        return SQL_ERROR;
      }
      accessors::ColumnBinding binding = accessors::BindingFromContext(context);
      // The accessor reports into a local collector, not the statement, so that the code below can
      // pass on the first record alone, as an error or as a warning.
      DiagnosticManager collector;
      std::uint16_t status = SQL_ROW_SUCCESS;
      // Starts at the bytes already handed out, which lets repeated SQLGetData calls read a long
      // value piece by piece.
      std::int64_t offset = context.bytes_delivered;
      try {
        accessor->GetColumnarData(binding, row_index_, 1, offset, true, collector, &status);
      } catch (const SqlException& e) {
        statement_->InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
        return e.GetReturnCode();
      }
      if (status == SQL_ROW_ERROR) {
        if (collector.GetRecordCount() > 0) {
          const StatusRecord record = collector.GetRecord(0);
          statement_->InsertDiagnosticRecord(record.sql_state, record.message_text, record.native_error);
        }
        return SQL_ERROR;
      }
      // A negative offset means the value was delivered whole: the next piece is SQL_NO_DATA.
      context.bytes_delivered = offset;
      // The count goes back to 0 because a negative offset is a signal and not a position;
      // data_complete carries the fact that the value is finished.
      if (offset < 0 || (context.length_indicator != nullptr && LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_NULL_DATA)) {
        context.data_complete = true;
        context.bytes_delivered = 0;
      }
      if (status == SQL_ROW_SUCCESS_WITH_INFO) {
        if (collector.GetRecordCount() > 0) {
          const StatusRecord record = collector.GetRecord(0);
          // The text is copied into members because SetWarning is given raw character pointers,
          // and the record ends with this block.
          truncation_sqlstate_ = record.sql_state;
          truncation_message_ = record.message_text;
        } else {
          truncation_sqlstate_ = kTruncationSqlState;
          truncation_message_ =
              context.c_type == SQL_C_BINARY ? kBinaryTruncationMessage : kStringTruncationMessage;
        }
        // The accessor may report truncation without a record; the fallback above then picks the
        // binary or string wording by C type.
        return SetWarning(context, truncation_sqlstate_.c_str(), truncation_message_.c_str());
      }
      return SQL_SUCCESS;
    }
  }
  return GetMaterializedData(column, context);
}

// Handles what no accessor serves. Text and default targets use the general cell; for other C
// types the cell is first resolved to its actual value, so that a timestamp read as a time and a
// union member can be treated by their own type.
SQLRETURN ArrowResultSet::GetMaterializedData(std::uint16_t column, ConversionContext& context) {
  const std::int16_t c_type = context.c_type;
  if (c_type == 0 || c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_DEFAULT) {
    EnsureCellMaterialized(column);
    return ResultSetFetcherBase::GetData(column, context);
  }
  const auto field = active_batch_->schema()->field(column);
  const auto array = active_batch_->column(column);
  accessors::ResolvedValueCell cell = accessors::ResolveValueCell(*array, row_index_, field.get());
  if ((c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME) && cell.value_row && cell.value_array != nullptr &&
      cell.value_array->type()->id() == arrow::Type::TIMESTAMP) {
    const auto& timestamps = static_cast<const arrow::TimestampArray&>(*cell.value_array);
    const std::int64_t value = timestamps.Value(*cell.value_row);
    // These two extremes are refused before any splitting, so they are not turned into an
    // ordinary-looking time.
    if (value == std::numeric_limits<std::int64_t>::max() || value == std::numeric_limits<std::int64_t>::min() + 1) {
      accessors::ThrowValueOutsideOdbcDatetime();
    }
    const auto unit = static_cast<const arrow::TimestampType&>(*timestamps.type()).unit();
    const accessors::SplitSeconds split = accessors::SplitUnits(value, unit);
    // The floor modulo keeps times before 1970 in range: -1 second becomes 86399, which is
    // 23:59:59, where a plain remainder would stay negative. 90061 seconds become 3661, which is
    // 01:01:01.
    const std::int64_t seconds = accessors::FloorModulo(split.seconds, 86400);
    if (context.data != nullptr) {
      auto* out = static_cast<SQL_TIME_STRUCT*>(context.data);
      out->hour = static_cast<SQLUSMALLINT>(seconds / 3600);
      out->minute = static_cast<SQLUSMALLINT>(seconds % 3600 / 60);
      out->second = static_cast<SQLUSMALLINT>(seconds % 60);
    }
    if (context.length_indicator != nullptr) StoreUnaligned<SQLLEN>(context.length_indicator, sizeof(SQL_TIME_STRUCT));
    // SQL_TIME_STRUCT has no fraction field, so a sub-second part is dropped and reported as
    // 01S07; the value itself is still delivered.
    if (split.nanoseconds != 0) return SetWarning(context, kFractionTruncatedState, kFractionTruncatedMessage);
    return SQL_SUCCESS;
  }
  if (cell.through_union) {
    // A resolved union cell without a value row is a null member. It needs an indicator just as a
    // plain null does, otherwise the result is 22002.
    if (!cell.value_row) {
      if (context.length_indicator == nullptr) {
        statement_->InsertDiagnosticRecord("22002", kNullWithoutIndicator, 0);
        return SQL_ERROR;
      }
      StoreUnaligned<SQLLEN>(context.length_indicator, SQL_NULL_DATA);
      context.data_complete = true;
      return SQL_SUCCESS;
    }
    if (c_type == SQL_C_NUMERIC && context.data != nullptr && cell.value_array != nullptr &&
        cell.value_array->type()->id() == arrow::Type::DECIMAL128) {
      return ServeUnionDecimalMemberAsNumeric(cell, context);
    }
    // The cell is mapped from the member's own array, row and field, since the union column's type
    // says nothing about the value held in this row.
    return TransformDataToUserBuffer(MapCell(*cell.value_array, *cell.value_row, RenderOptions(), cell.value_field),
                                     context);
  }
  EnsureCellMaterialized(column);
  return ResultSetFetcherBase::GetData(column, context);
}

// Precision and scale come from the conversion context. Failures become diagnostics and a return
// code here, while digits lost to the scale give a 01S07 warning with the value stored.
SQLRETURN ArrowResultSet::ServeUnionDecimalMemberAsNumeric(const accessors::ResolvedValueCell& cell,
                                                           ConversionContext& context) {
  bool truncated = false;
  try {
    truncated = accessors::FillNumericStructFromDecimalCell(
        static_cast<const arrow::Decimal128Array&>(*cell.value_array), *cell.value_row, context.precision,
        context.scale, *static_cast<SQL_NUMERIC_STRUCT*>(context.data));
  } catch (const SqlException& e) {
    statement_->InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
    return e.GetReturnCode();
  }
  if (context.length_indicator != nullptr) StoreUnaligned<SQLLEN>(context.length_indicator, sizeof(SQL_NUMERIC_STRUCT));
  if (truncated) return SetWarning(context, kFractionTruncatedState, kFractionTruncatedMessage);
  return SQL_SUCCESS;
}

// Answers whether another row exists without stepping onto it. With 10 rows and row_index_ at 8
// the batch still has one; at 9 the next block is fetched, and a null batch afterwards means the
// end.
bool ArrowResultSet::AdvanceToRowsAvailable() {
  if (active_batch_ && row_index_ + 1 < active_batch_->num_rows()) return true;
  if (!active_batch_ && end_of_stream_) return false;
  GetNextResultBlock();
  return active_batch_ != nullptr;
}

// The cells of one bound column that no accessor serves, row by row through
// the general conversion, as a rowset fetched one row at a time delivers them:
// the same diagnostics (with their row and column numbers) and row statuses.
void ArrowResultSet::DeliverCellsOneByOne(const BoundColumnRequest& request, std::int64_t first_row,
                                          std::uint64_t rowset_row, std::uint64_t count, std::uint16_t* statuses) {
  const ConversionContext& bound = *request.context;
  const auto column = static_cast<std::int32_t>(request.column);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t r = rowset_row + i;
    // Moving row_index_ directly requires a new generation for each row. The caller sets the index
    // again after all columns are done, so the position left here does not matter.
    row_index_ = first_row + static_cast<std::int64_t>(i);
    ++row_generation_;
    // Works on a copy, so the bound context keeps its base addresses and each cell starts with no
    // bytes delivered. With a buffer length of 20, rowset row 3 is written 60 bytes in, and its
    // indicator is the fourth element.
    ConversionContext ctx = bound;
    ctx.data = static_cast<char*>(bound.data) + bound.buffer_length * static_cast<std::int64_t>(r);
    ctx.length_indicator = bound.length_indicator + r;
    ctx.bytes_delivered = 0;
    ctx.data_complete = false;
    SQLRETURN rc = SQL_ERROR;
    try {
      rc = statement_->GetColumnData(column, ctx, static_cast<SQLLEN>(r + 1));
    } catch (const SqlException& e) {
      // An exception fails this cell alone: it is recorded with its 1-based row and column, and
      // the loop goes on to the next row.
      statement_->InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError(), static_cast<SQLLEN>(r + 1),
                                         column + 1);
      rc = SQL_ERROR;
    } catch (const std::exception& e) {
      statement_->InsertDiagnosticRecord("HY000", e.what(), 0, static_cast<SQLLEN>(r + 1), column + 1);
      rc = SQL_ERROR;
    }
    statuses[i] = rc == SQL_ERROR ? SQL_ROW_ERROR : rc == SQL_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS_WITH_INFO
                                                                                 : SQL_ROW_SUCCESS;
  }
}

// No value means the caller must fetch the rowset its own way, so each such return happens before
// row_index_ moves. An outcome with zero rows is different: it says the result has ended. Loading
// a batch before declining costs nothing, since it stays active with its rows unread.
std::optional<BoundRowsetOutcome> ArrowResultSet::FetchColumnWiseBoundRowset(
    const std::vector<BoundColumnRequest>& requests, std::uint64_t row_count, SQLUSMALLINT* row_status) {
  if (requests.empty() || row_count == 0 || !result_set_exist_) return std::nullopt;
  LeaveRowsetFirstRow();
  for (const auto& request : requests) {
    const ConversionContext* c = request.context;
    // The run-wise copy writes data and indicators without further checks, so both arrays must be
    // present for each column, and the length must fit the C type because it is also the distance
    // between rows.
    if (c == nullptr || c->data == nullptr || c->length_indicator == nullptr || c->buffer_length < 0) {
      return std::nullopt;
    }
    const std::int64_t required = RequiredElementLength(c->c_type);
    if (required == -2 || (required >= 0 && c->buffer_length != required)) return std::nullopt;
  }
  if (!active_batch_) {
    if (end_of_stream_) return BoundRowsetOutcome{};
    GetNextResultBlock();
    if (!active_batch_) return BoundRowsetOutcome{};
  }
  // Columns that an accessor serves are copied a run of rows at a time; the
  // others (a decimal read as text, say) take the general conversion cell by
  // cell. Accessors copy values whole, so a column that SQL_ATTR_MAX_LENGTH
  // cuts takes the general conversion too. A rowset that no accessor serves
  // at all is left to the caller.
  const auto served = [this](const BoundColumnRequest& request) -> accessors::Accessor* {
    if (MaxLengthApplies(*request.context, request.max_length)) return nullptr;
    return GetOrCreateAccessor(static_cast<std::uint16_t>(request.column), request.context->c_type);
  };
  bool any_accessor = false;
  for (const auto& request : requests) {
    if (request.column >= static_cast<std::uint64_t>(active_batch_->num_columns())) return std::nullopt;
    // Once one accessor is found the lookup is skipped for the rest, but the column range is still
    // checked for each request.
    any_accessor = any_accessor || served(request) != nullptr;
  }
  if (!any_accessor) return std::nullopt;
  BoundRowsetOutcome outcome;
  std::uint64_t done = 0;
  std::vector<std::uint16_t> chunk_statuses;
  std::vector<std::uint16_t> column_statuses;
  while (done < row_count) {
    // A rowset may span batches. Asked for 10 rows with 4 left in the batch, the loop copies 4,
    // loads the next batch and copies 6 more, starting at element 4 of the bound arrays.
    if (!(active_batch_ && row_index_ + 1 < active_batch_->num_rows())) {
      if (end_of_stream_) break;
      GetNextResultBlock();
      if (!active_batch_) break;
    }
    const std::int64_t first = row_index_ + 1;
    // Marked while its batch is active; if the rowset runs on into another batch, DropActiveBatch
    // saves the first row's cells before releasing it.
    if (done == 0) MarkRowsetFirstRow(first);
    const std::uint64_t n =
        std::min<std::uint64_t>(row_count - done, static_cast<std::uint64_t>(active_batch_->num_rows() - first));
    chunk_statuses.assign(n, accessors::kRowStatusSuccess);
    for (const auto& request : requests) {
      ConversionContext& c = *request.context;
      // Looked up again for each run, because loading a batch clears the slots. Within one batch
      // the call returns the cached accessor.
      accessors::Accessor* accessor = served(request);
      column_statuses.assign(n, 0);
      if (accessor == nullptr) {
        DeliverCellsOneByOne(request, first, done, n, column_statuses.data());
      } else {
        accessors::ColumnBinding binding = accessors::BindingFromContext(c);
        // Accessors write from the start of the binding they get, so data and indicator pointers
        // are shifted past the rows filled by earlier runs.
        binding.data = static_cast<char*>(c.data) + c.buffer_length * static_cast<std::int64_t>(done);
        binding.length_indicator = c.length_indicator + done;
        std::int64_t written = 0;
        try {
          accessor->GetColumnarData(binding, first, n, written, false, *statement_, column_statuses.data());
        } catch (const SqlException& e) {
          statement_->InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
          // An exception gives no row to blame, so all rows of this run count as failed for the
          // column; the other columns are still delivered.
          column_statuses.assign(n, SQL_ROW_ERROR);
        }
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        // A row's status is the worst of its columns: an error stays whatever follows, and a
        // warning replaces success alone. One truncated and one failed column make the row an
        // error.
        if (column_statuses[i] == SQL_ROW_ERROR) {
          chunk_statuses[i] = SQL_ROW_ERROR;
        } else if (column_statuses[i] == SQL_ROW_SUCCESS_WITH_INFO && chunk_statuses[i] != SQL_ROW_ERROR) {
          chunk_statuses[i] = SQL_ROW_SUCCESS_WITH_INFO;
        }
      }
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      // Statuses are stored for delivered rows; elements past the last one are not touched here.
      if (row_status != nullptr) StoreUnaligned<SQLUSMALLINT>(row_status + done + i, chunk_statuses[i]);
      if (chunk_statuses[i] == SQL_ROW_SUCCESS_WITH_INFO) ++outcome.info_rows;
      if (chunk_statuses[i] == SQL_ROW_ERROR) ++outcome.error_rows;
    }
    // Set again because cell-by-cell delivery moves the index, and runs with accessors do not move
    // it at all. With first = 4 and n = 6 it becomes 9, so the next run or fetch begins at row 10.
    row_index_ = first + static_cast<std::int64_t>(n) - 1;
    rows_received_ += n;
    ++row_generation_;
    done += n;
  }
  ++row_generation_;
  // After a block fetch the ODBC cursor stands on the rowset's first row, so SQLGetData must read
  // that row and not the last one copied.
  if (done != 0) RewindToRowsetStart();
  outcome.rows = done;
  return outcome;
}

}  // namespace ombrel::arrow_ipc
