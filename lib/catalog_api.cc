/*
 * Carries the ODBC catalog calls over to the retrieval methods of Statement. Each dispatch
 * function packs its text and length pairs into an array and hands it to RunCatalogCall, with the
 * number of leading names that are identifiers and a lambda that calls the matching method.
 * RunCatalogCall enters through Driver::call, checks the identifiers, converts the names and only
 * then runs the lambda. Arguments that are not text skip the array and reach the method through
 * the lambda's captures. The templates are defined here and instantiated at the end for three
 * character types, so callers need only the declarations.
 */
#include "catalog_api.h"

#include <array>
#include <cstdint>
#include <string>

#include "driver.h"
#include "metadata_fetcher/metadata_utils.h"
#include "odbc_handles/statement_handle.h"
#include "text_argument.h"

namespace api {
namespace {

// One name argument of a catalog call: the application's text and its length.
template <typename CharT>
struct NameArgument {
  // Points into the application's buffer and is not owned, so it is good only while the call runs.
  // Null means the argument was not given, which is different from an empty text.
  const CharT* text;
  // Handed on unchanged with the text. ODBC allows SQL_NTS here for a null-terminated text, so it
  // need not be a real count.
  SQLSMALLINT length;
};

// A null name is the pattern that matches every name.
template <typename CharT>
std::string CatalogName(const NameArgument<CharT>& name) {
  // Tested before the conversion, so the length beside a null pointer is not looked at. An empty
  // text is not null: it goes through TextArgument and is not turned into "%" here.
  if (name.text == nullptr) return "%";
  return TextArgument(name.text, name.length);
}

// Read from the statement on each call, so a change of the attribute applies from the next catalog
// call on.
std::uint64_t ReadMetadataId(Statement& statement) {
  return statement.GetStatementAttributes().Get<stmt_attr::MetadataId>();
}

// Runs a catalog call on the statement: with SQL_ATTR_METADATA_ID set the first
// `identifiers` names must be given (checked before any is converted); every
// name then becomes UTF-8, and `operation` gets them in argument order.
template <typename CharT, std::size_t N, typename Operation>
SQLRETURN RunCatalogCall(SQLHSTMT statement, const std::array<NameArgument<CharT>, N>& names, std::size_t identifiers,
                         Operation&& operation) {
  // Captures the names and the operation by reference, so it must have run by the time this
  // function returns. Reading the attribute and converting the names inside it keeps that work
  // within Driver::call too.
  auto op = [&](Statement& stmt) -> SQLRETURN {
    const std::uint64_t metadata_id = ReadMetadataId(stmt);
    // Nothing is returned here, so a refusal can stop the call only by throwing. The count must
    // not exceed N, or this would index past the array.
    for (std::size_t i = 0; i < identifiers; ++i) ValidateCatalogIdentifiers(metadata_id, {names[i].text});
    std::array<std::string, N> texts;
    // Converts all N texts, also those behind the identifier count, so the operation can use each
    // index without a null check.
    for (std::size_t i = 0; i < N; ++i) texts[i] = CatalogName(names[i]);
    return operation(stmt, texts);
  };
  return Driver::instance().call(op, SQL_HANDLE_STMT, statement, true);
}

}  // namespace

// Passes four texts but counts only the first three as identifiers. A null type list therefore
// reaches RetrieveTables as "%", even with SQL_ATTR_METADATA_ID set.
template <typename CharT>
SQLRETURN DriverGetTables(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                          SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* table_types,
                          SQLSMALLINT table_types_length) {
  // The table-type list is no identifier: it may be null in either mode.
  const std::array<NameArgument<CharT>, 4> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}, {table_types, table_types_length}}};
  return RunCatalogCall(statement, names, 3, [](Statement& stmt, const std::array<std::string, 4>& n) {
    return stmt.RetrieveTables(n[0], n[1], n[2], n[3]);
  });
}

// The column name is an identifier like the other three, so all four are checked, unlike the
// fourth text of DriverGetTables.
template <typename CharT>
SQLRETURN DriverGetColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                           SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                           SQLSMALLINT column_length) {
  const std::array<NameArgument<CharT>, 4> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}, {column, column_length}}};
  return RunCatalogCall(statement, names, 4, [](Statement& stmt, const std::array<std::string, 4>& n) {
    return stmt.RetrieveColumns(n[0], n[1], n[2], n[3]);
  });
}

