/*
 * Serves the catalog and schema enumerations of SQLTables from one buffered page of names in
 * state_. Next moves index_ over that page and, for a paged listing, asks for another page when
 * the index runs off the end. GetValue reads the name under the index, so it gives NULL until Next
 * has returned true. A fixed list uses the same buffer, filled once by its constructor.
 */
#include "metadata_fetcher/result_sets/catalog_result_set.h"

#include <utility>

const std::vector<ColumnDefinition>& TablesColumnDefinitions(int odbc_version) {
  static const std::vector<ColumnDefinition> kV3{{"TABLE_CAT", MetadataColumnType::Varchar, true, 1024},
                                                 {"TABLE_SCHEM", MetadataColumnType::Varchar, true, 256},
                                                 {"TABLE_NAME", MetadataColumnType::Varchar, false, 1024},
                                                 {"TABLE_TYPE", MetadataColumnType::Varchar, true, 32},
                                                 {"REMARKS", MetadataColumnType::Varchar, true, 254}};
  static const std::vector<ColumnDefinition> kV2{{"TABLE_QUALIFIER", MetadataColumnType::Varchar, true, 1024},
                                                 {"TABLE_OWNER", MetadataColumnType::Varchar, true, 256},
                                                 {"TABLE_NAME", MetadataColumnType::Varchar, false, 1024},
                                                 {"TABLE_TYPE", MetadataColumnType::Varchar, true, 32},
                                                 {"REMARKS", MetadataColumnType::Varchar, true, 254}};
  return odbc_version == 2 ? kV2 : kV3;
}

NameListResultSet::NameListResultSet(int filled_column, NamePageSource fetch_page, int odbc_version)
    : filled_column_(filled_column), fetch_page_(std::move(fetch_page)), paged_(true), odbc_version_(odbc_version) {}

NameListResultSet::NameListResultSet(int filled_column, std::vector<std::string> names, int odbc_version)
    : filled_column_(filled_column), paged_(false), odbc_version_(odbc_version) {
  // The fixed list becomes the only page. fetch_page_ stays empty in this form, so paged_ must be
  // false to keep Next from calling it.
  state_.items = std::move(names);
  state_.exhausted = true;
}

bool NameListResultSet::Next() {
  // The index starts at -1 over an empty page, so the first call of a paged listing goes straight
  // to loading. With a page of two names the calls give index 0, then 1, then 2, which triggers
  // the next load.
  ++index_;
  if (index_ < static_cast<int>(state_.items.size())) return true;
  if (!paged_) return false;
  // Stays past the end when the listing is over, so later calls answer false too.
  index_ = static_cast<int>(state_.items.size());
  if (!LoadNextPage()) return false;
  // Row 0 is reported without another size check, so this relies on LoadNextPage returning true
  // only when the page holds at least one name.
  index_ = 0;
  return true;
}

bool NameListResultSet::LoadNextPage() { return paged_fetch::FetchPagesUntilNonEmpty(state_, fetch_page_); }

MetadataValue NameListResultSet::GetValue(int column) const {
  // The range check covers reads before the first row and after the last one.
  if (column != filled_column_ || index_ < 0 || index_ >= static_cast<int>(state_.items.size())) return {};
  return state_.items[static_cast<std::size_t>(index_)];
}

const std::vector<ColumnDefinition>& NameListResultSet::GetColumnDefinitions() const {
  return TablesColumnDefinitions(odbc_version_);
}
