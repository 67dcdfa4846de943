#include "metadata_fetcher/result_sets/tables_result_set.h"

#include <string_view>

#include "query/syntax/ascii_case.h"

namespace {

constexpr const char* kTable = "TABLE";
constexpr const char* kView = "VIEW";

// Every table type other than a virtual view lists as a table.
const char* ReducedTableType(const std::string& type) {
  return ombrel::query::syntax::AsciiIEquals(type, "VIRTUAL_VIEW") ? kView : kTable;
}

}  // namespace

namespace like_matcher {

bool MatchArgumentList(const std::string& value, const std::string& list) {
  if (list.empty() || list == "%") return true;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t first = item.find_first_not_of(" \t'");
    if (first == std::string_view::npos) continue;
    item = item.substr(first, item.find_last_not_of(" \t'") - first + 1);
    if (item == value) return true;
  }
  return false;
}

}  // namespace like_matcher

bool MatchCatalogName(const std::string& name, const std::string& argument, bool metadata_id) {
  if (metadata_id) return ombrel::query::syntax::AsciiIEquals(name, argument);
  return like_matcher::MatchOdbcPattern(name, argument, true);
}

TablesResultSet::TablesResultSet(TableDataProviders providers, const MetadataParameters& parameters,
                                 bool use_single_catalog_and_schema, int odbc_version)
    : CatalogWalk<NamePair>(parameters, use_single_catalog_and_schema), odbc_version_(odbc_version) {
  fetch_catalogs_ = std::move(providers.fetch_catalogs);
  fetch_schemas_ = std::move(providers.fetch_schemas);
  fetch_tables_ = std::move(providers.fetch_tables);
  views_wanted_ = like_matcher::MatchArgumentList(kView, parameters_.table_types);
  if (like_matcher::MatchArgumentList(kTable, parameters_.table_types)) {
    listing_wanted_ = true;
    pass_type_ = kTable;
  } else {
    listing_wanted_ = views_wanted_;
    pass_type_ = kView;
  }
}

const std::vector<ColumnDefinition>& TablesResultSet::GetColumnDefinitions() const {
  return TablesColumnDefinitions(odbc_version_);
}

MetadataValue TablesResultSet::GetValue(int column) const {
  switch (column) {
    case 0:
      return current_catalog_;
    case 1:
      return current_schema_;
    case 2:
      return current_table_;
    case 3:
      return pass_type_;
    default:
      return {};
  }
}

bool TablesResultSet::Next() {
  if (!listing_wanted_) return false;
  if (AdvanceToNextTable()) return true;
  if (pass_type_ == kTable && views_wanted_ && view_seen_) {
    pass_type_ = kView;
    RestartWalk();
    started_ = false;
    return AdvanceToNextTable();
  }
  return false;
}

bool TablesResultSet::AdvanceToNextTable() {
  if (!started_) {
    started_ = true;
    if (!AdvanceCatalogPage()) return false;
    catalog_index_ = -1;
  }
  for (;;) {
    for (++table_index_; table_index_ < static_cast<int>(tables_.items.size()); ++table_index_) {
      const NamePair& table = tables_.items[static_cast<std::size_t>(table_index_)];
      if (!MatchCatalogName(table.first, parameters_.table, parameters_.metadata_id)) continue;
      const char* type = ReducedTableType(table.second);
      if (pass_type_ == type) {
        current_table_ = table.first;
        return true;
      }
      if (type == kView) view_seen_ = true;
    }
    if (AdvanceTablePage()) {
      table_index_ = -1;
      continue;
    }
    if (!AdvanceToNextSchema()) return false;
  }
}
