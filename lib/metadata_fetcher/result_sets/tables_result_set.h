#pragma once
// The SQLTables table listing: walks catalogs, their schemas and their tables
// page by page, keeps the names that match the call's arguments and reduces
// each table's type to TABLE or VIEW. All tables come first, then, when views
// were asked for and a matching view was met, all views in a second walk.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "metadata_fetcher/result_sets/catalog_walk.h"
#include "metadata_fetcher/result_sets/metadata_result_set.h"

struct TableDataProviders {
  // token -> (catalog name, catalog type) pairs
  std::function<PagedResult<NamePair>(const std::string&)> fetch_catalogs;
  // (catalog, token) -> schema names
  std::function<PagedResult<std::string>(const std::string&, const std::string&)> fetch_schemas;
  // (catalog, catalog type, schema, table pattern, token) -> (table name, table type) pairs
  std::function<PagedResult<NamePair>(const std::string&, const std::string&, const std::string&, const std::string&,
                                      const std::string&)>
      fetch_tables;
};

namespace like_matcher {
// Whether `value` is an item of a comma-separated list (items trimmed of
// blanks, tabs and single quotes, compared exactly); an empty list or exactly
// "%" takes every value.
bool MatchArgumentList(const std::string& value, const std::string& list);
}  // namespace like_matcher

class TablesResultSet : public IMetadataResultSet, private CatalogWalk<NamePair> {
 public:
  TablesResultSet(TableDataProviders providers, const MetadataParameters& parameters,
                  bool use_single_catalog_and_schema, int odbc_version);

  bool Next() override;
  MetadataValue GetValue(int column) const override;
  const std::vector<ColumnDefinition>& GetColumnDefinitions() const override;

 private:
  bool AdvanceToNextTable();

  std::string current_table_;
  std::string pass_type_;
  bool started_ = false;
  bool listing_wanted_ = false;
  bool views_wanted_ = false;
  bool view_seen_ = false;
  int odbc_version_;
};
