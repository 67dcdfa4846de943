#include "diagnostics.h"

#include <sqlext.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "logger.h"
#include "shared_constants.h"
#include "text_encoding.h"

namespace {

// A constant table: filing a record, HY001's included, must not need memory to
// classify its state.
constexpr const char* kOdbcSpecificStates[] = {
    "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02", "25S01", "25S02",
    "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "HY095", "HY097", "HY098", "HY099",
    "HY100", "HY101", "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002",
    "IM003", "IM004", "IM005", "IM006", "IM007", "IM008", "IM010", "IM011", "IM012"};

constexpr const char* kMemoryErrorState = "HY001";
constexpr const char* kMemoryErrorMessage = "Memory allocation error";

}  // namespace

bool IsOdbcSpecificState(const std::string& sql_state) {
  for (const char* state : kOdbcSpecificStates) {
    if (sql_state == state) return true;
  }
  return false;
}

void DiagnosticManager::InsertMemoryError() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  memory_error_ = true;
  record_count_ = static_cast<std::int32_t>(records_.size()) + 1;
}

StatusRecordView DiagnosticManager::RecordViewAt(std::size_t position) const {
  if (position < records_.size()) {
    const StatusRecord& r = records_[position];
    return StatusRecordView{r.message_text, r.sql_state,     r.class_origin, r.subclass_origin,
                            r.native_error, r.column_number, r.row_number};
  }
  if (memory_error_ && position == records_.size()) {
    // The ready record's texts are constants: it is read without memory too.
    StatusRecordView record;
    record.sql_state = kMemoryErrorState;
    record.message_text = kMemoryErrorMessage;
    record.class_origin = ISO_CLASS_ORIGIN;
    record.subclass_origin = ISO_CLASS_ORIGIN;
    return record;
  }
  throw std::runtime_error("Diagnostic record size is incorrect.");
}

StatusRecord DiagnosticManager::RecordAt(std::size_t position) const {
  const StatusRecordView view = RecordViewAt(position);
  StatusRecord record;
  record.message_text = view.message_text;
  record.sql_state = view.sql_state;
  record.class_origin = view.class_origin;
  record.subclass_origin = view.subclass_origin;
  record.native_error = view.native_error;
  record.column_number = view.column_number;
  record.row_number = view.row_number;
  return record;
}

void DiagnosticManager::InsertDiagnosticRecord(const std::string& sql_state, const std::string& message,
                                               std::int32_t native_error) {
  InsertDiagnosticRecord(sql_state, message, native_error, SQL_ROW_NUMBER_UNKNOWN, SQL_COLUMN_NUMBER_UNKNOWN);
}

void DiagnosticManager::InsertDiagnosticRecord(const std::string& sql_state, const std::string& message,
                                               std::int32_t native_error, SQLLEN row_number,
                                               std::int32_t column_number) {
  // HY001 is kept ready: filing it needs no memory, which may be what ran out.
  if (sql_state == kMemoryErrorState) {
    InsertMemoryError();
    return;
  }
  try {
    InsertRecord(sql_state, message, native_error, row_number, column_number);
  } catch (const std::bad_alloc&) {
    InsertMemoryError();
  }
}

void DiagnosticManager::InsertRecord(const std::string& sql_state, const std::string& message,
                                     std::int32_t native_error, SQLLEN row_number, std::int32_t column_number) {
  StatusRecord record;
  // A message may quote application bytes (a query's text) that are not UTF-8;
  // the wide calls hand every record out as UTF-16 or UTF-32, and a record they
  // cannot convert would reach the application as no record at all.
  record.message_text = EscapeInvalidUtf8(message);
  record.sql_state = sql_state;
  record.class_origin = ISO_CLASS_ORIGIN;
  record.subclass_origin = IsOdbcSpecificState(sql_state) ? ODBC_SUBCLASS_ORIGIN : ISO_CLASS_ORIGIN;
  record.native_error = native_error;
  record.row_number = row_number;
  record.column_number = column_number;
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
  record_count_ = static_cast<std::int32_t>(records_.size()) + (memory_error_ ? 1 : 0);
}

