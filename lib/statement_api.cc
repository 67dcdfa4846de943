#include "statement_api.h"

#include <string>
#include <variant>

#include "driver.h"
#include "odbc_api.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "text_argument.h"
#include "user_buffer.h"

namespace api {

namespace {

// The executed query's id for the log. Only the log line needs the copy: a
// failure to make it must not turn a query that ran into an error, which
// would leave its cursor open behind an SQL_ERROR.
void LogExecutedQueryId(Statement& stmt) noexcept {
  try {
    if (::ombrel::logging::EnabledLogger(LogLevel::INFO) == nullptr) return;
    const std::string query_id = stmt.CopyQueryId();
    OMBREL_LOG_INFO("Query executed successfully, Query ID:", query_id);
  } catch (...) {
  }
}

}  // namespace

template <typename CharT>
SQLRETURN DriverExecDirect(SQLHSTMT statement, CharT* text, SQLINTEGER length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    const std::string query = TextArgument(text, length);
    OMBREL_LOG_INFO("Executing query directly");
    const SQLRETURN rc = stmt.ExecuteQuery(query);
    LogExecutedQueryId(stmt);
    return rc;
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

template <typename CharT>
SQLRETURN DriverPrepare(SQLHSTMT statement, CharT* text, SQLINTEGER length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    const std::string query = TextArgument(text, length);
    OMBREL_LOG_INFO("Preparing SQL statement, Handle:", static_cast<void*>(statement));
    // The result columns are described on demand, by the first request for them.
    return stmt.PrepareQuery(query, false);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

template <typename CharT>
SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, CharT* name, SQLSMALLINT buffer_length,
                            SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                            SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    return stmt.DescribeColumn(column, name, buffer_length, name_length, data_type, column_size, decimal_digits,
                               nullable);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

template <typename CharT>
SQLRETURN DriverGetCursorName(SQLHSTMT statement, CharT* name, SQLSMALLINT buffer_length, SQLSMALLINT* name_length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    const std::string cursor = stmt.GetCursorName();
    UserBufferVisitor<short, short> writer{name, buffer_length, name_length, FillScheme::Characters, kIsWide<CharT>,
                                           false};
    return writer(cursor);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

template <typename CharT>
SQLRETURN DriverSetCursorName(SQLHSTMT statement, CharT* name, SQLSMALLINT length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    if (name == nullptr) OMBREL_THROW("Invalid use of null pointer.", "HY009", SQL_ERROR);
    if (length < 0 && length != SQL_NTS) OMBREL_THROW("Invalid string or buffer length.", "HY090", SQL_ERROR);
    stmt.SetCursorName(TextArgument(name, length));
    return SQL_SUCCESS;
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

#define OMBREL_INSTANTIATE_STATEMENT_TEXT_CALLS(CharT)                                                              \
  template SQLRETURN DriverExecDirect<CharT>(SQLHSTMT, CharT*, SQLINTEGER);                                         \
  template SQLRETURN DriverPrepare<CharT>(SQLHSTMT, CharT*, SQLINTEGER);                                            \
  template SQLRETURN DriverDescribeCol<CharT>(SQLHSTMT, SQLUSMALLINT, CharT*, SQLSMALLINT, SQLSMALLINT*,             \
                                              SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);                  \
  template SQLRETURN DriverGetCursorName<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, SQLSMALLINT*);                       \
  template SQLRETURN DriverSetCursorName<CharT>(SQLHSTMT, CharT*, SQLSMALLINT);

OMBREL_INSTANTIATE_STATEMENT_TEXT_CALLS(unsigned char)
OMBREL_INSTANTIATE_STATEMENT_TEXT_CALLS(char16_t)
OMBREL_INSTANTIATE_STATEMENT_TEXT_CALLS(char32_t)

SQLRETURN DriverSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length) {
  auto op = [&](Statement& stmt) -> SQLRETURN { return stmt.SetAttributes(attribute, value, string_length); };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

SQLRETURN DriverGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                            SQLINTEGER* string_length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    GetOdbcAttributeRequest request;
    request.attribute = attribute;
    stmt.GetAttributes(request);
    UserBufferVisitor<int, int> writer{value, buffer_length, string_length, FillScheme::Bytes, false, false};
    return std::visit(writer, request.value);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

SQLRETURN DriverCancel(SQLHSTMT statement) {
  auto op = [](Statement& stmt) -> SQLRETURN { return stmt.CancelProcessing(); };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, false);
}

SQLRETURN DriverCancelHandle(SQLSMALLINT handle_type, SQLHANDLE handle) {
  switch (handle_type) {
    case SQL_HANDLE_STMT:
      return DriverCancel(handle);
    case SQL_HANDLE_DBC:
      return DriverCancelConnection(handle);
    default:
      OMBREL_LOG_ERROR("Invalid handle type:", handle_type);
      return SQL_ERROR;
  }
}

// ---- Statement operations without text ----

namespace {
template <typename Op>
SQLRETURN OnStatement(SQLHSTMT statement, Op&& op) {
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}
}  // namespace

SQLRETURN DriverCloseCursor(SQLHSTMT statement) {
  if (statement == nullptr) {
    OMBREL_LOG_ERROR("Invalid use of null pointer.");
    return SQL_ERROR;
  }
  return OnStatement(statement, [](Statement& stmt) -> SQLRETURN {
    stmt.ResetFetcher();
    return SQL_SUCCESS;
  });
}

SQLRETURN DriverUnbindParams(SQLHSTMT statement, SQLUSMALLINT option) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.UnbindParameters(option); });
}

