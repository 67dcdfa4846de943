#pragma once
// Dispatch functions of the catalog calls. Templates over the application's
// unit: unsigned char for the ANSI form (bytes as they are), char16_t or
// char32_t for the wide form of the build. A null name is the pattern "%";
// with SQL_ATTR_METADATA_ID set, a null identifier is refused with HY009.

#include <sql.h>
#include <sqlext.h>

namespace api {

template <typename CharT>
SQLRETURN DriverGetTables(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                          SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* table_types,
                          SQLSMALLINT table_types_length);
template <typename CharT>
SQLRETURN DriverGetColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                           SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                           SQLSMALLINT column_length);

}  // namespace api
