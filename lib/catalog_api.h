/*
 * Declares the ten entry points that hand an ODBC catalog call to a statement and return its
 * SQLRETURN. Only declarations stand here; the bodies are instantiated in the source file for the
 * three unit types named below, and another type would compile but not link. CharT is deduced from
 * the text pointers, so all texts of one call must have the same unit.
 */
#pragma once
// Dispatch functions of the catalog calls. Templates over the application's
// unit: unsigned char for the ANSI form (bytes as they are), char16_t or
// char32_t for the wide form of the build. A null name is the pattern "%";
// with SQL_ATTR_METADATA_ID set, a null identifier is refused with HY009.

#include <sql.h>
#include <sqlext.h>

namespace api {

// The table-type list is no identifier and may be null in either mode; the other three names
// follow the rule above.
template <typename CharT>
SQLRETURN DriverGetTables(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                          SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* table_types,
                          SQLSMALLINT table_types_length);
// All four names, the column included, are identifiers.
template <typename CharT>
SQLRETURN DriverGetColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                           SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                           SQLSMALLINT column_length);
// The two options reach the statement as unsigned 16-bit values, outside the checks on names.
template <typename CharT>
SQLRETURN DriverGetStatistics(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                              SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, SQLUSMALLINT unique,
                              SQLUSMALLINT reserved);
template <typename CharT>
SQLRETURN DriverGetPrimaryKeys(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                               SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length);
// The primary key table's names come first, then the foreign key table's; all six are identifiers.
template <typename CharT>
SQLRETURN DriverGetForeignKeys(SQLHSTMT statement, CharT* pk_catalog, SQLSMALLINT pk_catalog_length, CharT* pk_schema,
                               SQLSMALLINT pk_schema_length, CharT* pk_table, SQLSMALLINT pk_table_length,
                               CharT* fk_catalog, SQLSMALLINT fk_catalog_length, CharT* fk_schema,
                               SQLSMALLINT fk_schema_length, CharT* fk_table, SQLSMALLINT fk_table_length);
// Checks and converts its four names just as DriverGetColumns does.
template <typename CharT>
SQLRETURN DriverGetColumnPrivileges(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                    SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                                    SQLSMALLINT column_length);
template <typename CharT>
SQLRETURN DriverGetTablePrivileges(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                   SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length);
// The procedure name is an identifier, like a table name elsewhere.
template <typename CharT>
SQLRETURN DriverGetProcedures(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                              SQLSMALLINT schema_length, CharT* procedure, SQLSMALLINT procedure_length);
// Here both the procedure and the column are identifiers.
template <typename CharT>
SQLRETURN DriverGetProcedureColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                    SQLSMALLINT schema_length, CharT* procedure, SQLSMALLINT procedure_length,
                                    CharT* column, SQLSMALLINT column_length);
// The three numeric options are passed on as signed 16-bit values, unlike those of
// DriverGetStatistics.
template <typename CharT>
SQLRETURN DriverGetSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, CharT* catalog,
                                  SQLSMALLINT catalog_length, CharT* schema, SQLSMALLINT schema_length, CharT* table,
                                  SQLSMALLINT table_length, SQLUSMALLINT scope, SQLUSMALLINT nullable);

}  // namespace api
