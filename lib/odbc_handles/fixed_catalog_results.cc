/*
 * Supplies the catalog answers that are fixed in the driver: the two table types and the column
 * layouts of results without rows. The table types are read by a cursor that starts before the
 * first row, so Next has to be called before GetValue. Each layout is written once, with the ODBC
 * 3 and ODBC 2 names side by side, and Layout picks the names by a flag. The functions in
 * EmptyColumnDefs only fix that flag for their layout.
 */
#include "odbc_handles/fixed_catalog_results.h"

#include <initializer_list>
#include <string>

// Decides on the row it leaves: from -1 it moves to 0 and from 0 to 1, both true; from 1 it moves
// to 2 and returns false. The test is tied to the two entries of kTableTypes, so another type
// needs a change here and in the bound in GetValue.
bool TableTypesResultSet::Next() {
  const std::int32_t old = row_;
  ++row_;
  return old <= 0;
}

MetadataValue TableTypesResultSet::GetValue(int column) const {
  // Columns count from 0, so 3 is the fourth, TABLE_TYPE. The cast turns the starting row -1 into
  // 4294967295, so one comparison rejects both a read before the first Next and one past the last
  // row.
  if (column == 3 && static_cast<std::uint32_t>(row_) < 2) return std::string(kTableTypes[row_]);
  return {};
}

const std::vector<ColumnDefinition>& TableTypesResultSet::GetColumnDefinitions() const {
  // The reference is passed on, so this object keeps only the version and no column list of its
  // own.
  return TablesColumnDefinitions(odbc_version_);
}

