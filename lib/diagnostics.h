#pragma once
// The ODBC diagnostic area of a handle: a header and the ordered list of status
// records that the last call on the handle left. Base of every handle class.

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr const char* ISO_CLASS_ORIGIN = "ISO 9075";
inline constexpr const char* ODBC_SUBCLASS_ORIGIN = "ODBC 3.0";

// True for the SQLSTATEs that ODBC itself defines (subclass origin "ODBC 3.0").
bool IsOdbcSpecificState(const std::string& sql_state);

struct StatusRecord {
  std::string message_text;
  std::string sql_state;
  std::string class_origin;
  std::string subclass_origin;
  std::int32_t native_error = 0;
  std::int32_t column_number = SQL_COLUMN_NUMBER_UNKNOWN;
  SQLLEN row_number = SQL_ROW_NUMBER_UNKNOWN;
};

// A record as it is read, without a copy: its texts stay valid while the
// area's lock is held (see DiagnosticManager::VisitRecord).
struct StatusRecordView {
  std::string_view message_text;
  std::string_view sql_state;
  std::string_view class_origin;
  std::string_view subclass_origin;
  std::int32_t native_error = 0;
  std::int32_t column_number = SQL_COLUMN_NUMBER_UNKNOWN;
  SQLLEN row_number = SQL_ROW_NUMBER_UNKNOWN;
};

// The request of one SQLGetDiagField call; `value` receives the answer. A text
// is a std::string_view while the area's lock is held (ReadDiagnosticInfo) and
// a std::string after GetDiagnosticInfo.
struct GetDiagFieldRequest {
  SQLSMALLINT record_number = 0;
  SQLSMALLINT diag_identifier = 0;
  SQLSMALLINT handle_type = 0;
  std::variant<short, int, unsigned int, unsigned long, long, void*, std::string, std::string_view> value{short{0}};
};

// Every operation locks the area's own mutex for its duration only, so calls
// that overlap on one handle (SQLGetDiagRec while another call clears or
// appends) never see a half-changed list. No other lock is taken under it.
class DiagnosticManager {
 public:
  DiagnosticManager() = default;
  DiagnosticManager(const DiagnosticManager&) = delete;
  DiagnosticManager& operator=(const DiagnosticManager&) = delete;

  void InsertDiagnosticRecord(const std::string& sql_state, const std::string& message, std::int32_t native_error);
  // A record about one row of a rowset (1-based) and one column (1-based).
  void InsertDiagnosticRecord(const std::string& sql_state, const std::string& message, std::int32_t native_error,
                              SQLLEN row_number, std::int32_t column_number);
  // Files HY001 "Memory allocation error" without allocating: the record is kept
  // ready in the area and comes after those filed before it. A record of state
  // HY001, or one that cannot be filed for want of memory, becomes this one.
  void InsertMemoryError() noexcept;
  void ClearDiagnosticRecords();
  SQLRETURN GetDiagnosticInfo(GetDiagFieldRequest& request);
  // SQLGetDiagField without a copy: on SQL_SUCCESS calls `write(request.value)`
  // under the area's lock, its texts as views of the records. Reading a field
  // needs no memory.
  template <typename Write>
  SQLRETURN ReadDiagnosticInfo(GetDiagFieldRequest& request, Write&& write) {
    std::lock_guard<std::mutex> lock(mutex_);
    const SQLRETURN rc = DiagnosticInfoLocked(request);
    if (rc == SQL_SUCCESS) write(request.value);
    return rc;
  }

  void SetReturnCode(SQLRETURN rc);
  SQLRETURN GetReturnCode() const;
  std::int32_t GetRecordCount() const;
  void SetRowCount(SQLLEN row_count);
  void SetCursorRowCount(SQLLEN cursor_row_count);

  // SQLGetDiagRec's view: SQL_NO_DATA when `number` is past the record count,
  // SQL_ERROR when below 1, else SQL_SUCCESS with a copy of record `number`
  // (counted from 1), all under one lock.
  SQLRETURN CopyRecord(SQLSMALLINT number, StatusRecord& out) const;
  // The same outcomes, but on SQL_SUCCESS calls `visit(const StatusRecordView&)`
  // under the area's lock instead of copying: reading a record needs no memory.
  template <typename Visit>
  SQLRETURN VisitRecord(SQLSMALLINT number, Visit&& visit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number > record_count_) return SQL_NO_DATA;
    if (number < 1) return SQL_ERROR;
    visit(RecordViewAt(static_cast<std::size_t>(number - 1)));
    return SQL_SUCCESS;
  }

  // A copy of the record at zero-based `position`; std::runtime_error
  // "Diagnostic record size is incorrect." when there is none.
  StatusRecord GetRecord(std::size_t position) const;

 private:
  // The mutex is held by these three.
  SQLRETURN DiagnosticInfoLocked(GetDiagFieldRequest& request);
  SQLRETURN GetHeaderDiagnosticInfo(GetDiagFieldRequest& request);
  SQLRETURN GetRecordDiagnosticInfo(GetDiagFieldRequest& request);
  void InsertRecord(const std::string& sql_state, const std::string& message, std::int32_t native_error,
                    SQLLEN row_number, std::int32_t column_number);
  // The record at zero-based `position`, the ready HY001 one included; the
  // mutex is held.
  StatusRecord RecordAt(std::size_t position) const;
  StatusRecordView RecordViewAt(std::size_t position) const;

  mutable std::mutex mutex_;
  std::string dynamic_function_;
  // Written by every call on the handle, so kept out of the mutex.
  std::atomic<SQLRETURN> return_code_{0};
  std::int32_t record_count_ = 0;
  std::int32_t dynamic_function_code_ = 0;
  SQLLEN row_count_ = 0;
  SQLLEN cursor_row_count_ = 0;
  std::vector<StatusRecord> records_;
  // The ready HY001 record was filed: it follows records_.
  bool memory_error_ = false;
};
