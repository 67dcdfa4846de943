/*
 * Produces the SQLColumns rows with a lazy nested walk. Next steps through columns_, the column
 * list of the current table; when that is used up it moves to the next matching table, and after
 * the last table to the next schema, which in turn pulls in the next catalog. The walk leaves its
 * position in the current_ members, and GetValue builds cells from them plus a type description
 * worked out at the first read of a row. Next must have returned true before GetValue is
 * meaningful.
 */
#include "metadata_fetcher/result_sets/columns_result_set.h"

#include <sql.h>

#include <utility>

namespace {

// An absent number becomes NULL rather than 0, so a type without decimal digits differs from one
// with zero digits.
MetadataValue Optional(const std::optional<std::int32_t>& value) {
  if (value) return *value;
  return {};
}

}  // namespace

// The order here is tied to the switch in GetValue: the entry at position i is answered by case i.
// COLUMN_SIZE, for example, is entry 6 and case 6. Moving an entry means renumbering the cases.
const std::vector<ColumnDefinition>& ColumnsResultSet::kColumnDefinitionsV3() {
  static const std::vector<ColumnDefinition> kValue{
      {"TABLE_CAT", MetadataColumnType::Varchar, true, 1024},
      {"TABLE_SCHEM", MetadataColumnType::Varchar, true, 256},
      {"TABLE_NAME", MetadataColumnType::Varchar, false, 1024},
      {"COLUMN_NAME", MetadataColumnType::Varchar, false, 1024},
      {"DATA_TYPE", MetadataColumnType::SmallInt, false, 0},
      {"TYPE_NAME", MetadataColumnType::Varchar, false, 128},
      {"COLUMN_SIZE", MetadataColumnType::Integer, true, 0},
      {"BUFFER_LENGTH", MetadataColumnType::Integer, true, 0},
      {"DECIMAL_DIGITS", MetadataColumnType::SmallInt, true, 0},
      {"NUM_PREC_RADIX", MetadataColumnType::Integer, true, 0},
      {"NULLABLE", MetadataColumnType::SmallInt, false, 0},
      {"REMARKS", MetadataColumnType::Varchar, true, 254},
      {"COLUMN_DEF", MetadataColumnType::Varchar, true, 4000},
      {"SQL_DATA_TYPE", MetadataColumnType::SmallInt, false, 0},
      {"SQL_DATETIME_SUB", MetadataColumnType::SmallInt, true, 0},
      {"CHAR_OCTET_LENGTH", MetadataColumnType::Integer, true, 0},
      {"ORDINAL_POSITION", MetadataColumnType::Integer, false, 0},
      {"IS_NULLABLE", MetadataColumnType::Varchar, true, 254},
  };
  return kValue;
}

// These twelve columns sit at the same positions as the first twelve of the ODBC 3 layout under
// other names, so one GetValue serves both.
const std::vector<ColumnDefinition>& ColumnsResultSet::kColumnDefinitionsV2() {
  static const std::vector<ColumnDefinition> kValue{
      {"TABLE_QUALIFIER", MetadataColumnType::Varchar, true, 1024},
      {"TABLE_OWNER", MetadataColumnType::Varchar, true, 256},
      {"TABLE_NAME", MetadataColumnType::Varchar, false, 1024},
      {"COLUMN_NAME", MetadataColumnType::Varchar, false, 1024},
      {"DATA_TYPE", MetadataColumnType::SmallInt, false, 0},
      {"TYPE_NAME", MetadataColumnType::Varchar, false, 128},
      {"PRECISION", MetadataColumnType::Integer, true, 0},
      {"LENGTH", MetadataColumnType::Integer, true, 0},
      {"SCALE", MetadataColumnType::SmallInt, true, 0},
      {"RADIX", MetadataColumnType::Integer, true, 0},
      {"NULLABLE", MetadataColumnType::SmallInt, false, 0},
      {"REMARKS", MetadataColumnType::Varchar, true, 254},
  };
  return kValue;
}

// The type describer is kept by reference and must outlive this object. The parameters are copied
// into the base class.
ColumnsResultSet::ColumnsResultSet(ColumnDataProviders providers, const MetadataParameters& parameters,
                                   bool use_single_catalog_and_schema,
                                   const ombrel::metadata::DrevoCatalogTypes& catalog_types, int string_column_length,
                                   int complex_type_column_length, int odbc_version, int timestamp_scale,
                                   int binary_column_length, bool use_wchar_for_string_types,
                                   bool text_reports_wide_octets)
    : CatalogWalk<TableWithColumns>(parameters, use_single_catalog_and_schema),
      fetch_columns_(std::move(providers.fetch_columns)),
      string_column_length_(string_column_length),
      complex_type_column_length_(complex_type_column_length),
      binary_column_length_(binary_column_length),
      odbc_version_(odbc_version),
      catalog_types_(catalog_types),
      timestamp_scale_(timestamp_scale),
      use_wchar_for_string_types_(use_wchar_for_string_types),
      text_reports_wide_octets_(text_reports_wide_octets) {
  // The sources are members of the base class, so they cannot stand in the initializer list. They
  // must be set before the first Next.
  fetch_catalogs_ = std::move(providers.fetch_catalogs);
  fetch_schemas_ = std::move(providers.fetch_schemas);
  fetch_tables_ = std::move(providers.fetch_tables);
}

