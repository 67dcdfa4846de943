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

// The statement operations without text arguments.
SQLRETURN DriverCloseCursor(SQLHSTMT statement);
SQLRETURN DriverUnbindParams(SQLHSTMT statement, SQLUSMALLINT option);
SQLRETURN DriverFetch(SQLHSTMT statement);
SQLRETURN DriverFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN DriverExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                              SQLUSMALLINT* row_status);
SQLRETURN DriverGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                        SQLLEN buffer_length, SQLLEN* length_indicator);
SQLRETURN DriverBindColumn(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                           SQLLEN buffer_length, SQLLEN* length_indicator);
SQLRETURN DriverBindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT input_output_type,
                              SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN column_size,
                              SQLSMALLINT decimal_digits, SQLPOINTER value, SQLLEN buffer_length,
                              SQLLEN* length_indicator);
SQLRETURN DriverPutParamData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length);
SQLRETURN DriverGetParamData(SQLHSTMT statement, SQLPOINTER* token);
SQLRETURN DriverNumResultCols(SQLHSTMT statement, SQLSMALLINT* count);
SQLRETURN DriverNumParams(SQLHSTMT statement, SQLSMALLINT* count);
SQLRETURN DriverDescribeParam(SQLHSTMT statement, SQLUSMALLINT number);
SQLRETURN DriverGetRowCount(SQLHSTMT statement, SQLLEN* count);
SQLRETURN DriverExecute(SQLHSTMT statement);
SQLRETURN DriverGetTypeInfo(SQLHSTMT statement, SQLSMALLINT data_type);
SQLRETURN DriverGetMoreResults(SQLHSTMT statement);
// SQLColAttribute: texts to the character buffer (bytes), numbers as 64-bit
// values to the numeric pointer.
SQLRETURN DriverColAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER character,
                             SQLSMALLINT buffer_length, SQLSMALLINT* string_length, SQLLEN* numeric, bool wide);

}  // namespace api
