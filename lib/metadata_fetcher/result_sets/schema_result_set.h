#pragma once
// The schema enumeration of SQLTables: one schema name per row in TABLE_SCHEM.

#include "metadata_fetcher/result_sets/catalog_result_set.h"

class SchemaResultSet : public NameListResultSet {
 public:
  SchemaResultSet(NamePageSource fetch_page, int odbc_version)
      : NameListResultSet(1, std::move(fetch_page), odbc_version) {}
  SchemaResultSet(std::vector<std::string> names, int odbc_version)
      : NameListResultSet(1, std::move(names), odbc_version) {}
};
