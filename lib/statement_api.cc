#include "statement_api.h"

#include <string>
#include <variant>

#include "driver.h"
#include "odbc_api.h"
#include "odbc_handles/connection_handle.h"
#include "odbc_handles/statement_handle.h"
#include "text_argument.h"
#include "user_buffer.h"

namespace api {

template <typename CharT>
SQLRETURN DriverExecDirect(SQLHSTMT statement, CharT* text, SQLINTEGER length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    const std::string query = TextArgument(text, length);
    OMBREL_LOG_INFO("Executing query directly");
    const SQLRETURN rc = stmt.ExecuteQuery(query);
    const std::string query_id = stmt.CopyQueryId();
    OMBREL_LOG_INFO("Query executed successfully, Query ID:", query_id);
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

}  // namespace api
