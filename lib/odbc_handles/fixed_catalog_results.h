#pragma once
// Catalog answers that come from no service: the table-type enumeration of
// SQLTables, and the empty results (a column layout, no rows) of the catalog
// functions the driver cannot answer from its services.

#include <cstdint>
#include <vector>

#include "metadata_fetcher/result_sets/metadata_result_set.h"

// A layout and no rows.
class EmptyResultSet : public IMetadataResultSet {
 public:
  explicit EmptyResultSet(std::vector<ColumnDefinition> columns) : columns_(std::move(columns)) {}
  bool Next() override { return false; }
  MetadataValue GetValue(int) const override { return {}; }
  const std::vector<ColumnDefinition>& GetColumnDefinitions() const override { return columns_; }

 private:
  std::vector<ColumnDefinition> columns_;
};

// Two rows, TABLE and VIEW in TABLE_TYPE, NULL elsewhere.
class TableTypesResultSet : public IMetadataResultSet {
 public:
  static constexpr const char* kTableTypes[] = {"TABLE", "VIEW"};

  explicit TableTypesResultSet(int odbc_version) : odbc_version_(odbc_version) {}
  bool Next() override;
  MetadataValue GetValue(int column) const override;
  const std::vector<ColumnDefinition>& GetColumnDefinitions() const override;

 private:
  std::int32_t row_ = -1;
  int odbc_version_;
};

// The column layouts of the empty catalog results, ODBC 3 names and (V2) ODBC 2 names.
namespace EmptyColumnDefs {
std::vector<ColumnDefinition> Statistics();
std::vector<ColumnDefinition> StatisticsV2();
std::vector<ColumnDefinition> PrimaryKeys();
std::vector<ColumnDefinition> PrimaryKeysV2();
std::vector<ColumnDefinition> ForeignKeys();
std::vector<ColumnDefinition> ForeignKeysV2();
std::vector<ColumnDefinition> ColumnPrivileges();
std::vector<ColumnDefinition> ColumnPrivilegesV2();
std::vector<ColumnDefinition> TablePrivileges();
std::vector<ColumnDefinition> TablePrivilegesV2();
std::vector<ColumnDefinition> SpecialColumns();
std::vector<ColumnDefinition> SpecialColumnsV2();
std::vector<ColumnDefinition> ProcedureColumns();
std::vector<ColumnDefinition> ProcedureColumnsV2();
std::vector<ColumnDefinition> Procedures();
std::vector<ColumnDefinition> ProceduresV2();
}  // namespace EmptyColumnDefs
