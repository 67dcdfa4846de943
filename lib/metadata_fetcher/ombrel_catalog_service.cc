#include "metadata_fetcher/ombrel_catalog_service.h"

#include <sql.h>

#include <algorithm>
#include <utility>

#include "client/transport_failure.h"
#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "logger.h"
#include "metadata_fetcher/metadata_utils.h"
#include "query/query_context.h"
#include "query/query_service.h"
#include "query/syntax/sql_dialect.h"
#include "result_set_fetcher/result_service.h"
#include "shared_constants.h"
#include "sql_exception.h"

const std::string kDrevoTokenPrefix = "drevo:";

namespace {

constexpr int kAccessDenied = 15;
constexpr int kMetadata = 131;
constexpr int kEntityNotFound = 140;
constexpr const char* kDeniedOnFirstPage = "denied on the first page";

template <typename Error>
int TypeOf(const Error& error) {
  return static_cast<int>(error.GetErrorType());
}

bool HasDrevoPrefix(const std::string& token) {
  return token.size() >= kDrevoTokenPrefix.size() && token.compare(0, kDrevoTokenPrefix.size(), kDrevoTokenPrefix) == 0;
}

std::string WithoutDrevoPrefix(const std::string& token) { return token.substr(kDrevoTokenPrefix.size()); }

const std::string& OrDeniedOnFirstPage(const std::string& ombrel_message) {
  static const std::string kDenied = kDeniedOnFirstPage;
  return ombrel_message.empty() ? kDenied : ombrel_message;
}

template <typename Column>
void AppendColumns(std::vector<OmbrelColumnInfo>& out, const std::vector<Column>& columns) {
  for (const Column& column : columns) out.push_back({column.name, column.type});
}

template <typename Table>
OmbrelTableInfo TableInfoOf(const Table& table, bool include_columns) {
  OmbrelTableInfo info{table.name, table.table_type, {}};
  if (include_columns) {
    info.columns.reserve(table.columns.size() + table.partition_keys.size());
    AppendColumns(info.columns, table.columns);
    AppendColumns(info.columns, table.partition_keys);
  }
  return info;
}

[[noreturn]] void ThrowClientError(const char* service, const std::string& name, int type, const std::string& message,
                                   const std::string& suffix) {
  const std::string text = std::string("[NorvexOmbrel][") + service + "]: ExceptionName: " + name +
                           ", ErrorType: " + std::to_string(type) + ", ExceptionMessage: " + message + suffix;
  OMBREL_THROW(text, "HY000", SQL_ERROR, 0);
}

}  // namespace

std::string ToDrevoToken(const std::string& token) { return token.empty() ? std::string() : kDrevoTokenPrefix + token; }

void ThrowOnFailureResponse(const Nvx::Ombrel::OmbrelError& error) {
  // A listing that failed for want of memory is HY001, not the service's error.
  ombrel::client::ThrowIfOutOfMemory(error);
  ThrowClientError("OmbrelClientError", error.GetExceptionName(), TypeOf(error), error.GetMessage(), "");
}

void ThrowDrevoFailure(const Nvx::Drevo::DrevoError& error, const std::string& ombrel_message) {
  ombrel::client::ThrowIfOutOfMemory(error);
  ThrowClientError("DrevoClientError", error.GetExceptionName(), TypeOf(error), error.GetMessage(),
                   ombrel_message.empty() ? std::string()
                                          : " (Drevo fallback after Ombrel denial: " + ombrel_message + ")");
}

OmbrelCatalogService::OmbrelCatalogService(IOmbrelApiClient& client, ConnectionSettings& settings,
                                           IQueryService& query_service, IResultService& result_service,
                                           IDrevoApiClient* drevo_client)
    : client_(client),
      drevo_client_(drevo_client),
      settings_(settings),
      query_service_(query_service),
      result_service_(result_service) {}

bool OmbrelCatalogService::CanFallBackToDrevo(const std::string& catalog) const {
  return drevo_client_ != nullptr && catalog.find('/') != std::string::npos;
}

PagedResult<OmbrelCatalogInfo> OmbrelCatalogService::RetrieveCatalogsPage(const std::string& token) {
  const std::string work_group = settings_.GetParameter("Workgroup");
  OMBREL_LOG_INFO("Listing catalogs, workgroup:", work_group);
  Nvx::Ombrel::Model::ListDataCatalogsRequest request;
  if (!token.empty()) request.SetNextToken(token);
  request.SetWorkGroup(work_group);
  auto outcome = client_.ListDataCatalogs(request);
  if (!outcome.IsSuccess()) ThrowOnFailureResponse(outcome.GetError());
  PagedResult<OmbrelCatalogInfo> page;
  for (const auto& summary : outcome.GetResult().GetDataCatalogsSummary()) {
    page.items.push_back({summary.catalog_name, summary.type});
  }
  OMBREL_LOG_DEBUG("ListDataCatalogs returned", page.items.size(), "catalogs");
  page.next_token = outcome.GetResult().GetNextToken();
  return page;
}

