#pragma once
// The query service's request and result records of the calls that start,
// poll and stop a query and read a work group. Each member carries whether it
// was set: a request sends only what was set, in a fixed member order (JSON
// 1.1, target header "NorvexOmbrel." + operation name); a result reads only
// what the answer holds.

#include <nvx/core/utils/json/JsonSerializer.h>

#include "client/page_text.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Nvx::Ombrel::Model {

using Nvx::Utils::Json::JsonValue;
using Nvx::Utils::Json::JsonView;

// A request: its operation name and JSON body.
class OmbrelRequest {
 public:
  virtual ~OmbrelRequest() = default;
  virtual const char* GetServiceRequestName() const = 0;
  virtual std::string SerializePayload() const = 0;
  // The value of the "X-Nvz-Target" header.
  std::string GetTarget() const { return std::string("NorvexOmbrel.") + GetServiceRequestName(); }
};

enum class EncryptionOption : std::int32_t { NOT_SET = 0, SSE_ZIB = 1, SSE_KMS = 2, CSE_KMS = 3 };
// "SSE_ZIB", "SSE_KMS", "CSE_KMS"; empty for NOT_SET.
std::string EncryptionOptionName(EncryptionOption option);
EncryptionOption EncryptionOptionFromName(const std::string& name);

enum class StatementType : std::int32_t { NOT_SET = 0, DDL = 1, DML = 2, UTILITY = 3 };
StatementType StatementTypeFromName(const std::string& name);

// A state name the service sent that is none of these keeps its text in
// QueryExecutionStatus::GetStateName.
enum class QueryExecutionState : std::int32_t {
  NOT_SET = 0,
  QUEUED = 1,
  RUNNING = 2,
  SUCCEEDED = 3,
  FAILED = 4,
  CANCELLED = 5,
  UNKNOWN = 6
};
QueryExecutionState QueryExecutionStateFromName(const std::string& name);

class QueryExecutionContext {
 public:
  QueryExecutionContext() = default;
  explicit QueryExecutionContext(JsonView json);
  const std::string& GetDatabase() const { return database_; }
  bool DatabaseHasBeenSet() const { return database_set_; }
  void SetDatabase(std::string value) { database_ = std::move(value), database_set_ = true; }
  const std::string& GetCatalog() const { return catalog_; }
  bool CatalogHasBeenSet() const { return catalog_set_; }
  void SetCatalog(std::string value) { catalog_ = std::move(value), catalog_set_ = true; }
  JsonValue Jsonize() const;

 private:
  std::string database_;
  bool database_set_ = false;
  std::string catalog_;
  bool catalog_set_ = false;
};

class EncryptionConfiguration {
 public:
  EncryptionConfiguration() = default;
  explicit EncryptionConfiguration(JsonView json);
  EncryptionOption GetEncryptionOption() const { return option_; }
  bool EncryptionOptionHasBeenSet() const { return option_set_; }
  void SetEncryptionOption(EncryptionOption value) { option_ = value, option_set_ = true; }
  const std::string& GetKmsKey() const { return kms_key_; }
  bool KmsKeyHasBeenSet() const { return kms_key_set_; }
  void SetKmsKey(std::string value) { kms_key_ = std::move(value), kms_key_set_ = true; }
  JsonValue Jsonize() const;

 private:
  EncryptionOption option_ = EncryptionOption::NOT_SET;
  bool option_set_ = false;
  std::string kms_key_;
  bool kms_key_set_ = false;
};

class ResultConfiguration {
 public:
  ResultConfiguration() = default;
  explicit ResultConfiguration(JsonView json);
  const std::string& GetOutputLocation() const { return output_location_; }
  bool OutputLocationHasBeenSet() const { return output_location_set_; }
  void SetOutputLocation(std::string value) { output_location_ = std::move(value), output_location_set_ = true; }
  const EncryptionConfiguration& GetEncryptionConfiguration() const { return encryption_; }
  bool EncryptionConfigurationHasBeenSet() const { return encryption_set_; }
  void SetEncryptionConfiguration(EncryptionConfiguration value) {
    encryption_ = std::move(value), encryption_set_ = true;
  }
  JsonValue Jsonize() const;

 private:
  std::string output_location_;
  bool output_location_set_ = false;
  EncryptionConfiguration encryption_;
  bool encryption_set_ = false;
};