// Only the three names take part in checking and conversion; the two options have no null form and
// go straight to the statement.
template <typename CharT>
SQLRETURN DriverGetStatistics(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                              SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, SQLUSMALLINT unique,
                              SQLUSMALLINT reserved) {
  const std::array<NameArgument<CharT>, 3> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}}};
  // Capturing the options by reference is sound because the lambda runs before this function
  // returns, while its parameters still exist.
  return RunCatalogCall(statement, names, 3, [&](Statement& stmt, const std::array<std::string, 3>& n) {
    const std::uint16_t unique_option = unique;
    const std::uint16_t reserved_option = reserved;
    return stmt.RetrieveStatistics(n[0], n[1], n[2], unique_option, reserved_option);
  });
}

// The array order is the contract with the lambda: n[0] is the catalog, n[1] the schema and n[2]
// the table. The compiler cannot notice a swap, since all three are plain strings by then.
template <typename CharT>
SQLRETURN DriverGetPrimaryKeys(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                               SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length) {
  const std::array<NameArgument<CharT>, 3> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}}};
  return RunCatalogCall(statement, names, 3, [](Statement& stmt, const std::array<std::string, 3>& n) {
    return stmt.RetrievePrimaryKeys(n[0], n[1], n[2]);
  });
}

template <typename CharT>
SQLRETURN DriverGetForeignKeys(SQLHSTMT statement, CharT* pk_catalog, SQLSMALLINT pk_catalog_length, CharT* pk_schema,
                               SQLSMALLINT pk_schema_length, CharT* pk_table, SQLSMALLINT pk_table_length,
                               CharT* fk_catalog, SQLSMALLINT fk_catalog_length, CharT* fk_schema,
                               SQLSMALLINT fk_schema_length, CharT* fk_table, SQLSMALLINT fk_table_length) {
  // The primary key side fills n[0] to n[2] and the foreign key side n[3] to n[5]. Exchanging the
  // halves would still compile but would ask for the relation the other way round.
  const std::array<NameArgument<CharT>, 6> names{{{pk_catalog, pk_catalog_length},
                                                  {pk_schema, pk_schema_length},
                                                  {pk_table, pk_table_length},
                                                  {fk_catalog, fk_catalog_length},
                                                  {fk_schema, fk_schema_length},
                                                  {fk_table, fk_table_length}}};
  // All six names count as identifiers. Without SQL_ATTR_METADATA_ID, a caller who gives only the
  // primary key table has the three foreign key names arrive as "%".
  return RunCatalogCall(statement, names, 6, [](Statement& stmt, const std::array<std::string, 6>& n) {
    return stmt.RetrieveForeignKeys(n[0], n[1], n[2], n[3], n[4], n[5]);
  });
}

// Takes the same arguments as DriverGetColumns and checks all four names as well; only the
// retrieval method differs.
template <typename CharT>
SQLRETURN DriverGetColumnPrivileges(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                    SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length, CharT* column,
                                    SQLSMALLINT column_length) {
  const std::array<NameArgument<CharT>, 4> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}, {column, column_length}}};
  return RunCatalogCall(statement, names, 4, [](Statement& stmt, const std::array<std::string, 4>& n) {
    return stmt.RetrieveColumnPrivileges(n[0], n[1], n[2], n[3]);
  });
}

// Has no column argument, so the array size, the lambda's array type and the identifier count are
// all 3. The first two must agree for the code to compile, but a wrong count would not be noticed.
template <typename CharT>
SQLRETURN DriverGetTablePrivileges(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                   SQLSMALLINT schema_length, CharT* table, SQLSMALLINT table_length) {
  const std::array<NameArgument<CharT>, 3> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}}};
  return RunCatalogCall(statement, names, 3, [](Statement& stmt, const std::array<std::string, 3>& n) {
    return stmt.RetrieveTablePrivileges(n[0], n[1], n[2]);
  });
}

// The procedure name takes the place the table has in the other calls and follows the same rules
// for null.
template <typename CharT>
SQLRETURN DriverGetProcedures(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                              SQLSMALLINT schema_length, CharT* procedure, SQLSMALLINT procedure_length) {
  const std::array<NameArgument<CharT>, 3> names{
      {{catalog, catalog_length}, {schema, schema_length}, {procedure, procedure_length}}};
  return RunCatalogCall(statement, names, 3, [](Statement& stmt, const std::array<std::string, 3>& n) {
    return stmt.RetrieveProcedures(n[0], n[1], n[2]);
  });
}