PagedResult<std::string> OmbrelCatalogService::RetrieveSchemasPage(const std::string& catalog,
                                                                   const std::string& token) {
  OMBREL_LOG_INFO("Listing schemas for catalog:", catalog);
  if (HasDrevoPrefix(token) && CanFallBackToDrevo(catalog)) {
    return RetrieveSchemasPageWithDrevo(catalog, WithoutDrevoPrefix(token), std::string());
  }
  Nvx::Ombrel::Model::ListDatabasesRequest request;
  request.SetCatalogName(catalog);
  if (!token.empty()) request.SetNextToken(token);
  request.SetWorkGroup(settings_.GetParameter("Workgroup"));
  request.SetAttributesToGet({"NAME"});
  auto outcome = client_.ListDatabases(request);
  if (outcome.IsSuccess()) {
    PagedResult<std::string> page;
    page.items = outcome.GetResult().GetDatabaseNames();
    OMBREL_LOG_DEBUG("ListDatabases returned", page.items.size(), "schemas");
    page.next_token = outcome.GetResult().GetNextToken();
    return page;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kMetadata) {
    OMBREL_LOG_WARN("[CatalogService] Skipping catalog '", catalog,
                    "' during schema listing — catalog not accessible: ", error.GetMessage());
    return {};
  }
  if (TypeOf(error) != kAccessDenied) ThrowOnFailureResponse(error);
  if (token.empty() && CanFallBackToDrevo(catalog)) {
    OMBREL_LOG_WARN("[CatalogService] ombrel:ListDatabases denied on catalog '", catalog,
                    "', falling back to Drevo GetDatabases: ", error.GetMessage());
    return RetrieveSchemasPageWithDrevo(catalog, std::string(), error.GetMessage());
  }
  OMBREL_LOG_ERROR("[CatalogService] Skipping catalog '", catalog,
                   "' during schema listing, its databases will not be listed: ombrel:ListDatabases denied (",
                   error.GetMessage(), "). Grant ombrel:ListDatabases on this data catalog.");
  return {};
}

PagedResult<std::string> OmbrelCatalogService::RetrieveSchemasPageWithDrevo(const std::string& catalog,
                                                                            const std::string& drevo_token,
                                                                            const std::string& ombrel_message) {
  OMBREL_LOG_INFO("[CatalogService] Listing schemas via Drevo GetDatabases for catalog:", catalog);
  Nvx::Drevo::Model::GetDatabasesRequest request;
  request.SetCatalogId(catalog);
  if (!drevo_token.empty()) request.SetNextToken(drevo_token);
  auto outcome = drevo_client_->GetDatabases(request);
  if (outcome.IsSuccess()) {
    PagedResult<std::string> page;
    page.items = outcome.GetResult().GetDatabaseNames();
    OMBREL_LOG_DEBUG("Drevo GetDatabases returned", page.items.size(), "schemas");
    page.next_token = ToDrevoToken(outcome.GetResult().GetNextToken());
    return page;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kAccessDenied || TypeOf(error) == kEntityNotFound) {
    OMBREL_LOG_ERROR("[CatalogService] Skipping catalog '", catalog,
                     "' during schema listing, its databases will not be listed. Both metadata paths failed: ",
                     "ombrel:ListDatabases (", OrDeniedOnFirstPage(ombrel_message), "), drevo:GetDatabases (",
                     error.GetMessage(), "). Grant ombrel:ListDatabases on this data catalog, ",
                     "or drevo:GetDatabases plus Tarn Keep DESCRIBE on it.");
    return {};
  }
  ThrowDrevoFailure(error, ombrel_message);
}