class ResultReuseByAgeConfiguration {
 public:
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value, enabled_set_ = true; }
  int GetMaxAgeInMinutes() const { return max_age_; }
  bool MaxAgeInMinutesHasBeenSet() const { return max_age_set_; }
  void SetMaxAgeInMinutes(int value) { max_age_ = value, max_age_set_ = true; }
  JsonValue Jsonize() const;

 private:
  bool enabled_ = false;
  bool enabled_set_ = false;
  int max_age_ = 0;
  bool max_age_set_ = false;
};

class ResultReuseConfiguration {
 public:
  const ResultReuseByAgeConfiguration& GetResultReuseByAgeConfiguration() const { return by_age_; }
  void SetResultReuseByAgeConfiguration(ResultReuseByAgeConfiguration value) {
    by_age_ = std::move(value), by_age_set_ = true;
  }
  JsonValue Jsonize() const;

 private:
  ResultReuseByAgeConfiguration by_age_;
  bool by_age_set_ = false;
};

class StartQueryExecutionRequest : public OmbrelRequest {
 public:
  // Every request gets a fresh version-4 client request token.
  StartQueryExecutionRequest();
  const char* GetServiceRequestName() const override { return "StartQueryExecution"; }
  std::string SerializePayload() const override;

  const std::string& GetQueryString() const { return query_string_; }
  void SetQueryString(std::string value) { query_string_ = std::move(value), query_string_set_ = true; }
  const std::string& GetClientRequestToken() const { return client_request_token_; }
  void SetClientRequestToken(std::string value) {
    client_request_token_ = std::move(value), client_request_token_set_ = true;
  }
  const QueryExecutionContext& GetQueryExecutionContext() const { return context_; }
  void SetQueryExecutionContext(QueryExecutionContext value) { context_ = std::move(value), context_set_ = true; }
  const ResultConfiguration& GetResultConfiguration() const { return result_configuration_; }
  void SetResultConfiguration(ResultConfiguration value) {
    result_configuration_ = std::move(value), result_configuration_set_ = true;
  }
  const std::string& GetWorkGroup() const { return work_group_; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }
  const std::vector<std::string>& GetExecutionParameters() const { return execution_parameters_; }
  void SetExecutionParameters(std::vector<std::string> value) {
    execution_parameters_ = std::move(value), execution_parameters_set_ = true;
  }
  const ResultReuseConfiguration& GetResultReuseConfiguration() const { return reuse_; }
  void SetResultReuseConfiguration(ResultReuseConfiguration value) { reuse_ = std::move(value), reuse_set_ = true; }

 private:
  std::string query_string_;
  bool query_string_set_ = false;
  std::string client_request_token_;
  bool client_request_token_set_ = false;
  QueryExecutionContext context_;
  bool context_set_ = false;
  ResultConfiguration result_configuration_;
  bool result_configuration_set_ = false;
  std::string work_group_;
  bool work_group_set_ = false;
  std::vector<std::string> execution_parameters_;
  bool execution_parameters_set_ = false;
  ResultReuseConfiguration reuse_;
  bool reuse_set_ = false;
};

class StartQueryExecutionResult {
 public:
  StartQueryExecutionResult() = default;
  explicit StartQueryExecutionResult(JsonView json);
  const std::string& GetQueryExecutionId() const { return query_execution_id_; }
  void SetQueryExecutionId(std::string value) { query_execution_id_ = std::move(value); }

 private:
  std::string query_execution_id_;
};

// A request whose whole body is {"QueryExecutionId": id}.
class QueryExecutionIdRequest : public OmbrelRequest {
 public:
  const std::string& GetQueryExecutionId() const { return query_execution_id_; }
  void SetQueryExecutionId(std::string value) { query_execution_id_ = std::move(value), id_set_ = true; }
  std::string SerializePayload() const override;

 private:
  std::string query_execution_id_;
  bool id_set_ = false;
};

class GetQueryExecutionRequest : public QueryExecutionIdRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetQueryExecution"; }
};

class StopQueryExecutionRequest : public QueryExecutionIdRequest {
 public:
  const char* GetServiceRequestName() const override { return "StopQueryExecution"; }
};