SQLRETURN DriverFetch(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.FetchNextRowScroll(SQL_FETCH_NEXT, 0); });
}

SQLRETURN DriverFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.FetchNextRowScroll(orientation, offset); });
}

SQLRETURN DriverExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                              SQLUSMALLINT* row_status) {
  return OnStatement(statement, [&](Statement& stmt) {
    return stmt.FetchNextRowExtended(orientation, offset, row_count, row_status);
  });
}

SQLRETURN DriverGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                        SQLLEN buffer_length, SQLLEN* length_indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    return stmt.GetColumnData(column, c_type, buffer, buffer_length, length_indicator);
  });
}

SQLRETURN DriverBindColumn(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                           SQLLEN buffer_length, SQLLEN* length_indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    BindColumnRequest request;
    request.column_number = column;
    request.target_type = c_type;
    request.target_value = buffer;
    request.buffer_length = buffer_length;
    request.length_indicator = length_indicator;
    return stmt.BindColumn(request);
  });
}

SQLRETURN DriverBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT input_output_type,
                              SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                              SQLSMALLINT decimal_digits, SQLPOINTER value, SQLLEN buffer_length,
                              SQLLEN* length_indicator) {
  return OnStatement(statement, [&](Statement& stmt) {
    BindParamRequest request;
    request.parameter_number = number;
    request.input_output_type = input_output_type;
    request.value_type = c_type;
    request.parameter_type = sql_type;
    request.decimal_digits = decimal_digits;
    request.column_size = column_size;
    request.buffer_length = buffer_length;
    request.parameter_value = value;
    request.length_indicator = length_indicator;
    return stmt.BindParameter(request);
  });
}

SQLRETURN DriverPutParamData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.PutExecutionParamData(data, length); });
}

SQLRETURN DriverGetParamData(SQLHSTMT statement, SQLPOINTER* token) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetExecutionParamData(token); });
}

SQLRETURN DriverNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetColumnsCount(count); });
}

SQLRETURN DriverNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.GetParamsCount(count); });
}

SQLRETURN DriverDescribeParam(SQLHSTMT statement, SQLUSMALLINT number) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.DescribeParameter(number); });
}

SQLRETURN DriverGetRowCount(SQLHSTMT statement, SQLLEN* count) {
  return OnStatement(statement, [&](Statement& stmt) {
    const SQLRETURN rc = stmt.GetRowCount(count);
    if (count != nullptr && rc == SQL_SUCCESS) OMBREL_LOG_DEBUG("Affected row count: ", *count);
    return rc;
  });
}

SQLRETURN DriverExecute(SQLHSTMT statement) {
  return OnStatement(statement, [&](Statement& stmt) {
    OMBREL_LOG_INFO("Executing prepared statement, Handle:", static_cast<void*>(statement));
    return stmt.SubmitQuery();
  });
}

SQLRETURN DriverGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type) {
  return OnStatement(statement, [&](Statement& stmt) { return stmt.RetrieveTypeInfo(data_type); });
}

SQLRETURN DriverGetMoreResults(SQLHSTMT statement) {
  return OnStatement(statement, [](Statement& stmt) { return stmt.MoveToNextResult(); });
}

SQLRETURN DriverColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER character,
                             SQLSMALLINT buffer_length, SQLSMALLINT* string_length, SQLLEN* numeric, bool wide) {
  return OnStatement(statement, [&](Statement& stmt) -> SQLRETURN {
    // The ODBC 2 identifiers whose numbers differ in ODBC 3.
    std::int16_t identifier = static_cast<std::int16_t>(field);
    if (field == SQL_COLUMN_COUNT) identifier = SQL_DESC_COUNT;
    if (field == SQL_COLUMN_NAME) identifier = SQL_DESC_NAME;
    if (field == SQL_COLUMN_NULLABLE) identifier = SQL_DESC_NULLABLE;
    GetDescFieldRequest request;
    request.record_number = static_cast<std::int16_t>(column);
    request.field_identifier = identifier;
    request.value = static_cast<void*>(nullptr);
    bool text = false;
    switch (identifier) {
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_SCHEMA_NAME:
      case SQL_DESC_CATALOG_NAME:
      case SQL_DESC_LABEL:
      case SQL_DESC_BASE_COLUMN_NAME:
      case SQL_DESC_BASE_TABLE_NAME:
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX:
      case SQL_DESC_LOCAL_TYPE_NAME:
      case SQL_DESC_NAME:
        text = true;
        break;
      default:
        break;
    }
    const SQLRETURN rc = stmt.GetColumnAttribute(request);
    if (rc != SQL_SUCCESS) return rc;
    UserBufferVisitor<short, short> writer{text ? character : static_cast<void*>(numeric), buffer_length,
                                           string_length, FillScheme::Bytes, wide, true};
    return std::visit(writer, request.value);
  });
}

}  // namespace api
