#pragma once
// The SQLColumns answer: walks catalogs, their schemas, their tables and each
// table's columns page by page, keeps the entries whose names match the
// call's arguments and reports one row per matching column, its type text
// described by the engine profile's data-catalog type describer.

#include <functional>
#include <string>
#include <vector>

#include "metadata_fetcher/catalog_service.h"
#include "metadata_fetcher/drevo_catalog_types.h"
#include "metadata_fetcher/metadata_utils.h"
#include "metadata_fetcher/result_sets/tables_result_set.h"

struct ColumnDataProviders {
  // token -> (catalog name, catalog type) pairs
  std::function<PagedResult<NamePair>(const std::string&)> fetch_catalogs;
  // (catalog, token) -> schema names
  std::function<PagedResult<std::string>(const std::string&, const std::string&)> fetch_schemas;
  // (catalog, catalog type, schema, table pattern, token) -> tables, with their columns when the source has them
  std::function<PagedResult<TableWithColumns>(const std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::string&)>
      fetch_tables;
  // (catalog, schema, table) -> the table's whole column list
  std::function<std::vector<ColumnInfo>(const std::string&, const std::string&, const std::string&)> fetch_columns;
};

class ColumnsResultSet : public IMetadataResultSet, private CatalogWalk<TableWithColumns> {
 public:
  ColumnsResultSet(ColumnDataProviders providers, const MetadataParameters& parameters,
                   bool use_single_catalog_and_schema, const ombrel::metadata::DrevoCatalogTypes& catalog_types,
                   int string_column_length, int complex_type_column_length, int odbc_version, int timestamp_scale,
                   int binary_column_length, bool use_wchar_for_string_types, bool text_reports_wide_octets);

  bool Next() override;
  MetadataValue GetValue(int column) const override;
  const std::vector<ColumnDefinition>& GetColumnDefinitions() const override;

  static const std::vector<ColumnDefinition>& kColumnDefinitionsV3();
  static const std::vector<ColumnDefinition>& kColumnDefinitionsV2();

 private:
  bool AdvanceToNextColumn();
  bool AdvanceToNextTable();
  void LoadColumnsForCurrentTable();
  void OnSchemaEntered() override;

  std::function<std::vector<ColumnInfo>(const std::string&, const std::string&, const std::string&)> fetch_columns_;
  std::vector<ColumnInfo> columns_;
  int column_index_ = -1;
  int ordinal_position_ = 0;
  std::string current_table_;
  std::string current_column_;
  std::string current_column_type_;
  mutable ombrel::metadata::CatalogTypeDescription description_;
  mutable bool described_ = false;
  bool started_ = false;
  bool ended_ = false;
  int string_column_length_;
  int complex_type_column_length_;
  int binary_column_length_;
  int odbc_version_;
  const ombrel::metadata::DrevoCatalogTypes& catalog_types_;
  int timestamp_scale_;
  bool use_wchar_for_string_types_;
  bool text_reports_wide_octets_;
};