class StopQueryExecutionResult {
 public:
  StopQueryExecutionResult() = default;
  explicit StopQueryExecutionResult(JsonView) {}
};

class OmbrelError {
 public:
  OmbrelError() = default;
  explicit OmbrelError(JsonView json);
  int GetErrorType() const { return error_type_; }
  bool ErrorTypeHasBeenSet() const { return error_type_set_; }
  void SetErrorType(int value) { error_type_ = value, error_type_set_ = true; }
  const std::string& GetErrorMessage() const { return error_message_; }
  void SetErrorMessage(std::string value) { error_message_ = std::move(value); }

 private:
  int error_type_ = 0;
  bool error_type_set_ = false;
  std::string error_message_;
};

class QueryExecutionStatus {
 public:
  QueryExecutionStatus() = default;
  explicit QueryExecutionStatus(JsonView json);
  QueryExecutionState GetState() const { return state_; }
  // The state as the service wrote it; empty when absent.
  const std::string& GetStateName() const { return state_name_; }
  void SetState(const std::string& name) { state_name_ = name, state_ = QueryExecutionStateFromName(name); }
  const std::string& GetStateChangeReason() const { return state_change_reason_; }
  void SetStateChangeReason(std::string value) { state_change_reason_ = std::move(value); }
  const OmbrelError& GetOmbrelError() const { return error_; }
  bool OmbrelErrorHasBeenSet() const { return error_set_; }
  void SetOmbrelError(OmbrelError value) { error_ = std::move(value), error_set_ = true; }

 private:
  QueryExecutionState state_ = QueryExecutionState::NOT_SET;
  std::string state_name_;
  std::string state_change_reason_;
  OmbrelError error_;
  bool error_set_ = false;
};

class EngineVersion {
 public:
  EngineVersion() = default;
  explicit EngineVersion(JsonView json);
  const std::string& GetSelectedEngineVersion() const { return selected_; }
  void SetSelectedEngineVersion(std::string value) { selected_ = std::move(value); }
  const std::string& GetEffectiveEngineVersion() const { return effective_; }
  void SetEffectiveEngineVersion(std::string value) { effective_ = std::move(value); }

 private:
  std::string selected_;
  std::string effective_;
};

class QueryExecution {
 public:
  QueryExecution() = default;
  explicit QueryExecution(JsonView json);
  const std::string& GetQueryExecutionId() const { return query_execution_id_; }
  void SetQueryExecutionId(std::string value) { query_execution_id_ = std::move(value); }
  StatementType GetStatementType() const { return statement_type_; }
  void SetStatementType(StatementType value) { statement_type_ = value; }
  const std::string& GetSubstatementType() const { return substatement_type_; }
  void SetSubstatementType(std::string value) { substatement_type_ = std::move(value); }
  const ResultConfiguration& GetResultConfiguration() const { return result_configuration_; }
  void SetResultConfiguration(ResultConfiguration value) { result_configuration_ = std::move(value); }
  const QueryExecutionStatus& GetStatus() const { return status_; }
  void SetStatus(QueryExecutionStatus value) { status_ = std::move(value); }
  // Statistics.ResultReuseInformation.ReusedPreviousResult; false when absent.
  bool GetReusedPreviousResult() const { return reused_previous_result_; }
  void SetReusedPreviousResult(bool value) { reused_previous_result_ = value; }
  const EngineVersion& GetEngineVersion() const { return engine_version_; }
  void SetEngineVersion(EngineVersion value) { engine_version_ = std::move(value); }

 private:
  std::string query_execution_id_;
  StatementType statement_type_ = StatementType::NOT_SET;
  std::string substatement_type_;
  ResultConfiguration result_configuration_;
  QueryExecutionStatus status_;
  bool reused_previous_result_ = false;
  EngineVersion engine_version_;
};

class GetQueryExecutionResult {
 public:
  GetQueryExecutionResult() = default;
  explicit GetQueryExecutionResult(JsonView json);
  const QueryExecution& GetQueryExecution() const { return query_execution_; }
  void SetQueryExecution(QueryExecution value) { query_execution_ = std::move(value); }

 private:
  QueryExecution query_execution_;
};

class GetWorkGroupRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetWorkGroup"; }
  std::string SerializePayload() const override;
  const std::string& GetWorkGroup() const { return work_group_; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }

 private:
  std::string work_group_;
  bool work_group_set_ = false;
};

