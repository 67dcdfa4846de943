#pragma once
// The two enumeration forms of SQLTables: the catalogs (TABLE_CAT filled) and
// the schemas of the configured catalog (TABLE_SCHEM filled), each over a
// paged listing of names or over a fixed list.

#include <functional>
#include <string>
#include <vector>

#include "metadata_fetcher/result_sets/metadata_result_set.h"
#include "metadata_fetcher/result_sets/paged_fetch.h"

using NamePageSource = std::function<PagedResult<std::string>(const std::string& token)>;

// One name per row in column `filled_column`; the other four columns NULL.
class NameListResultSet : public IMetadataResultSet {
 public:
  NameListResultSet(int filled_column, NamePageSource fetch_page, int odbc_version);
  NameListResultSet(int filled_column, std::vector<std::string> names, int odbc_version);

  bool Next() override;
  MetadataValue GetValue(int column) const override;
  const std::vector<ColumnDefinition>& GetColumnDefinitions() const override;

 private:
  bool LoadNextPage();

  int filled_column_;
  NamePageSource fetch_page_;
  paged_fetch::PagedState<std::string> state_;
  int index_ = -1;
  bool paged_;
  int odbc_version_;
};

class CatalogResultSet : public NameListResultSet {
 public:
  CatalogResultSet(NamePageSource fetch_page, int odbc_version)
      : NameListResultSet(0, std::move(fetch_page), odbc_version) {}
  CatalogResultSet(std::vector<std::string> names, int odbc_version)
      : NameListResultSet(0, std::move(names), odbc_version) {}
};