PagedResult<OmbrelTableInfo> OmbrelCatalogService::RetrieveTablesPage(const std::string& catalog,
                                                                      const std::string& catalog_type,
                                                                      const std::string& schema,
                                                                      const std::string& table_pattern,
                                                                      bool include_columns,
                                                                      const std::string& token) {
  OMBREL_LOG_INFO("Listing tables - catalog:", catalog, "schema:", schema);
  if (settings_.GetAsBool("UseQueryToListTables") && catalog_type == CATALOG_TYPE::SKARVEL) {
    PagedResult<OmbrelTableInfo> page;
    page.items = RetrieveTablesWithQuery(catalog, schema, table_pattern);
    return page;
  }
  const std::string expression = ConvertOdbcPatternToOmbrelExpression(table_pattern);
  if (HasDrevoPrefix(token) && CanFallBackToDrevo(catalog)) {
    return RetrieveTablesPageWithDrevo(catalog, schema, expression, include_columns, WithoutDrevoPrefix(token),
                                       std::string());
  }
  Nvx::Ombrel::Model::ListTableMetadataRequest request;
  request.SetCatalogName(catalog);
  request.SetDatabaseName(schema);
  request.SetWorkGroup(settings_.GetParameter("Workgroup"));
  if (!expression.empty()) {
    OMBREL_LOG_TRACE("Table expression filter:", expression);
    request.SetExpression(expression);
  }
  if (!token.empty()) request.SetNextToken(token);
  auto outcome = client_.ListTableMetadata(request);
  if (outcome.IsSuccess()) {
    const auto& tables = outcome.GetResult().GetTableMetadataList();
    OMBREL_LOG_DEBUG("ListTableMetadata returned", tables.size(), "tables");
    PagedResult<OmbrelTableInfo> page;
    page.items.reserve(tables.size());
    for (const auto& table : tables) page.items.push_back(TableInfoOf(table, include_columns));
    page.next_token = outcome.GetResult().GetNextToken();
    return page;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kMetadata) {
    OMBREL_LOG_WARN("[CatalogService] Skipping catalog '", catalog, "' schema '", schema,
                    "' during table listing — catalog not accessible: ", error.GetMessage());
    return {};
  }
  if (TypeOf(error) != kAccessDenied) ThrowOnFailureResponse(error);
  if (token.empty() && CanFallBackToDrevo(catalog)) {
    OMBREL_LOG_WARN("[CatalogService] ombrel:ListTableMetadata denied on catalog '", catalog,
                    "', falling back to Drevo GetTables: ", error.GetMessage());
    return RetrieveTablesPageWithDrevo(catalog, schema, expression, include_columns, std::string(),
                                       error.GetMessage());
  }
  OMBREL_LOG_ERROR("[CatalogService] Skipping catalog '", catalog, "' schema '", schema,
                   "' during table listing, its tables will not be listed: ombrel:ListTableMetadata denied (",
                   error.GetMessage(), "). Grant ombrel:ListTableMetadata on this data catalog.");
  return {};
}

PagedResult<OmbrelTableInfo> OmbrelCatalogService::RetrieveTablesPageWithDrevo(
    const std::string& catalog, const std::string& schema, const std::string& expression, bool include_columns,
    const std::string& drevo_token, const std::string& ombrel_message) {
  OMBREL_LOG_INFO("[CatalogService] Listing tables via Drevo GetTables - catalog:", catalog, "schema:", schema);
  Nvx::Drevo::Model::GetTablesRequest request;
  request.SetCatalogId(catalog);
  request.SetDatabaseName(schema);
  if (!expression.empty()) request.SetExpression(expression);
  if (!drevo_token.empty()) request.SetNextToken(drevo_token);
  auto outcome = drevo_client_->GetTables(request);
  if (outcome.IsSuccess()) {
    const auto& tables = outcome.GetResult().GetTableList();
    PagedResult<OmbrelTableInfo> page;
    page.items.reserve(tables.size());
    for (const auto& table : tables) page.items.push_back(TableInfoOf(table, include_columns));
    OMBREL_LOG_DEBUG("Drevo GetTables returned", page.items.size(), "tables");
    page.next_token = ToDrevoToken(outcome.GetResult().GetNextToken());
    return page;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kAccessDenied || TypeOf(error) == kEntityNotFound) {
    OMBREL_LOG_ERROR("[CatalogService] Skipping catalog '", catalog, "' schema '", schema,
                     "' during table listing, its tables will not be listed. Both metadata paths failed: ",
                     "ombrel:ListTableMetadata (", OrDeniedOnFirstPage(ombrel_message), "), drevo:GetTables (",
                     error.GetMessage(), "). Grant ombrel:ListTableMetadata on this data catalog, ",
                     "or drevo:GetTables plus Tarn Keep DESCRIBE on the database.");
    return {};
  }
  ThrowDrevoFailure(error, ombrel_message);
}