class ManagedQueryResultsConfiguration {
 public:
  ManagedQueryResultsConfiguration() = default;
  explicit ManagedQueryResultsConfiguration(JsonView json);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool value) { enabled_ = value; }

 private:
  bool enabled_ = false;
};

class WorkGroupConfiguration {
 public:
  WorkGroupConfiguration() = default;
  explicit WorkGroupConfiguration(JsonView json);
  const EngineVersion& GetEngineVersion() const { return engine_version_; }
  bool EngineVersionHasBeenSet() const { return engine_version_set_; }
  void SetEngineVersion(EngineVersion value) { engine_version_ = std::move(value), engine_version_set_ = true; }
  const ManagedQueryResultsConfiguration& GetManagedQueryResultsConfiguration() const { return managed_; }
  bool ManagedQueryResultsConfigurationHasBeenSet() const { return managed_set_; }
  void SetManagedQueryResultsConfiguration(ManagedQueryResultsConfiguration value) {
    managed_ = std::move(value), managed_set_ = true;
  }

 private:
  EngineVersion engine_version_;
  bool engine_version_set_ = false;
  ManagedQueryResultsConfiguration managed_;
  bool managed_set_ = false;
};

class WorkGroup {
 public:
  WorkGroup() = default;
  explicit WorkGroup(JsonView json);
  const std::string& GetName() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  const WorkGroupConfiguration& GetConfiguration() const { return configuration_; }
  void SetConfiguration(WorkGroupConfiguration value) { configuration_ = std::move(value); }

 private:
  std::string name_;
  WorkGroupConfiguration configuration_;
};

class GetWorkGroupResult {
 public:
  GetWorkGroupResult() = default;
  explicit GetWorkGroupResult(JsonView json);
  const WorkGroup& GetWorkGroup() const { return work_group_; }
  void SetWorkGroup(WorkGroup value) { work_group_ = std::move(value); }

 private:
  WorkGroup work_group_;
};


// The tags of a query-service resource (a work group), a page at a time.
class ListTagsForResourceRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "ListTagsForResource"; }
  std::string SerializePayload() const override;
  const std::string& GetResourceURX() const { return resource_urx_; }
  void SetResourceURX(std::string value) { resource_urx_ = std::move(value), resource_urx_set_ = true; }
  const std::string& GetNextToken() const { return next_token_; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  void SetMaxResults(std::int32_t value) { max_results_ = value, max_results_set_ = true; }

 private:
  std::string resource_urx_;
  bool resource_urx_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
  std::int32_t max_results_ = 0;
  bool max_results_set_ = false;
};

struct ResourceTag {
  std::string key;
  std::string value;
};

class ListTagsForResourceResult {
 public:
  ListTagsForResourceResult() = default;
  explicit ListTagsForResourceResult(JsonView json);
  const std::vector<ResourceTag>& GetTags() const { return tags_; }
  // Empty on the last page.
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<ResourceTag> tags_;
  std::string next_token_;
};

// ---- Result pages and streamed batches ----
// The row, cell and column readers accept each key in upper or lower camel
// case, the upper one first.

struct ColumnInfo {
  std::string catalog_name;
  std::string schema_name;
  std::string table_name;
  std::string name;
  std::string label;
  std::string type;
  std::int32_t precision = 0;
  std::int32_t scale = 0;
  std::string nullable;  // "NOT_NULL", "NULLABLE", "UNKNOWN" or empty
  bool case_sensitive = false;

  ColumnInfo() = default;
  explicit ColumnInfo(JsonView json);
};

// "ColumnInfo" (or "columnInfo") of a page's or a batch's metadata.
std::vector<ColumnInfo> ReadResultSetMetadata(JsonView json);

// A cell: absent text is SQL NULL.
using Datum = std::optional<std::string>;
// A row's cells from "Data" (or "data"); a cell's text from a string
// "VarCharValue" (or "varCharValue"), anything else is NULL. A cell that is
// not an object at all is no cell of a result: `malformed`, when given, gets
// the index of the first such one.
std::vector<Datum> ReadRow(JsonView json, std::optional<std::size_t>* malformed = nullptr);

