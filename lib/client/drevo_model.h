#pragma once
// The data-catalog service's request and result records of the four catalog
// calls the driver makes. A request sends only the members that were set, in
// a fixed member order (JSON 1.1, target header "NVXDrevo." + operation name);
// a result reads only what the answer holds.

#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Nvx::Drevo {

// The core kinds shared by every service, then the data-catalog service's own.
enum class DrevoErrors : int {
  THROTTLING = 13,
  ACCESS_DENIED = 15,
  RESOURCE_NOT_FOUND = 16,
  NETWORK_CONNECTION = 99,
  UNKNOWN = 100,
  ENTITY_NOT_FOUND = 140,
};

using DrevoError = Nvx::Client::NVXError<DrevoErrors>;

}  // namespace Nvx::Drevo

namespace Nvx::Drevo::Model {

using Nvx::Utils::Json::JsonValue;
using Nvx::Utils::Json::JsonView;

class DrevoRequest {
 public:
  virtual ~DrevoRequest() = default;
  virtual const char* GetServiceRequestName() const = 0;
  virtual std::string SerializePayload() const = 0;
  // The value of the "X-Nvz-Target" header.
  std::string GetTarget() const { return std::string("NVXDrevo.") + GetServiceRequestName(); }
};

// A column of a table: its name and type text; other attributes are not read.
struct Column {
  Column() = default;
  explicit Column(JsonView json);
  std::string name;
  std::string type;
};

struct Table {
  Table() = default;
  explicit Table(JsonView json);
  std::string name;
  std::string table_type;
  std::vector<Column> columns;         // "StorageDescriptor" "Columns"
  std::vector<Column> partition_keys;  // "PartitionKeys"
};

class GetCatalogsRequest : public DrevoRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetCatalogs"; }
  std::string SerializePayload() const override;
  void SetParentCatalogId(std::string value) { parent_ = std::move(value), parent_set_ = true; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  void SetMaxResults(std::int32_t value) { max_results_ = value, max_results_set_ = true; }
  void SetRecursive(bool value) { recursive_ = value, recursive_set_ = true; }
  void SetIncludeRoot(bool value) { include_root_ = value, include_root_set_ = true; }
  void SetHasDatabases(bool value) { has_databases_ = value, has_databases_set_ = true; }

 private:
  std::string parent_;
  bool parent_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
  std::int32_t max_results_ = 0;
  bool max_results_set_ = false;
  bool recursive_ = false;
  bool recursive_set_ = false;
  bool include_root_ = false;
  bool include_root_set_ = false;
  bool has_databases_ = false;
  bool has_databases_set_ = false;
};

class GetCatalogsResult {
 public:
  GetCatalogsResult() = default;
  explicit GetCatalogsResult(JsonView json);
  // The "CatalogId" of each entry of "CatalogList", in order.
  const std::vector<std::string>& GetCatalogIds() const { return catalog_ids_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<std::string> catalog_ids_;
  std::string next_token_;
};

class GetDatabasesRequest : public DrevoRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetDatabases"; }
  std::string SerializePayload() const override;
  void SetCatalogId(std::string value) { catalog_id_ = std::move(value), catalog_id_set_ = true; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }

 private:
  std::string catalog_id_;
  bool catalog_id_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
};

class GetDatabasesResult {
 public:
  GetDatabasesResult() = default;
  explicit GetDatabasesResult(JsonView json);
  // The "Name" of each entry of "DatabaseList", in order.
  const std::vector<std::string>& GetDatabaseNames() const { return names_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<std::string> names_;
  std::string next_token_;
};

class GetTablesRequest : public DrevoRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetTables"; }
  std::string SerializePayload() const override;
  void SetCatalogId(std::string value) { catalog_id_ = std::move(value), catalog_id_set_ = true; }
  void SetDatabaseName(std::string value) { database_ = std::move(value), database_set_ = true; }
  void SetExpression(std::string value) { expression_ = std::move(value), expression_set_ = true; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }

 private:
  std::string catalog_id_;
  bool catalog_id_set_ = false;
  std::string database_;
  bool database_set_ = false;
  std::string expression_;
  bool expression_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
};

class GetTablesResult {
 public:
  GetTablesResult() = default;
  explicit GetTablesResult(JsonView json);
  const std::vector<Table>& GetTableList() const { return tables_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<Table> tables_;
  std::string next_token_;
};

class GetTableRequest : public DrevoRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetTable"; }
  std::string SerializePayload() const override;
  void SetCatalogId(std::string value) { catalog_id_ = std::move(value), catalog_id_set_ = true; }
  void SetDatabaseName(std::string value) { database_ = std::move(value), database_set_ = true; }
  void SetName(std::string value) { name_ = std::move(value), name_set_ = true; }

 private:
  std::string catalog_id_;
  bool catalog_id_set_ = false;
  std::string database_;
  bool database_set_ = false;
  std::string name_;
  bool name_set_ = false;
};

class GetTableResult {
 public:
  GetTableResult() = default;
  explicit GetTableResult(JsonView json);
  const Table& GetTable() const { return table_; }

 private:
  Table table_;
};

}  // namespace Nvx::Drevo::Model