namespace {

// Short names keep each layout row on one line. V is a column type and has nothing to do with the
// v2 flag.
constexpr MetadataColumnType V = MetadataColumnType::Varchar;
constexpr MetadataColumnType S = MetadataColumnType::SmallInt;
constexpr MetadataColumnType I = MetadataColumnType::Integer;
constexpr MetadataColumnType C = MetadataColumnType::Char;

// One column of a layout under both names; the two layouts differ only in names.
struct Column {
  // Also the fallback name for ODBC 2, so every row must have one.
  const char* v3;
  const char* v2;  // null: as in ODBC 3
  MetadataColumnType type;
  bool nullable;
  // Character columns give a width here; SmallInt and Integer columns give 0.
  std::int32_t size;
};

// Keeps the order of the rows, which fixes the column numbers that applications bind to. With v2
// set, the first row of StatisticsLayout becomes TABLE_QUALIFIER, while its third, with a null v2
// name, stays TABLE_NAME.
std::vector<ColumnDefinition> Layout(std::initializer_list<Column> columns, bool v2) {
  std::vector<ColumnDefinition> out;
  out.reserve(columns.size());
  for (const Column& c : columns) {
    out.push_back({(v2 && c.v2 != nullptr) ? c.v2 : c.v3, c.type, c.nullable, c.size});
  }
  return out;
}

// Four of the thirteen names change in ODBC 2: the two table qualifiers, ORDINAL_POSITION and
// ASC_OR_DESC.
std::vector<ColumnDefinition> StatisticsLayout(bool v2) {
  return Layout({{"TABLE_CAT", "TABLE_QUALIFIER", V, true, 1024},
                 {"TABLE_SCHEM", "TABLE_OWNER", V, true, 256},
                 {"TABLE_NAME", nullptr, V, false, 1024},
                 {"NON_UNIQUE", nullptr, S, true, 0},
                 {"INDEX_QUALIFIER", nullptr, V, true, 255},
                 {"INDEX_NAME", nullptr, V, true, 1024},
                 {"TYPE", nullptr, S, false, 0},
                 {"ORDINAL_POSITION", "SEQ_IN_INDEX", I, false, 0},
                 {"COLUMN_NAME", nullptr, V, false, 1024},
                 {"ASC_OR_DESC", "COLLATION", C, true, 1},
                 {"CARDINALITY", nullptr, I, true, 0},
                 {"PAGES", nullptr, I, true, 0},
                 {"FILTER_CONDITION", nullptr, V, true, 1024}},
                v2);
}

// The schema column is 256 wide here but 1024 in ForeignKeysLayout, so rows cannot be copied
// between the two without checking the size.
std::vector<ColumnDefinition> PrimaryKeysLayout(bool v2) {
  return Layout({{"TABLE_CAT", "TABLE_QUALIFIER", V, true, 1024},
                 {"TABLE_SCHEM", "TABLE_OWNER", V, true, 256},
                 {"TABLE_NAME", nullptr, V, false, 1024},
                 {"COLUMN_NAME", nullptr, V, false, 1024},
                 {"KEY_SEQ", nullptr, S, false, 0},
                 {"PK_NAME", nullptr, V, true, 1024}},
                v2);
}

// The four columns that identify a key column appear twice, first for the primary key side and
// then for the foreign key side, and the ODBC 2 renames apply to both halves.
std::vector<ColumnDefinition> ForeignKeysLayout(bool v2) {
  return Layout({{"PKTABLE_CAT", "PKTABLE_QUALIFIER", V, true, 1024},
                 {"PKTABLE_SCHEM", "PKTABLE_OWNER", V, true, 1024},
                 {"PKTABLE_NAME", nullptr, V, false, 1024},
                 {"PKCOLUMN_NAME", nullptr, V, false, 1024},
                 {"FKTABLE_CAT", "FKTABLE_QUALIFIER", V, true, 1024},
                 {"FKTABLE_SCHEM", "FKTABLE_OWNER", V, true, 1024},
                 {"FKTABLE_NAME", nullptr, V, false, 1024},
                 {"FKCOLUMN_NAME", nullptr, V, false, 1024},
                 {"KEY_SEQ", nullptr, S, false, 0},
                 {"UPDATE_RULE", nullptr, S, true, 0},
                 {"DELETE_RULE", nullptr, S, true, 0},
                 {"FK_NAME", nullptr, V, true, 1024},
                 {"PK_NAME", nullptr, V, true, 1024},
                 {"DEFERRABILITY", nullptr, S, true, 0}},
                v2);
}

// Matches TablePrivilegesLayout except for COLUMN_NAME in fourth place, which moves GRANTOR from
// column 4 there to column 5 here.
std::vector<ColumnDefinition> ColumnPrivilegesLayout(bool v2) {
  return Layout({{"TABLE_CAT", "TABLE_QUALIFIER", V, true, 1024},
                 {"TABLE_SCHEM", "TABLE_OWNER", V, true, 256},
                 {"TABLE_NAME", nullptr, V, false, 1024},
                 {"COLUMN_NAME", nullptr, V, false, 1024},
                 {"GRANTOR", nullptr, V, true, 1024},
                 {"GRANTEE", nullptr, V, false, 1024},
                 {"PRIVILEGE", nullptr, V, false, 1024},
                 {"IS_GRANTABLE", nullptr, V, true, 1024}},
                v2);
}

// GRANTOR to IS_GRANTABLE have the same types, sizes and nullability as in ColumnPrivilegesLayout;
// a change to one set probably belongs in both.
std::vector<ColumnDefinition> TablePrivilegesLayout(bool v2) {
  return Layout({{"TABLE_CAT", "TABLE_QUALIFIER", V, true, 1024},
                 {"TABLE_SCHEM", "TABLE_OWNER", V, true, 256},
                 {"TABLE_NAME", nullptr, V, false, 1024},
                 {"GRANTOR", nullptr, V, true, 1024},
                 {"GRANTEE", nullptr, V, false, 1024},
                 {"PRIVILEGE", nullptr, V, false, 1024},
                 {"IS_GRANTABLE", nullptr, V, true, 1024}},
                v2);
}

// There are no table qualifiers to rename here; the ODBC 2 names concern only size, length and
// scale, as they also do in ProcedureColumnsLayout.
std::vector<ColumnDefinition> SpecialColumnsLayout(bool v2) {
  return Layout({{"SCOPE", nullptr, S, true, 0},
                 {"COLUMN_NAME", nullptr, V, false, 1024},
                 {"DATA_TYPE", nullptr, S, false, 0},
                 {"TYPE_NAME", nullptr, V, false, 128},
                 {"COLUMN_SIZE", "PRECISION", I, true, 0},
                 {"BUFFER_LENGTH", "LENGTH", I, true, 0},
                 {"DECIMAL_DIGITS", "SCALE", S, true, 0},
                 {"PSEUDO_COLUMN", nullptr, S, true, 0}},
                v2);
}

// Renames belong to a layout, not to a column name: ORDINAL_POSITION keeps its name here in ODBC 2
// but becomes SEQ_IN_INDEX in StatisticsLayout. NULLABLE is a SmallInt code and IS_NULLABLE a
// string, so the two are not interchangeable.
std::vector<ColumnDefinition> ProcedureColumnsLayout(bool v2) {
  return Layout({{"PROCEDURE_CAT", "PROCEDURE_QUALIFIER", V, true, 1024},
                 {"PROCEDURE_SCHEM", "PROCEDURE_OWNER", V, true, 1024},
                 {"PROCEDURE_NAME", nullptr, V, false, 1024},
                 {"COLUMN_NAME", nullptr, V, false, 1024},
                 {"COLUMN_TYPE", nullptr, S, false, 0},
                 {"DATA_TYPE", nullptr, S, false, 0},
                 {"TYPE_NAME", nullptr, V, false, 128},
                 {"COLUMN_SIZE", "PRECISION", I, true, 0},
                 {"BUFFER_LENGTH", "LENGTH", I, true, 0},
                 {"DECIMAL_DIGITS", "SCALE", S, true, 0},
                 {"NUM_PREC_RADIX", "RADIX", I, true, 0},
                 {"NULLABLE", nullptr, S, false, 0},
                 {"REMARKS", nullptr, V, true, 254},
                 {"COLUMN_DEF", nullptr, V, true, 4000},
                 {"SQL_DATA_TYPE", nullptr, S, false, 0},
                 {"SQL_DATETIME_SUB", nullptr, S, true, 0},
                 {"CHAR_OCTET_LENGTH", nullptr, I, true, 0},
                 {"ORDINAL_POSITION", nullptr, I, false, 0},
                 {"IS_NULLABLE", nullptr, V, true, 254}},
                v2);
}

// The first three columns are the same as in ProcedureColumnsLayout, down to the 1024 width of the
// schema.
std::vector<ColumnDefinition> ProceduresLayout(bool v2) {
  return Layout({{"PROCEDURE_CAT", "PROCEDURE_QUALIFIER", V, true, 1024},
                 {"PROCEDURE_SCHEM", "PROCEDURE_OWNER", V, true, 1024},
                 {"PROCEDURE_NAME", nullptr, V, false, 1024},
                 {"NUM_INPUT_PARAMS", nullptr, I, true, 0},
                 {"NUM_OUTPUT_PARAMS", nullptr, I, true, 0},
                 {"NUM_RESULT_SETS", nullptr, I, true, 0},
                 {"REMARKS", nullptr, V, true, 254},
                 {"PROCEDURE_TYPE", nullptr, S, true, 0}},
                v2);
}

}  // namespace

