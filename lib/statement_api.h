#pragma once
// Dispatch functions of the statement calls that take or give statement text,
// the statement attributes and cancellation. The text calls are templates
// over the application's unit: unsigned char for the ANSI form (UTF-8 bytes),
// char16_t or char32_t for the wide form of the build.

#include <sql.h>
#include <sqlext.h>

namespace api {

template <typename CharT>
SQLRETURN DriverExecDirect(SQLHSTMT statement, CharT* text, SQLINTEGER length);
template <typename CharT>
SQLRETURN DriverPrepare(SQLHSTMT statement, CharT* text, SQLINTEGER length);
template <typename CharT>
SQLRETURN DriverDescribeCol(SQLHSTMT statement, SQLUSMALLINT column, CharT* name, SQLSMALLINT buffer_length,
                            SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                            SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable);
template <typename CharT>
SQLRETURN DriverGetCursorName(SQLHSTMT statement, CharT* name, SQLSMALLINT buffer_length, SQLSMALLINT* name_length);
template <typename CharT>
SQLRETURN DriverSetCursorName(SQLHSTMT statement, CharT* name, SQLSMALLINT length);

SQLRETURN DriverSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);
SQLRETURN DriverGetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                            SQLINTEGER* string_length);

// SQLCancel: asks the statement to cancel without waiting for it, leaving its
// diagnostics to the call it cancels.
SQLRETURN DriverCancel(SQLHSTMT statement);
// SQLCancelHandle: a statement as SQLCancel; a connection has nothing to cancel.
SQLRETURN DriverCancelHandle(SQLSMALLINT handle_type, SQLHANDLE handle);

}  // namespace api
