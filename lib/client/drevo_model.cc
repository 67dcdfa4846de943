#include "client/drevo_model.h"

#include "client/json_fields.h"

namespace Nvx::Drevo::Model {

using ombrel::client::FieldOfEach;
using ombrel::client::ObjectsOf;
using ombrel::client::StringOr;

Column::Column(JsonView json) : name(StringOr(json, "Name")), type(StringOr(json, "Type")) {}

Table::Table(JsonView json)
    : name(StringOr(json, "Name")),
      table_type(StringOr(json, "TableType")),
      partition_keys(ObjectsOf<Column>(json, "PartitionKeys")) {
  if (json.ValueExists("StorageDescriptor")) columns = ObjectsOf<Column>(json.GetObject("StorageDescriptor"), "Columns");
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

GetCatalogsResult::GetCatalogsResult(JsonView json)
    : catalog_ids_(FieldOfEach(json, "CatalogList", "CatalogId")), next_token_(StringOr(json, "NextToken")) {}

std::string GetDatabasesRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_id_set_) out.WithString("CatalogId", catalog_id_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  return out.View().WriteCompact();
}

GetDatabasesResult::GetDatabasesResult(JsonView json)
    : names_(FieldOfEach(json, "DatabaseList", "Name")), next_token_(StringOr(json, "NextToken")) {}

std::string GetTablesRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_id_set_) out.WithString("CatalogId", catalog_id_);
  if (database_set_) out.WithString("DatabaseName", database_);
  if (expression_set_) out.WithString("Expression", expression_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  return out.View().WriteCompact();
}

GetTablesResult::GetTablesResult(JsonView json)
    : tables_(ObjectsOf<Table>(json, "TableList")), next_token_(StringOr(json, "NextToken")) {}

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
