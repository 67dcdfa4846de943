#pragma once
// Makes a catalog result set the statement's row source: describes its
// layout in the IRD when created and copies each row's values into the
// fetcher's cells, from which SQLFetch, SQLGetData and bound columns convert.

#include <sql.h>

#include <memory>

#include "metadata_fetcher/result_sets/metadata_result_set.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

class MetadataResultSetAdapter : public ResultSetFetcherBase {
 public:
  // Writes the statement's IRD; on failure the result set is destroyed and
  // the exception passes on.
  MetadataResultSetAdapter(std::unique_ptr<IMetadataResultSet> result_set, QueryContext& context,
                           Statement& statement);

  static SQLSMALLINT ToSqlType(MetadataColumnType type, bool wide);
  // Stores `value` into the cell's current alternative; NULL only clears the
  // not-null flag.
  static void AssignValue(ColumnW& cell, const MetadataValue& value);

 protected:
  bool MoveToNextLine() override;
  void ProccessCurrentLine() override;

 private:
  void InitializeFromColumnDefinitions();

  std::unique_ptr<IMetadataResultSet> result_set_;
};