// What a request for the next page or batch of a result carries.
class ResultBlockFields {
 public:
  const std::string& GetQueryExecutionId() const { return query_execution_id_; }
  void SetQueryExecutionId(std::string value) { query_execution_id_ = std::move(value); }
  const std::string& GetNextToken() const { return next_token_; }
  bool NextTokenHasBeenSet() const { return next_token_set_; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  std::int64_t GetMaxResults() const { return max_results_; }
  void SetMaxResults(std::int64_t value) { max_results_ = value; }

 protected:
  std::string query_execution_id_;
  std::string next_token_;
  bool next_token_set_ = false;
  std::int64_t max_results_ = 0;
};

class GetQueryResultsRequest : public OmbrelRequest, public ResultBlockFields {
 public:
  const char* GetServiceRequestName() const override { return "GetQueryResults"; }
  std::string SerializePayload() const override;
};

// The catalog listings. A column of a table: its name and type text; comments
// and other attributes are not read.
struct CatalogColumn {
  CatalogColumn() = default;
  explicit CatalogColumn(JsonView json);
  std::string name;
  std::string type;
};

struct TableMetadata {
  TableMetadata() = default;
  explicit TableMetadata(JsonView json);
  std::string name;
  std::string table_type;
  std::vector<CatalogColumn> columns;
  std::vector<CatalogColumn> partition_keys;
};

struct DataCatalogSummary {
  std::string catalog_name;
  std::string type;  // as the service sent it; empty when absent
};

class ListDataCatalogsRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "ListDataCatalogs"; }
  std::string SerializePayload() const override;
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }

 private:
  std::string next_token_;
  bool next_token_set_ = false;
  std::string work_group_;
  bool work_group_set_ = false;
};

class ListDataCatalogsResult {
 public:
  ListDataCatalogsResult() = default;
  explicit ListDataCatalogsResult(JsonView json);
  const std::vector<DataCatalogSummary>& GetDataCatalogsSummary() const { return catalogs_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<DataCatalogSummary> catalogs_;
  std::string next_token_;
};

class ListDatabasesRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "ListDatabases"; }
  std::string SerializePayload() const override;
  void SetCatalogName(std::string value) { catalog_ = std::move(value), catalog_set_ = true; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }
  void SetAttributesToGet(std::vector<std::string> value) { attributes_ = std::move(value), attributes_set_ = true; }

 private:
  std::string catalog_;
  bool catalog_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
  std::string work_group_;
  bool work_group_set_ = false;
  std::vector<std::string> attributes_;
  bool attributes_set_ = false;
};

class ListDatabasesResult {
 public:
  ListDatabasesResult() = default;
  explicit ListDatabasesResult(JsonView json);
  // The "Name" of each entry of "DatabaseList", in order.
  const std::vector<std::string>& GetDatabaseNames() const { return names_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<std::string> names_;
  std::string next_token_;
};

class ListTableMetadataRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "ListTableMetadata"; }
  std::string SerializePayload() const override;
  void SetCatalogName(std::string value) { catalog_ = std::move(value), catalog_set_ = true; }
  void SetDatabaseName(std::string value) { database_ = std::move(value), database_set_ = true; }
  void SetExpression(std::string value) { expression_ = std::move(value), expression_set_ = true; }
  void SetNextToken(std::string value) { next_token_ = std::move(value), next_token_set_ = true; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }

 private:
  std::string catalog_;
  bool catalog_set_ = false;
  std::string database_;
  bool database_set_ = false;
  std::string expression_;
  bool expression_set_ = false;
  std::string next_token_;
  bool next_token_set_ = false;
  std::string work_group_;
  bool work_group_set_ = false;
};

class ListTableMetadataResult {
 public:
  ListTableMetadataResult() = default;
  explicit ListTableMetadataResult(JsonView json);
  const std::vector<TableMetadata>& GetTableMetadataList() const { return tables_; }
  const std::string& GetNextToken() const { return next_token_; }

 private:
  std::vector<TableMetadata> tables_;
  std::string next_token_;
};