std::vector<OmbrelTableInfo> OmbrelCatalogService::RetrieveTablesWithQuery(const std::string& catalog,
                                                                           const std::string& schema,
                                                                           const std::string& table_pattern) {
  OMBREL_LOG_INFO("Listing tables via SHOW TABLES - catalog:", catalog, "schema:", schema);
  const ombrel::query::syntax::ShowTablesStatement statement =
      settings_.GetEngineProfile().dialect->BuildShowTablesStatement(schema, table_pattern);
  QueryContext context;
  context.query = statement.sql;
  OMBREL_LOG_TRACE("Query:", context.query);
  context.catalog = catalog;
  context.schema = schema;
  context.use_own_catalog_and_schema = true;
  query_service_.ExecuteQuery(context);

  std::vector<OmbrelTableInfo> tables;
  bool header_pending = statement.first_row_is_header;
  do {
    // A failed page throws from the result service.
    const auto page = result_service_.FetchResultBlock(context, 1000);
    for (std::size_t r = 0; r < page.RowCount(); ++r) {
      if (header_pending) {
        // Only the first row of the whole result is ever the header, with or
        // without cells.
        header_pending = false;
        continue;
      }
      // A row without cells names no table.
      if (page.CellCount(r) == 0) continue;
      const std::string name = page.IsNull(r, 0) ? std::string() : std::string(page.Text(r, 0));
      if (!statement.pattern_in_statement && !like_matcher::MatchOdbcPattern(name, table_pattern, true)) continue;
      tables.push_back({name, "EXTERNAL", {}});
    }
  } while (!context.paging_token.empty());
  std::stable_sort(tables.begin(), tables.end(),
                   [](const OmbrelTableInfo& a, const OmbrelTableInfo& b) { return a.name < b.name; });
  OMBREL_LOG_INFO("Retrieved", tables.size(), "tables via query");
  return tables;
}

OmbrelTableInfo OmbrelCatalogService::RetrieveTable(const std::string& catalog, const std::string& schema,
                                                    const std::string& table) {
  OMBREL_LOG_INFO("Retrieving columns - catalog:", catalog, "schema:", schema, "table:", table);
  Nvx::Ombrel::Model::GetTableMetadataRequest request;
  request.SetCatalogName(catalog);
  request.SetDatabaseName(schema);
  request.SetTableName(table);
  request.SetWorkGroup(settings_.GetParameter("Workgroup"));
  auto outcome = client_.GetTableMetadata(request);
  if (outcome.IsSuccess()) {
    OmbrelTableInfo info = TableInfoOf(outcome.GetResult().GetTableMetadata(), true);
    OMBREL_LOG_DEBUG("GetTableMetadata returned", info.columns.size(), "columns");
    return info;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kAccessDenied && CanFallBackToDrevo(catalog)) {
    OMBREL_LOG_WARN("[CatalogService] ombrel:GetTableMetadata denied on catalog '", catalog,
                    "', falling back to Drevo GetTable: ", error.GetMessage());
    return RetrieveColumnsWithDrevo(catalog, schema, table, error.GetMessage());
  }
  ThrowOnFailureResponse(error);
}

OmbrelTableInfo OmbrelCatalogService::RetrieveColumnsWithDrevo(const std::string& catalog, const std::string& schema,
                                                               const std::string& table,
                                                               const std::string& ombrel_message) {
  OMBREL_LOG_INFO("[CatalogService] Retrieving columns via Drevo GetTable - catalog:", catalog, "schema:", schema,
                  "table:", table);
  Nvx::Drevo::Model::GetTableRequest request;
  request.SetCatalogId(catalog);
  request.SetDatabaseName(schema);
  request.SetName(table);
  auto outcome = drevo_client_->GetTable(request);
  if (outcome.IsSuccess()) {
    OmbrelTableInfo info = TableInfoOf(outcome.GetResult().GetTable(), true);
    OMBREL_LOG_DEBUG("Drevo GetTable returned", info.columns.size(), "columns");
    return info;
  }
  const auto& error = outcome.GetError();
  if (TypeOf(error) == kAccessDenied || TypeOf(error) == kEntityNotFound) {
    OMBREL_LOG_ERROR("[CatalogService] Skipping table '", table, "' in catalog '", catalog, "' schema '", schema,
                     "', its columns will not be listed. Both metadata paths failed: ", "ombrel:GetTableMetadata (",
                     OrDeniedOnFirstPage(ombrel_message), "), drevo:GetTable (", error.GetMessage(),
                     "). Grant ombrel:GetTableMetadata on this data catalog, ",
                     "or drevo:GetTable plus Tarn Keep DESCRIBE on the table.");
    return OmbrelTableInfo{table, std::string(), {}};
  }
  ThrowDrevoFailure(error, ombrel_message);
}

std::vector<OmbrelColumnInfo> OmbrelCatalogService::RetrieveColumns(const std::string& catalog,
                                                                    const std::string& schema,
                                                                    const std::string& table) {
  ICatalogService& self = *this;
  return self.RetrieveTable(catalog, schema, table).columns;
}