void DiagnosticManager::ClearDiagnosticRecords() {
  std::vector<StatusRecord> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dynamic_function_.clear();
    return_code_.store(0, std::memory_order_relaxed);
    record_count_ = 0;
    memory_error_ = false;
    dynamic_function_code_ = 0;
    row_count_ = 0;
    cursor_row_count_ = 0;
    old.swap(records_);
  }
}

void DiagnosticManager::SetReturnCode(SQLRETURN rc) { return_code_.store(rc, std::memory_order_relaxed); }

SQLRETURN DiagnosticManager::GetReturnCode() const { return return_code_.load(std::memory_order_relaxed); }

std::int32_t DiagnosticManager::GetRecordCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_count_;
}

void DiagnosticManager::SetRowCount(SQLLEN row_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  row_count_ = row_count;
}

void DiagnosticManager::SetCursorRowCount(SQLLEN cursor_row_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_row_count_ = cursor_row_count;
}

StatusRecord DiagnosticManager::GetRecord(std::size_t position) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return RecordAt(position);
}

SQLRETURN DiagnosticManager::CopyRecord(SQLSMALLINT number, StatusRecord& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (number > record_count_) return SQL_NO_DATA;
  if (number < 1) return SQL_ERROR;
  out = RecordAt(static_cast<std::size_t>(number - 1));
  return SQL_SUCCESS;
}

SQLRETURN DiagnosticManager::GetDiagnosticInfo(GetDiagFieldRequest& request) {
  return ReadDiagnosticInfo(request, [&](auto& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) value = std::string(*text);
  });
}

SQLRETURN DiagnosticManager::DiagnosticInfoLocked(GetDiagFieldRequest& request) {
  switch (request.diag_identifier) {
    case SQL_DIAG_RETURNCODE:
    case SQL_DIAG_NUMBER:
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_DYNAMIC_FUNCTION:
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return GetHeaderDiagnosticInfo(request);
    default:
      return GetRecordDiagnosticInfo(request);
  }
}

SQLRETURN DiagnosticManager::GetHeaderDiagnosticInfo(GetDiagFieldRequest& request) {
  const bool statement = request.handle_type == SQL_HANDLE_STMT;
  switch (request.diag_identifier) {
    case SQL_DIAG_RETURNCODE:
      request.value = static_cast<short>(return_code_.load(std::memory_order_relaxed));
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER:
      request.value = static_cast<int>(record_count_);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (!statement) return SQL_ERROR;
      request.value = static_cast<long>(row_count_);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (!statement) return SQL_ERROR;
      request.value = std::string_view(dynamic_function_);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (!statement) return SQL_ERROR;
      request.value = static_cast<int>(dynamic_function_code_);
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (!statement) return SQL_ERROR;
      request.value = static_cast<long>(cursor_row_count_);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}

SQLRETURN DiagnosticManager::GetRecordDiagnosticInfo(GetDiagFieldRequest& request) {
  if (record_count_ < request.record_number) return SQL_NO_DATA;
  if (request.record_number < 1) return SQL_ERROR;
  const StatusRecordView record = RecordViewAt(static_cast<std::size_t>(request.record_number - 1));
  switch (request.diag_identifier) {
    case SQL_DIAG_SQLSTATE:
      request.value = record.sql_state;
      return SQL_SUCCESS;
    case SQL_DIAG_NATIVE:
      request.value = static_cast<int>(record.native_error);
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      request.value = record.message_text;
      return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
      request.value = record.class_origin;
      return SQL_SUCCESS;
    case SQL_DIAG_SUBCLASS_ORIGIN:
      request.value = record.subclass_origin;
      return SQL_SUCCESS;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      request.value = std::string_view(SQL_INFO_DB_NAME);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      request.value = static_cast<long>(record.row_number);
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      request.value = static_cast<int>(record.column_number);
      return SQL_SUCCESS;
    default:
      return SQL_ERROR;
  }
}