namespace EmptyColumnDefs {
// Each call builds a new vector, which the caller owns and can move into an EmptyResultSet.
std::vector<ColumnDefinition> Statistics() { return StatisticsLayout(false); }
std::vector<ColumnDefinition> StatisticsV2() { return StatisticsLayout(true); }
std::vector<ColumnDefinition> PrimaryKeys() { return PrimaryKeysLayout(false); }
std::vector<ColumnDefinition> PrimaryKeysV2() { return PrimaryKeysLayout(true); }
std::vector<ColumnDefinition> ForeignKeys() { return ForeignKeysLayout(false); }
std::vector<ColumnDefinition> ForeignKeysV2() { return ForeignKeysLayout(true); }
std::vector<ColumnDefinition> ColumnPrivileges() { return ColumnPrivilegesLayout(false); }
std::vector<ColumnDefinition> ColumnPrivilegesV2() { return ColumnPrivilegesLayout(true); }
std::vector<ColumnDefinition> TablePrivileges() { return TablePrivilegesLayout(false); }
std::vector<ColumnDefinition> TablePrivilegesV2() { return TablePrivilegesLayout(true); }
std::vector<ColumnDefinition> SpecialColumns() { return SpecialColumnsLayout(false); }
std::vector<ColumnDefinition> SpecialColumnsV2() { return SpecialColumnsLayout(true); }
std::vector<ColumnDefinition> ProcedureColumns() { return ProcedureColumnsLayout(false); }
std::vector<ColumnDefinition> ProcedureColumnsV2() { return ProcedureColumnsLayout(true); }
std::vector<ColumnDefinition> Procedures() { return ProceduresLayout(false); }
std::vector<ColumnDefinition> ProceduresV2() { return ProceduresLayout(true); }
}  // namespace EmptyColumnDefs
