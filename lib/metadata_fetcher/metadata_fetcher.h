#pragma once
// A row source over rows held in memory: the code that builds the rows fills
// them and calls SetRows; the cursor then visits them once, front to back,
// moving each row's cells into the current row.

#include <vector>

#include "conversion/column.h"
#include "result_set_fetcher/result_set_fetcher_base.h"

class MetadataFetcher : public ResultSetFetcherBase {
 public:
  using Row = std::vector<ColumnW>;

  using ResultSetFetcherBase::ResultSetFetcherBase;

  // Makes `rows` the result, the cursor before its first row.
  void SetRows(std::vector<Row> rows);

 protected:
  bool MoveToNextLine() override;
  void ProccessCurrentLine() override;

 private:
  std::vector<Row> rows_;
  std::vector<Row>::iterator position_ = rows_.end();
  bool moved_ = false;
};
