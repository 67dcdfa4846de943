#pragma once
// The walk the SQLTables and SQLColumns listings share: catalogs, then the
// schemas of each matching catalog, then the first table page of each
// matching schema, each level fetched page by page only when the level below
// is used up. `Table` is the record of a table page.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "metadata_fetcher/metadata_utils.h"
#include "metadata_fetcher/result_sets/paged_fetch.h"

using NamePair = std::pair<std::string, std::string>;

// A catalog, schema or table name against a catalog-call argument: ASCII
// case-insensitive equality in identifier mode, else a case-sensitive ODBC pattern.
bool MatchCatalogName(const std::string& name, const std::string& argument, bool metadata_id);

template <typename Table>
class CatalogWalk {
 public:
  // token -> (catalog name, catalog type) pairs
  using CatalogsSource = std::function<PagedResult<NamePair>(const std::string&)>;
  // (catalog, token) -> schema names
  using SchemasSource = std::function<PagedResult<std::string>(const std::string&, const std::string&)>;
  // (catalog, catalog type, schema, table pattern, token) -> tables
  using TablesSource = std::function<PagedResult<Table>(const std::string&, const std::string&, const std::string&,
                                                        const std::string&, const std::string&)>;

  CatalogWalk(const MetadataParameters& parameters, bool use_single_catalog_and_schema)
      : parameters_(parameters), use_single_catalog_and_schema_(use_single_catalog_and_schema) {}
  virtual ~CatalogWalk() = default;

 protected:
  // Called when the walk enters a new schema (after its first table page).
  virtual void OnSchemaEntered() {}

  // Back to before the first catalog page.
  void RestartWalk() {
    Reset(catalogs_);
    Reset(schemas_);
    Reset(tables_);
    catalog_index_ = schema_index_ = table_index_ = -1;
  }

  // Catalog and schema names are not filtered in single-catalog mode.
  bool CatalogOrSchemaMatches(const std::string& name, const std::string& argument) const {
    return use_single_catalog_and_schema_ || MatchCatalogName(name, argument, parameters_.metadata_id);
  }

  bool AdvanceToNextSchema() {
    for (;;) {
      ++schema_index_;
      if (schema_index_ >= static_cast<int>(schemas_.items.size())) {
        if (AdvanceSchemaPage()) {
          schema_index_ = -1;
        } else if (!AdvanceToNextCatalog()) {
          return false;
        }
        continue;
      }
      const std::string& schema = schemas_.items[static_cast<std::size_t>(schema_index_)];
      if (!CatalogOrSchemaMatches(schema, parameters_.schema)) continue;
      current_schema_ = schema;
      tables_.AssignPage(
          fetch_tables_(current_catalog_, current_catalog_type_, current_schema_, parameters_.table_pattern, ""));
      table_index_ = -1;
      OnSchemaEntered();
      return true;
    }
  }

  bool AdvanceToNextCatalog() {
    for (;;) {
      ++catalog_index_;
      if (catalog_index_ >= static_cast<int>(catalogs_.items.size())) {
        if (!AdvanceCatalogPage()) return false;
        catalog_index_ = 0;
      }
      const NamePair& catalog = catalogs_.items[static_cast<std::size_t>(catalog_index_)];
      if (!CatalogOrSchemaMatches(catalog.first, parameters_.catalog)) continue;
      current_catalog_ = catalog.first;
      current_catalog_type_ = catalog.second;
      schemas_.AssignPage(fetch_schemas_(current_catalog_, ""));
      schema_index_ = -1;
      Reset(tables_);
      table_index_ = -1;
      return true;
    }
  }

  bool AdvanceCatalogPage() { return paged_fetch::FetchPagesUntilNonEmpty(catalogs_, fetch_catalogs_); }

  bool AdvanceSchemaPage() {
    if (schemas_.next_token.empty() || schemas_.exhausted) return false;
    return paged_fetch::FetchPagesUntilNonEmpty(schemas_, fetch_schemas_, current_catalog_);
  }

  bool AdvanceTablePage() {
    if (tables_.next_token.empty() || tables_.exhausted) return false;
    return paged_fetch::FetchPagesUntilNonEmpty(tables_, fetch_tables_, current_catalog_, current_catalog_type_,
                                                current_schema_, parameters_.table_pattern);
  }

  CatalogsSource fetch_catalogs_;
  SchemasSource fetch_schemas_;
  TablesSource fetch_tables_;
  MetadataParameters parameters_;
  bool use_single_catalog_and_schema_;
  paged_fetch::PagedState<NamePair> catalogs_;
  int catalog_index_ = -1;
  paged_fetch::PagedState<std::string> schemas_;
  int schema_index_ = -1;
  paged_fetch::PagedState<Table> tables_;
  int table_index_ = -1;
  std::string current_catalog_;
  std::string current_catalog_type_;
  std::string current_schema_;

 private:
  template <typename T>
  static void Reset(paged_fetch::PagedState<T>& state) {
    state.items.clear();
    state.next_token.clear();
    state.exhausted = false;
  }
};
