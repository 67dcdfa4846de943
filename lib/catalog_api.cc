#include "catalog_api.h"

#include <string>

#include "driver.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/statement_handle.h"
#include "text_argument.h"

namespace api {
namespace {

// A null name is the pattern that matches every name.
template <typename CharT>
std::string CatalogName(const CharT* text, SQLSMALLINT length) {
  if (text == nullptr) return "%";
  return TextArgument(text, length);
}

std::uint64_t ReadMetadataId(Statement& statement) {
  return statement.GetStatementAttributes().GetAttribute<unsigned long>(SQL_ATTR_METADATA_ID);
}

}  // namespace

template <typename CharT>
SQLRETURN DriverGetTables(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                          SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* table_types,
                          SQLSMALLINT table_types_length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    ValidateCatalogIdentifiers(ReadMetadataId(stmt), {catalog, schema, table});
    const std::string catalog_name = CatalogName(catalog, catalog_length);
    const std::string schema_name = CatalogName(schema, schema_length);
    const std::string table_name = CatalogName(table, table_length);
    const std::string types = CatalogName(table_types, table_types_length);
    return stmt.RetrieveTables(catalog_name, schema_name, table_name, types);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

template <typename CharT>
SQLRETURN DriverGetColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                           SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                           SQLSMALLINT column_length) {
  auto op = [&](Statement& stmt) -> SQLRETURN {
    ValidateCatalogIdentifiers(ReadMetadataId(stmt), {catalog, schema, table, column});
    const std::string catalog_name = CatalogName(catalog, catalog_length);
    const std::string schema_name = CatalogName(schema, schema_length);
    const std::string table_name = CatalogName(table, table_length);
    const std::string column_name = CatalogName(column, column_length);
    return stmt.RetrieveColumns(catalog_name, schema_name, table_name, column_name);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

#define OMBREL_INSTANTIATE_CATALOG_CALLS(CharT)                                                                      \
  template SQLRETURN DriverGetTables<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, \
                                            CharT*, SQLSMALLINT);                                                    \
  template SQLRETURN DriverGetColumns<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,            \
                                             SQLSMALLINT, CharT*, SQLSMALLINT);

OMBREL_INSTANTIATE_CATALOG_CALLS(unsigned char)
OMBREL_INSTANTIATE_CATALOG_CALLS(char16_t)
OMBREL_INSTANTIATE_CATALOG_CALLS(char32_t)

}  // namespace api
