#pragma once
// Dispatch functions of the connection calls: the three connects,
// SQLNativeSql, the connection attributes and SQLDisconnect. The text calls
// are templates over the application's unit: unsigned char for the ANSI form
// (UTF-8 bytes), char16_t or char32_t for the wide form of the build.

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace api {

template <typename CharT>
SQLRETURN DriverConnect(SQLHDBC connection, CharT* dsn, SQLSMALLINT dsn_length, CharT* user, SQLSMALLINT user_length,
                        CharT* authentication, SQLSMALLINT authentication_length);

template <typename CharT>
SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, CharT* in_string, SQLSMALLINT in_length,
                              CharT* out_string, SQLSMALLINT out_buffer_length, SQLSMALLINT* out_length,
                              SQLUSMALLINT driver_completion);

template <typename CharT>
SQLRETURN DriverBrowseConnect(SQLHDBC connection, CharT* in_string, SQLSMALLINT in_length, CharT* out_string,
                              SQLSMALLINT out_buffer_length, SQLSMALLINT* out_length);

template <typename CharT>
SQLRETURN DriverNativeSql(SQLHDBC connection, CharT* in_sql, SQLINTEGER in_length, CharT* out_sql,
                          SQLINTEGER out_buffer_length, SQLINTEGER* out_length);

SQLRETURN DriverGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                               SQLINTEGER* string_length, bool wide);
SQLRETURN DriverSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length,
                               bool wide);

SQLRETURN DriverDisconnect(SQLHDBC connection);

}  // namespace api

namespace ombrel {

// The connection string of SQLConnect. Every value is braced with "}" doubled,
// so a name, user or password cannot add or change keys.
std::string BuildConnectString(const std::string& dsn, const std::string* user, const std::string* password);

}  // namespace ombrel
