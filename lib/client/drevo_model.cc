#include "client/drevo_model.h"

namespace Nvx::Drevo::Model {

namespace {

std::string StringOr(JsonView json, const char* key) {
  return json.ValueExists(key) ? json.GetString(key) : std::string();
}

std::vector<Column> ColumnsOf(JsonView json, const char* key) {
  std::vector<Column> out;
  if (!json.ValueExists(key)) return out;
  const auto items = json.GetArray(key);
  out.reserve(items.GetLength());
  for (std::size_t i = 0; i < items.GetLength(); ++i) out.emplace_back(items[i]);
  return out;
}

}  // namespace

Column::Column(JsonView json) : name(StringOr(json, "Name")), type(StringOr(json, "Type")) {}

Table::Table(JsonView json)
    : name(StringOr(json, "Name")),
      table_type(StringOr(json, "TableType")),
      partition_keys(ColumnsOf(json, "PartitionKeys")) {
  if (json.ValueExists("StorageDescriptor")) columns = ColumnsOf(json.GetObject("StorageDescriptor"), "Columns");
}

std::string GetCatalogsRequest::SerializePayload() const {
  JsonValue out;
  if (parent_set_) out.WithString("ParentCatalogId", parent_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  if (max_results_set_) out.WithInteger("MaxResults", max_results_);
  if (recursive_set_) out.WithBool("Recursive", recursive_);
  if (include_root_set_) out.WithBool("IncludeRoot", include_root_);
  if (has_databases_set_) out.WithBool("HasDatabases", has_databases_);
  return out.View().WriteCompact();
}

GetCatalogsResult::GetCatalogsResult(JsonView json) : next_token_(StringOr(json, "NextToken")) {
  if (!json.ValueExists("CatalogList")) return;
  const auto items = json.GetArray("CatalogList");
  for (std::size_t i = 0; i < items.GetLength(); ++i) catalog_ids_.push_back(StringOr(items[i], "CatalogId"));
}

std::string GetDatabasesRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_id_set_) out.WithString("CatalogId", catalog_id_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  return out.View().WriteCompact();
}

GetDatabasesResult::GetDatabasesResult(JsonView json) : next_token_(StringOr(json, "NextToken")) {
  if (!json.ValueExists("DatabaseList")) return;
  const auto items = json.GetArray("DatabaseList");
  for (std::size_t i = 0; i < items.GetLength(); ++i) names_.push_back(StringOr(items[i], "Name"));
}

std::string GetTablesRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_id_set_) out.WithString("CatalogId", catalog_id_);
  if (database_set_) out.WithString("DatabaseName", database_);
  if (expression_set_) out.WithString("Expression", expression_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  return out.View().WriteCompact();
}

GetTablesResult::GetTablesResult(JsonView json) : next_token_(StringOr(json, "NextToken")) {
  if (!json.ValueExists("TableList")) return;
  const auto items = json.GetArray("TableList");
  for (std::size_t i = 0; i < items.GetLength(); ++i) tables_.emplace_back(items[i]);
}

std::string GetTableRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_id_set_) out.WithString("CatalogId", catalog_id_);
  if (database_set_) out.WithString("DatabaseName", database_);
  if (name_set_) out.WithString("Name", name_);
  return out.View().WriteCompact();
}

GetTableResult::GetTableResult(JsonView json) {
  if (json.ValueExists("Table")) table_ = Table(json.GetObject("Table"));
}

}  // namespace Nvx::Drevo::Model