class GetTableMetadataRequest : public OmbrelRequest {
 public:
  const char* GetServiceRequestName() const override { return "GetTableMetadata"; }
  std::string SerializePayload() const override;
  void SetCatalogName(std::string value) { catalog_ = std::move(value), catalog_set_ = true; }
  void SetDatabaseName(std::string value) { database_ = std::move(value), database_set_ = true; }
  void SetTableName(std::string value) { table_ = std::move(value), table_set_ = true; }
  void SetWorkGroup(std::string value) { work_group_ = std::move(value), work_group_set_ = true; }

 private:
  std::string catalog_;
  bool catalog_set_ = false;
  std::string database_;
  bool database_set_ = false;
  std::string table_;
  bool table_set_ = false;
  std::string work_group_;
  bool work_group_set_ = false;
};

class GetTableMetadataResult {
 public:
  GetTableMetadataResult() = default;
  explicit GetTableMetadataResult(JsonView json);
  const TableMetadata& GetTableMetadata() const { return table_; }

 private:
  TableMetadata table_;
};

// One page of GetQueryResults. Its cells are held flat: every text in one
// buffer (the page's JSON body itself when the page was read in place) and one
// span per cell, so a page costs a few allocations however many cells it has,
// and none at all when the same object reads the next page.
class GetQueryResultsResult {
 public:
  GetQueryResultsResult() = default;
  explicit GetQueryResultsResult(JsonView json);
  std::int64_t GetUpdateCount() const { return update_count_; }
  const std::vector<ColumnInfo>& GetColumnInfo() const { return columns_; }
  const std::string& GetNextToken() const { return next_token_; }
  // Whether the page carried its "ResultSet" object with a "Rows" list: a page
  // without them holds no part of a result, not even an empty one.
  bool HasResultSet() const { return has_result_set_; }
  // The first cell of the page that is not an object: (row, cell), from 0.
  const std::optional<std::pair<std::size_t, std::size_t>>& MalformedCell() const { return malformed_cell_; }

  std::size_t RowCount() const { return row_ends_.size(); }
  std::size_t CellCount(std::size_t row) const { return row_ends_[row] - RowStart(row); }
  bool IsNull(std::size_t row, std::size_t cell) const { return cells_[RowStart(row) + cell].null; }
  // The text of a cell that is not NULL; valid while the page is unchanged.
  std::string_view Text(std::size_t row, std::size_t cell) const {
    const CellSpan& span = cells_[RowStart(row) + cell];
    return std::string_view(text_.data() + span.offset, span.length);
  }
  // A row's cells as separate values, for callers that keep them.
  std::vector<Datum> Row(std::size_t row) const;

  // Empties the page, keeping its storage.
  void Clear();
  // The buffer a reader fills with a page's JSON body before ReadBody (the
  // service client receives the body straight into it).
  PageText& Body() { return text_; }
  // Reads the page from the JSON body in Body(). A body of the plain page form
  // is read in place; any other is read as a document, with the same outcome.
  // False when the body is not JSON.
  bool ReadBody();

 private:
  struct CellSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool null = true;
    bool escaped = false;  // read in place, its escapes not yet resolved
  };
  std::size_t RowStart(std::size_t row) const { return row == 0 ? 0 : row_ends_[row - 1]; }
  void Fill(JsonView json);
  bool ScanInPlace();

  std::int64_t update_count_ = 0;
  std::vector<ColumnInfo> columns_;
  PageText text_;
  std::vector<CellSpan> cells_;
  std::vector<std::size_t> row_ends_;  // one past each row's last cell
  std::string next_token_;
  bool has_result_set_ = false;
  std::optional<std::pair<std::size_t, std::size_t>> malformed_cell_;
};

class GetQueryResultsStreamRequest : public ResultBlockFields {
 public:
  // The request's query parameters in their order.
  std::vector<std::pair<std::string, std::string>> QueryParameters() const;
};

// The batch body, read by the caller as it goes, and the update count of the
// "x-nvzn-ombrel-update-count" header.
class GetQueryResultsStreamResult {
 public:
  std::istream* GetBody() const { return body_.get(); }
  void SetBody(std::shared_ptr<std::istream> body) { body_ = std::move(body); }
  std::int64_t GetUpdateCount() const { return update_count_; }
  void SetUpdateCount(std::int64_t value) { update_count_ = value; }

 private:
  std::shared_ptr<std::istream> body_;
  std::int64_t update_count_ = 0;
};

}  // namespace Nvx::Ombrel::Model