// The procedure is n[2] and the column n[3], and both are checked as identifiers. Without the
// attribute, a null column becomes "%".
template <typename CharT>
SQLRETURN DriverGetProcedureColumns(SQLHSTMT statement, CharT* catalog, SQLSMALLINT catalog_length, CharT* schema,
                                    SQLSMALLINT schema_length, CharT* procedure, SQLSMALLINT procedure_length,
                                    CharT* column, SQLSMALLINT column_length) {
  const std::array<NameArgument<CharT>, 4> names{
      {{catalog, catalog_length}, {schema, schema_length}, {procedure, procedure_length}, {column, column_length}}};
  return RunCatalogCall(statement, names, 4, [](Statement& stmt, const std::array<std::string, 4>& n) {
    return stmt.RetrieveProcedureColumns(n[0], n[1], n[2], n[3]);
  });
}

// The identifier type stands before the names in both this signature and RetrieveSpecialColumns,
// but it is a number and stays out of the array, so n[0] is still the catalog.
template <typename CharT>
SQLRETURN DriverGetSpecialColumns(SQLHSTMT statement, SQLUSMALLINT identifier_type, CharT* catalog,
                                  SQLSMALLINT catalog_length, CharT* schema, SQLSMALLINT schema_length, CharT* table,
                                  SQLSMALLINT table_length, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  const std::array<NameArgument<CharT>, 3> names{
      {{catalog, catalog_length}, {schema, schema_length}, {table, table_length}}};
  return RunCatalogCall(statement, names, 3, [&](Statement& stmt, const std::array<std::string, 3>& n) {
    // The options pass bit for bit: 65535 arrives as -1.
    const auto identifier = static_cast<std::int16_t>(identifier_type);
    const auto scope_option = static_cast<std::int16_t>(scope);
    const auto nullable_option = static_cast<std::int16_t>(nullable);
    return stmt.RetrieveSpecialColumns(identifier, n[0], n[1], n[2], scope_option, nullable_option);
  });
}

// Lists the ten dispatch functions for one character type. A changed signature has to be changed
// here and in the header too, or the instantiation matches no template. A new function left out
// here still compiles, but its callers fail to link. The last line carries its own semicolon, so
// the uses below need none.
#define OMBREL_INSTANTIATE_CATALOG_CALLS(CharT)                                                                       \
  template SQLRETURN DriverGetTables<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT,  \
                                            CharT*, SQLSMALLINT);                                                     \
  template SQLRETURN DriverGetColumns<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, \
                                             CharT*, SQLSMALLINT);                                                    \
  template SQLRETURN DriverGetStatistics<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,           \
                                                SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT);                             \
  template SQLRETURN DriverGetPrimaryKeys<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,          \
                                                 SQLSMALLINT);                                                        \
  template SQLRETURN DriverGetForeignKeys<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,          \
                                                 SQLSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,       \
                                                 SQLSMALLINT);                                                        \
  template SQLRETURN DriverGetColumnPrivileges<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,     \
                                                      SQLSMALLINT, CharT*, SQLSMALLINT);                              \
  template SQLRETURN DriverGetTablePrivileges<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,      \
                                                     SQLSMALLINT);                                                    \
  template SQLRETURN DriverGetProcedures<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,           \
                                                SQLSMALLINT);                                                         \
  template SQLRETURN DriverGetProcedureColumns<CharT>(SQLHSTMT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*,     \
                                                      SQLSMALLINT, CharT*, SQLSMALLINT);                              \
  template SQLRETURN DriverGetSpecialColumns<CharT>(SQLHSTMT, SQLUSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, \
                                                    CharT*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT);

// One use for the narrow form and one for each width of wide character, so the library holds both
// wide forms whichever one the build's callers pick.
OMBREL_INSTANTIATE_CATALOG_CALLS(unsigned char)
OMBREL_INSTANTIATE_CATALOG_CALLS(char16_t)
OMBREL_INSTANTIATE_CATALOG_CALLS(char32_t)

}  // namespace api