const std::vector<ColumnDefinition>& ColumnsResultSet::GetColumnDefinitions() const {
  return odbc_version_ == 2 ? kColumnDefinitionsV2() : kColumnDefinitionsV3();
}

bool ColumnsResultSet::Next() { return AdvanceToNextColumn(); }

bool ColumnsResultSet::AdvanceToNextColumn() {
  if (ended_) return false;
  if (!started_) {
    started_ = true;
    // Without a first catalog page the answer is empty and the walk ends at once.
    if (!AdvanceCatalogPage()) {
      ended_ = true;
      return false;
    }
    // AdvanceToNextCatalog increments before it reads, so -1 makes it start with entry 0 of the
    // page just loaded. Leaving 0 would skip the first catalog.
    catalog_index_ = -1;
  }
  for (;;) {
    ++column_index_;
    if (column_index_ < static_cast<int>(columns_.size())) {
      // The position counts in the table's full list, before the name filter. For columns a, b, c
      // and the pattern "c", the single row reports 3, not 1.
      ordinal_position_ = column_index_ + 1;
      const ColumnInfo& column = columns_[static_cast<std::size_t>(column_index_)];
      if (!MatchCatalogName(column.name, parameters_.column, parameters_.metadata_id)) continue;
      current_column_ = column.name;
      current_column_type_ = column.type;
      // Drops the description of the previous column, so the next GetValue describes the new type.
      described_ = false;
      return true;
    }
    // The order matters: the remaining tables of the schema come first, and the schema changes
    // only when there are none. On the very first pass both the table and schema lists are empty,
    // so this falls through to the first catalog. After a schema change columns_ is empty, so the
    // next pass comes back here to pick its first table.
    if (!AdvanceToNextTable() && !AdvanceToNextSchema()) {
      // Makes the end permanent: later calls return false without asking the sources again.
      ended_ = true;
      return false;
    }
  }
}

// Moves to the next table whose name matches, loading further table pages of the same schema as
// needed. False means the schema has no more tables; entering the next schema sets table_index_
// back to -1.
bool ColumnsResultSet::AdvanceToNextTable() {
  for (;;) {
    ++table_index_;
    if (table_index_ >= static_cast<int>(tables_.items.size())) {
      if (!AdvanceTablePage()) return false;
      table_index_ = 0;
    }
    const TableWithColumns& table = tables_.items[static_cast<std::size_t>(table_index_)];
    // The name is checked here even though table_pattern was already passed to the source, so
    // extra tables in a page yield no rows.
    if (!MatchCatalogName(table.name, parameters_.table, parameters_.metadata_id)) continue;
    current_table_ = table.name;
    LoadColumnsForCurrentTable();
    column_index_ = -1;
    return true;
  }
}

void ColumnsResultSet::LoadColumnsForCurrentTable() {
  const TableWithColumns& table = tables_.items[static_cast<std::size_t>(table_index_)];
  // An empty list is taken to mean that the page came without columns, and they are fetched
  // separately. If that list is empty too, the table gives no rows and the walk goes on to the
  // next one.
  if (table.columns.empty()) {
    columns_ = fetch_columns_(current_catalog_, current_schema_, table.name);
  } else {
    columns_ = table.columns;
  }
  column_index_ = -1;
}

// The base class calls this once the new schema's first table page is in place. The list and the
// index are reset together: with the index at -1 and the old list kept, the previous schema's last
// table would be reported again under the new schema name.
void ColumnsResultSet::OnSchemaEntered() {
  columns_.clear();
  column_index_ = -1;
}

MetadataValue ColumnsResultSet::GetValue(int column) const {
  // The description is cached in mutable members, so the first read of a row, whichever column it
  // asks for, writes to the object although the method is const. Later cells of the row reuse it.
  if (!described_) {
    description_ = catalog_types_.Describe(current_column_type_, string_column_length_, complex_type_column_length_,
                                           binary_column_length_, timestamp_scale_, use_wchar_for_string_types_,
                                           text_reports_wide_octets_);
    described_ = true;
  }
  switch (column) {
    case 0:
      return current_catalog_;
    case 1:
      return current_schema_;
    case 2:
      return current_table_;
    case 3:
      return current_column_;
    case 4:
      // MetadataValue has no 16-bit alternative, so SMALLINT values are widened here and in the
      // cases below.
      return std::int32_t{description_.sql_type};
    case 5:
      return description_.type_name;
    case 6:
      return description_.column_size;
    case 7:
      return description_.buffer_length;
    case 8:
      return Optional(description_.decimal_digits);
    case 9:
      return Optional(description_.num_prec_radix);
    case 10:
      // A constant: every column is reported as nullable, in agreement with the "YES" of case 17.
      return std::int32_t{SQL_NULLABLE};
    case 13:
      return std::int32_t{description_.sql_data_type};
    case 14:
      return Optional(description_.datetime_sub);
    case 15:
      return Optional(description_.char_octet_length);
    case 16:
      return ordinal_position_;
    case 17:
      return std::string("YES");
    // REMARKS (11) and COLUMN_DEF (12) end here and are NULL, as is any index beyond the layout.
    default:
      return {};
  }
}
