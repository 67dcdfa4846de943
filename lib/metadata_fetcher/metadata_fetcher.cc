#include "metadata_fetcher/metadata_fetcher.h"

#include <utility>

void MetadataFetcher::SetRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  position_ = rows_.begin();
  moved_ = false;
}

bool MetadataFetcher::MoveToNextLine() {
  // The first call stays on the first row.
  if (moved_ && position_ != rows_.end()) ++position_;
  moved_ = true;
  return position_ != rows_.end();
}

void MetadataFetcher::ProccessCurrentLine() {
  current_row_ = std::move(*position_);
  position_->clear();
}
