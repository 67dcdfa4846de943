/*
 * Converts the query service's records to and from JSON. Request records write their members into
 * a compact body through SerializePayload, mostly guarded by the flag each setter raises, and
 * nested records add themselves through Jsonize. Result records run the other way: a constructor
 * takes the view of an answer and hands each nested object to the constructor of the record it
 * describes, so one call at the top fills the whole tree. Query result pages have their own path:
 * ReadBody tries ScanInPlace on the page's buffer first and falls back to a parsed document and
 * Fill, both leaving cells as spans over one shared text.
 */
#include "client/ombrel_model.h"

#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/UUID.h>

#include "client/json_fields.h"

namespace Nvx::Ombrel::Model {

using ombrel::client::FieldOfEach;
using ombrel::client::ObjectsOf;
using ombrel::client::StringOr;

// NOT_SET and any value outside the enumeration fall to the default branch and give an empty
// string.
std::string EncryptionOptionName(EncryptionOption option) {
  switch (option) {
    case EncryptionOption::SSE_ZIB:
      return "SSE_ZIB";
    case EncryptionOption::SSE_KMS:
      return "SSE_KMS";
    case EncryptionOption::CSE_KMS:
      return "CSE_KMS";
    default:
      return std::string();
  }
}

// Matching is exact and case-sensitive. An unrecognised name becomes NOT_SET and its text is not
// kept, unlike a query state, whose text stays in QueryExecutionStatus.
EncryptionOption EncryptionOptionFromName(const std::string& name) {
  if (name == "SSE_ZIB") return EncryptionOption::SSE_ZIB;
  if (name == "SSE_KMS") return EncryptionOption::SSE_KMS;
  if (name == "CSE_KMS") return EncryptionOption::CSE_KMS;
  return EncryptionOption::NOT_SET;
}

StatementType StatementTypeFromName(const std::string& name) {
  if (name == "DDL") return StatementType::DDL;
  if (name == "DML") return StatementType::DML;
  if (name == "UTILITY") return StatementType::UTILITY;
  return StatementType::NOT_SET;
}

// An empty name and an unfamiliar one are told apart: "" gives NOT_SET, meaning no state was sent,
// while a name such as "PAUSED" gives UNKNOWN.
QueryExecutionState QueryExecutionStateFromName(const std::string& name) {
  if (name.empty()) return QueryExecutionState::NOT_SET;
  if (name == "QUEUED") return QueryExecutionState::QUEUED;
  if (name == "RUNNING") return QueryExecutionState::RUNNING;
  if (name == "SUCCEEDED") return QueryExecutionState::SUCCEEDED;
  if (name == "FAILED") return QueryExecutionState::FAILED;
  if (name == "CANCELLED") return QueryExecutionState::CANCELLED;
  return QueryExecutionState::UNKNOWN;
}

// Goes through the setters rather than assigning the fields, because they also raise the flags
// Jsonize checks. A context read from an answer therefore writes back just the members it was read
// with.
QueryExecutionContext::QueryExecutionContext(JsonView json) {
  if (json.ValueExists("Database")) SetDatabase(json.GetString("Database"));
  if (json.ValueExists("Catalog")) SetCatalog(json.GetString("Catalog"));
}

JsonValue QueryExecutionContext::Jsonize() const {
  JsonValue out;
  if (database_set_) out.WithString("Database", database_);
  if (catalog_set_) out.WithString("Catalog", catalog_);
  return out;
}

EncryptionConfiguration::EncryptionConfiguration(JsonView json) {
  if (json.ValueExists("EncryptionOption"))
    SetEncryptionOption(EncryptionOptionFromName(json.GetString("EncryptionOption")));
  if (json.ValueExists("KmsKey")) SetKmsKey(json.GetString("KmsKey"));
}

JsonValue EncryptionConfiguration::Jsonize() const {
  JsonValue out;
  if (option_set_) out.WithString("EncryptionOption", EncryptionOptionName(option_));
  if (kms_key_set_) out.WithString("KmsKey", kms_key_);
  return out;
}

ResultConfiguration::ResultConfiguration(JsonView json) {
  if (json.ValueExists("OutputLocation")) SetOutputLocation(json.GetString("OutputLocation"));
  if (json.ValueExists("EncryptionConfiguration")) {
    // The setter marks the nested record as set even when the object held neither of its members,
    // so presence of the object and presence of its members are tracked separately.
    SetEncryptionConfiguration(EncryptionConfiguration(json.GetObject("EncryptionConfiguration")));
  }
}

JsonValue ResultConfiguration::Jsonize() const {
  JsonValue out;
  if (output_location_set_) out.WithString("OutputLocation", output_location_);
  if (encryption_set_) out.WithObject("EncryptionConfiguration", encryption_.Jsonize());
  return out;
}

JsonValue ResultReuseByAgeConfiguration::Jsonize() const {
  JsonValue out;
  // The flag decides, not the value: SetEnabled(false) sends an explicit false, while an untouched
  // record sends no Enabled member at all.
  if (enabled_set_) out.WithBool("Enabled", enabled_);
  if (max_age_set_) out.WithInteger("MaxAgeInMinutes", max_age_);
  return out;
}

JsonValue ResultReuseConfiguration::Jsonize() const {
  JsonValue out;
  if (by_age_set_) out.WithObject("ResultReuseByAgeConfiguration", by_age_.Jsonize());
  return out;
}

StartQueryExecutionRequest::StartQueryExecutionRequest() {
  // Using the setter raises the flag too, so SerializePayload sends the generated token without
  // any action by the caller. The token is fixed per object: serializing the same request again
  // repeats it, and a later SetClientRequestToken replaces it.
  SetClientRequestToken(Nvx::Utils::UUID::RandomUUID().ToString());
}

std::string StartQueryExecutionRequest::SerializePayload() const {
  JsonValue out;
  if (query_string_set_) out.WithString("QueryString", query_string_);
  if (client_request_token_set_) out.WithString("ClientRequestToken", client_request_token_);
  if (context_set_) out.WithObject("QueryExecutionContext", context_.Jsonize());
  if (result_configuration_set_) out.WithObject("ResultConfiguration", result_configuration_.Jsonize());
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  // Also true for a vector that was set but is empty, in which case an ExecutionParameters array
  // of size zero is added. Parameters keep the caller's order, since each is copied to the same
  // index.
  if (execution_parameters_set_) {
    Nvx::Utils::Array<std::string> parameters(execution_parameters_.size());
    for (std::size_t i = 0; i < execution_parameters_.size(); ++i) parameters[i] = execution_parameters_[i];
    out.WithArray("ExecutionParameters", parameters);
  }
  if (reuse_set_) out.WithObject("ResultReuseConfiguration", reuse_.Jsonize());
  return out.View().WriteCompact();
}

StartQueryExecutionResult::StartQueryExecutionResult(JsonView json)
    : query_execution_id_(StringOr(json, "QueryExecutionId")) {}

std::string QueryExecutionIdRequest::SerializePayload() const {
  JsonValue out;
  if (id_set_) out.WithString("QueryExecutionId", query_execution_id_);
  return out.View().WriteCompact();
}

// Model::OmbrelError, the failure described inside a query's status; within this namespace it
// hides the alias of the same name in Nvx::Ombrel, which stands for a failed service call. The
// type goes through its setter so that a sent 0 differs from an absent type.
OmbrelError::OmbrelError(JsonView json) {
  if (json.ValueExists("ErrorType")) SetErrorType(json.GetInteger("ErrorType"));
  error_message_ = StringOr(json, "ErrorMessage");
}

QueryExecutionStatus::QueryExecutionStatus(JsonView json) {
  // Called whether or not "State" is there, so that the name and the enumeration value change
  // together. A state "PAUSED" leaves UNKNOWN with "PAUSED" in GetStateName.
  SetState(StringOr(json, "State"));
  state_change_reason_ = StringOr(json, "StateChangeReason");
  if (json.ValueExists("OmbrelError")) SetOmbrelError(OmbrelError(json.GetObject("OmbrelError")));
}

EngineVersion::EngineVersion(JsonView json)
    : selected_(StringOr(json, "SelectedEngineVersion")), effective_(StringOr(json, "EffectiveEngineVersion")) {}

QueryExecution::QueryExecution(JsonView json)
    : query_execution_id_(StringOr(json, "QueryExecutionId")),
      statement_type_(StatementTypeFromName(StringOr(json, "StatementType"))),
      substatement_type_(StringOr(json, "SubstatementType")) {
  if (json.ValueExists("ResultConfiguration"))
    result_configuration_ = ResultConfiguration(json.GetObject("ResultConfiguration"));
  if (json.ValueExists("Status")) status_ = QueryExecutionStatus(json.GetObject("Status"));
  // The reuse flag sits two objects down. If either level or the flag itself is missing,
  // reused_previous_result_ keeps its default of false.
  if (json.ValueExists("Statistics")) {
    const JsonView statistics = json.GetObject("Statistics");
    if (statistics.ValueExists("ResultReuseInformation")) {
      const JsonView reuse = statistics.GetObject("ResultReuseInformation");
      reused_previous_result_ = reuse.ValueExists("ReusedPreviousResult") && reuse.GetBool("ReusedPreviousResult");
    }
  }
  if (json.ValueExists("EngineVersion")) engine_version_ = EngineVersion(json.GetObject("EngineVersion"));
}

// There is no flag for a missing "QueryExecution": the caller then sees a default record with an
// empty id and a state of NOT_SET.
GetQueryExecutionResult::GetQueryExecutionResult(JsonView json) {
  if (json.ValueExists("QueryExecution")) query_execution_ = QueryExecution(json.GetObject("QueryExecution"));
}

std::string GetWorkGroupRequest::SerializePayload() const {
  JsonValue out;
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  return out.View().WriteCompact();
}

// The existence test comes first and short-circuits, so GetBool runs only on a member that is
// there; an absent one counts as disabled.
ManagedQueryResultsConfiguration::ManagedQueryResultsConfiguration(JsonView json)
    : enabled_(json.ValueExists("Enabled") && json.GetBool("Enabled")) {}

// Both members go through setters, which lets a caller distinguish a work group that sent no
// engine version from one that sent an empty record.
WorkGroupConfiguration::WorkGroupConfiguration(JsonView json) {
  if (json.ValueExists("EngineVersion")) SetEngineVersion(EngineVersion(json.GetObject("EngineVersion")));
  if (json.ValueExists("ManagedQueryResultsConfiguration")) {
    SetManagedQueryResultsConfiguration(
        ManagedQueryResultsConfiguration(json.GetObject("ManagedQueryResultsConfiguration")));
  }
}

WorkGroup::WorkGroup(JsonView json) : name_(StringOr(json, "Name")) {
  if (json.ValueExists("Configuration")) configuration_ = WorkGroupConfiguration(json.GetObject("Configuration"));
}

GetWorkGroupResult::GetWorkGroupResult(JsonView json) {
  if (json.ValueExists("WorkGroup")) work_group_ = WorkGroup(json.GetObject("WorkGroup"));
}


std::string ListTagsForResourceRequest::SerializePayload() const {
  JsonValue out;
  if (resource_urx_set_) out.WithString("ResourceURX", resource_urx_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  if (max_results_set_) out.WithInteger("MaxResults", max_results_);
  return out.View().WriteCompact();
}

ListTagsForResourceResult::ListTagsForResourceResult(JsonView json) : next_token_(json.GetString("NextToken")) {
  // The token was already taken by the initializer, so leaving early here yields an empty tag list
  // without losing the page's token.
  if (!json.ValueExists("Tags")) return;
  const auto tags = json.GetArray("Tags");
  for (std::size_t i = 0; i < tags.GetLength(); ++i) {
    tags_.push_back(ResourceTag{tags[i].GetString("Key"), tags[i].GetString("Value")});
  }
}

// ---- Result pages and streamed batches ----

namespace {

// The upper-camel key when present, else the lower-camel one.
const char* PickKey(JsonView json, const char* upper, const char* lower) {
  return json.KeyExists(upper) ? upper : lower;
}

// Reads text leniently: a missing member or one of another type gives an empty string instead of
// an error. PickKey chooses by KeyExists alone, so when the upper-camel key is present but
// ValueExists rejects it, the lower-camel one is not tried.
std::string TextMember(JsonView json, const char* upper, const char* lower) {
  const char* key = PickKey(json, upper, lower);
  if (!json.ValueExists(key)) return std::string();
  JsonView value = json.GetObject(key);
  return value.IsString() ? value.AsString() : std::string();
}

// The number counterpart of TextMember: an absent member or a non-integer one, such as the quoted
// "38", gives 0.
std::int32_t IntegerMember(JsonView json, const char* upper, const char* lower) {
  const char* key = PickKey(json, upper, lower);
  if (!json.ValueExists(key)) return 0;
  JsonView value = json.GetObject(key);
  return value.IsIntegerType() ? static_cast<std::int32_t>(value.AsInt64()) : 0;
}

}  // namespace

ColumnInfo::ColumnInfo(JsonView json) {
  // A list item that is not an object leaves every field at its default.
  if (!json.IsObject()) return;
  catalog_name = TextMember(json, "CatalogName", "catalogName");
  schema_name = TextMember(json, "SchemaName", "schemaName");
  table_name = TextMember(json, "TableName", "tableName");
  name = TextMember(json, "Name", "name");
  label = TextMember(json, "Label", "label");
  type = TextMember(json, "Type", "type");
  precision = IntegerMember(json, "Precision", "precision");
  scale = IntegerMember(json, "Scale", "scale");
  nullable = TextMember(json, "Nullable", "nullable");
  const char* key = PickKey(json, "CaseSensitive", "caseSensitive");
  if (json.ValueExists(key)) {
    JsonView value = json.GetObject(key);
    case_sensitive = value.IsBool() && value.AsBool();
  }
}

// A missing or wrongly typed list gives no columns. Otherwise each item adds one entry, even an
// item that is not an object, so column positions match the positions in the list.
std::vector<ColumnInfo> ReadResultSetMetadata(JsonView json) {
  std::vector<ColumnInfo> columns;
  if (!json.IsObject()) return columns;
  const char* key = PickKey(json, "ColumnInfo", "columnInfo");
  if (!json.ValueExists(key)) return columns;
  JsonView list = json.GetObject(key);
  if (!list.IsListType()) return columns;
  Nvx::Utils::Array<JsonView> items = list.AsArray();
  columns.reserve(items.GetLength());
  for (std::size_t i = 0; i < items.GetLength(); ++i) columns.emplace_back(items[i]);
  return columns;
}

// Yields one Datum per item of the list, so cell indexes match the service's. For Data
// [{"VarCharValue":"a"}, 7, {}] the cells are "a", NULL, NULL and `malformed` becomes 1: the 7 is
// no object, while {} is an ordinary NULL. A row that is not an object or has no list returns no
// cells and leaves `malformed` alone.
std::vector<Datum> ReadRow(JsonView json, std::optional<std::size_t>* malformed) {
  std::vector<Datum> cells;
  if (!json.IsObject()) return cells;
  const char* key = PickKey(json, "Data", "data");
  if (!json.ValueExists(key)) return cells;
  JsonView list = json.GetObject(key);
  if (!list.IsListType()) return cells;
  Nvx::Utils::Array<JsonView> items = list.AsArray();
  cells.reserve(items.GetLength());
  for (std::size_t i = 0; i < items.GetLength(); ++i) {
    JsonView cell = items[i];
    Datum datum;
    if (cell.IsObject()) {
      const char* value_key = PickKey(cell, "VarCharValue", "varCharValue");
      if (cell.ValueExists(value_key)) {
        JsonView value = cell.GetObject(value_key);
        // An empty string still sets the datum, which keeps empty text distinct from NULL.
        if (value.IsString()) datum = value.AsString();
      }
    } else if (malformed != nullptr && !*malformed) {
      *malformed = i;
    }
    cells.push_back(std::move(datum));
  }
  return cells;
}

// The id and the row limit have no flags in ResultBlockFields and are always written, so a limit
// the caller never set goes out as 0. Only the token is conditional, which lets the request for a
// first page omit it.
std::string GetQueryResultsRequest::SerializePayload() const {
  JsonValue out;
  out.WithString("QueryExecutionId", query_execution_id_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  out.WithInt64("MaxResults", max_results_);
  return out.View().WriteCompact();
}

GetQueryResultsResult::GetQueryResultsResult(JsonView json) { Fill(json); }

// Resets every field that describes a page, so nothing of the previous page survives when one
// object is reused. ReadBody's text lives in text_ and is dropped as well, which means Clear must
// not come between filling Body() and reading it.
void GetQueryResultsResult::Clear() {
  update_count_ = 0;
  columns_.clear();
  text_.clear();
  cells_.clear();
  row_ends_.clear();
  next_token_.clear();
  has_result_set_ = false;
  malformed_cell_.reset();
}

// Copies each text out of the shared buffer, so the returned row outlives the next Clear or
// ReadBody. IsNull is asked first because Text is meant only for cells that are not NULL. The row
// index is not checked and must be below RowCount().
std::vector<Datum> GetQueryResultsResult::Row(std::size_t row) const {
  std::vector<Datum> cells;
  cells.reserve(CellCount(row));
  for (std::size_t i = 0; i < CellCount(row); ++i) {
    cells.push_back(IsNull(row, i) ? Datum() : Datum(std::string(Text(row, i))));
  }
  return cells;
}

bool GetQueryResultsResult::ReadBody() {
  // The fallback below parses the same buffer, so a false return from ScanInPlace has to leave the
  // body text as it was received.
  if (ScanInPlace()) return true;
  // The document form (escapes the in-place reader leaves to it): parsed from a
  // copy, since the cells are then written back into the page's text.
  const JsonValue document(std::string(text_.view()));
  if (!document.WasParseSuccessful()) {
    Clear();
    return false;
  }
  // Fill starts by clearing text_, so the raw body is replaced by the cells' texts joined
  // together. JSON that is not an object still returns true, with an empty page whose HasResultSet
  // is false.
  Fill(document.View());
  return true;
}

// Reads from the outside in and stops at the first level that is missing or of the wrong type,
// keeping what was read before it. The update count and the token come first, so they survive a
// page without a "ResultSet".
void GetQueryResultsResult::Fill(JsonView json) {
  Clear();
  if (!json.IsObject()) return;
  if (json.ValueExists("UpdateCount") && json.GetObject("UpdateCount").IsIntegerType()) {
    update_count_ = json.GetInt64("UpdateCount");
  }
  if (json.ValueExists("NextToken") && json.GetObject("NextToken").IsString()) next_token_ = json.GetString("NextToken");
  if (!json.ValueExists("ResultSet")) return;
  JsonView page = json.GetObject("ResultSet");
  if (!page.IsObject()) return;
  if (page.ValueExists("ResultSetMetadata")) columns_ = ReadResultSetMetadata(page.GetObject("ResultSetMetadata"));
  if (!page.ValueExists("Rows") || !page.GetObject("Rows").IsListType()) return;
  // Set only once a "Rows" list is found: an empty list gives a result set with no rows, while
  // metadata alone leaves this false even though the columns were read.
  has_result_set_ = true;
  Nvx::Utils::Array<JsonView> rows = page.GetArray("Rows");
  row_ends_.reserve(rows.GetLength());
  // Flattens the rows. For rows ("ab", NULL) and ("c"), text_ becomes "abc", the spans are offset
  // 0 length 2, NULL, and offset 2 length 1, and row_ends_ is 2, 3. CellCount(1) is then 3 - 2 =
  // 1, and Text(1, 0) looks up cells_[2], which is "c".
  for (std::size_t i = 0; i < rows.GetLength(); ++i) {
    std::optional<std::size_t> malformed;
    for (Datum& cell : ReadRow(rows[i], &malformed)) {
      // Starts out as NULL by default, so a cell without text is pushed unchanged and takes no
      // room in text_.
      CellSpan span;
      if (cell) {
        // The offset is the buffer's size before the append, so the span has to be built first.
        // Offsets rather than pointers stay valid when text_ grows.
        span = CellSpan{text_.size(), cell->size(), false};
        text_ += *cell;
      }
      cells_.push_back(span);
    }
    // `malformed` is fresh for each row and holds that row's first bad cell; the outer test keeps
    // just the first one of the page, as (row, cell).
    if (malformed && !malformed_cell_) malformed_cell_.emplace(i, *malformed);
    // Pushed for a row without cells too. It repeats the previous end, giving the row a count of 0
    // and keeping later row numbers right.
    row_ends_.push_back(cells_.size());
  }
}

// The streamed call sends the same fields as GetQueryResultsRequest, but as name and value pairs,
// with the limit as decimal text and the token last, present only when set.
std::vector<std::pair<std::string, std::string>> GetQueryResultsStreamRequest::QueryParameters() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("QueryExecutionId", query_execution_id_);
  out.emplace_back("MaxResults", std::to_string(max_results_));
  if (next_token_set_) out.emplace_back("NextToken", next_token_);
  return out;
}

// ---- Catalog listings ----

CatalogColumn::CatalogColumn(JsonView json) : name(StringOr(json, "Name")), type(StringOr(json, "Type")) {}

namespace {

// Copies the strings in order into the SDK's array type and returns `out`, so calls can be
// chained.
JsonValue& WithStrings(JsonValue& out, const char* key, const std::vector<std::string>& values) {
  Nvx::Utils::Array<std::string> array(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) array[i] = values[i];
  return out.WithArray(key, array);
}

}  // namespace

// Partition keys are kept in their own list and not merged into the columns, so a caller who wants
// every column of a table has to read both.
TableMetadata::TableMetadata(JsonView json)
    : name(StringOr(json, "Name")),
      table_type(StringOr(json, "TableType")),
      columns(ObjectsOf<CatalogColumn>(json, "Columns")),
      partition_keys(ObjectsOf<CatalogColumn>(json, "PartitionKeys")) {}

std::string ListDataCatalogsRequest::SerializePayload() const {
  JsonValue out;
  if (next_token_set_) out.WithString("NextToken", next_token_);
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  return out.View().WriteCompact();
}

ListDataCatalogsResult::ListDataCatalogsResult(JsonView json) : next_token_(StringOr(json, "NextToken")) {
  if (!json.ValueExists("DataCatalogsSummary")) return;
  const auto items = json.GetArray("DataCatalogsSummary");
  for (std::size_t i = 0; i < items.GetLength(); ++i) {
    // An entry is added for each item, in the service's order, even when one of its fields is
    // absent.
    catalogs_.push_back({StringOr(items[i], "CatalogName"), StringOr(items[i], "Type")});
  }
}

std::string ListDatabasesRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_set_) out.WithString("CatalogName", catalog_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  // As with query parameters, a list that was set but is empty still adds the member.
  if (attributes_set_) WithStrings(out, "AttributesToGet", attributes_);
  return out.View().WriteCompact();
}

ListDatabasesResult::ListDatabasesResult(JsonView json)
    : names_(FieldOfEach(json, "DatabaseList", "Name")), next_token_(StringOr(json, "NextToken")) {}

std::string ListTableMetadataRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_set_) out.WithString("CatalogName", catalog_);
  if (database_set_) out.WithString("DatabaseName", database_);
  if (expression_set_) out.WithString("Expression", expression_);
  if (next_token_set_) out.WithString("NextToken", next_token_);
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  return out.View().WriteCompact();
}

ListTableMetadataResult::ListTableMetadataResult(JsonView json)
    : tables_(ObjectsOf<TableMetadata>(json, "TableMetadataList")), next_token_(StringOr(json, "NextToken")) {}

std::string GetTableMetadataRequest::SerializePayload() const {
  JsonValue out;
  if (catalog_set_) out.WithString("CatalogName", catalog_);
  if (database_set_) out.WithString("DatabaseName", database_);
  if (table_set_) out.WithString("TableName", table_);
  if (work_group_set_) out.WithString("WorkGroup", work_group_);
  return out.View().WriteCompact();
}

// An answer without "TableMetadata" leaves a default record, recognisable by its empty name and
// empty column lists.
GetTableMetadataResult::GetTableMetadataResult(JsonView json) {
  if (json.ValueExists("TableMetadata")) table_ = TableMetadata(json.GetObject("TableMetadata"));
}

}  // namespace Nvx::Ombrel::Model
