#pragma once
// The catalog service over the query service's catalog operations. Where the
// query service denies a multi-level catalog (a name holding "/"), schemas,
// tables and table descriptions come from the data-catalog service instead;
// their continuation tokens carry the prefix "drevo:" so that later pages go
// back there. SKARVEL catalogs can list their tables with a SHOW TABLES query.
// Holds only references and keeps nothing between calls.

#include <string>
#include <vector>

#include "client/drevo_api_client.h"
#include "client/ombrel_api_client.h"
#include "metadata_fetcher/catalog_service.h"

class ConnectionSettings;
class IQueryService;
class IResultService;

extern const std::string kDrevoTokenPrefix;

// "drevo:" + token; empty for an empty token.
std::string ToDrevoToken(const std::string& token);
// Throw SqlException HY000 "[NorvexOmbrel][OmbrelClientError]: ..." (or
// "DrevoClientError", with the denial that led to the fallback appended when
// `ombrel_message` is not empty).
[[noreturn]] void ThrowOnFailureResponse(const Nvx::Ombrel::OmbrelError& error);
[[noreturn]] void ThrowDrevoFailure(const Nvx::Drevo::DrevoError& error, const std::string& ombrel_message);

class OmbrelCatalogService : public ICatalogService {
 public:
  // `drevo_client` may be null: no data-catalog fallback then.
  OmbrelCatalogService(IOmbrelApiClient& client, ConnectionSettings& settings, IQueryService& query_service,
                       IResultService& result_service, IDrevoApiClient* drevo_client);
  ~OmbrelCatalogService() override = default;

  PagedResult<OmbrelCatalogInfo> RetrieveCatalogsPage(const std::string& token) override;
  PagedResult<std::string> RetrieveSchemasPage(const std::string& catalog, const std::string& token) override;
  PagedResult<OmbrelTableInfo> RetrieveTablesPage(const std::string& catalog, const std::string& catalog_type,
                                                  const std::string& schema, const std::string& table_pattern,
                                                  bool include_columns, const std::string& token) override;
  std::vector<OmbrelColumnInfo> RetrieveColumns(const std::string& catalog, const std::string& schema,
                                                const std::string& table) override;
  OmbrelTableInfo RetrieveTable(const std::string& catalog, const std::string& schema,
                                const std::string& table) override;

  // A data-catalog client exists and the catalog name holds "/".
  bool CanFallBackToDrevo(const std::string& catalog) const;
  PagedResult<std::string> RetrieveSchemasPageWithDrevo(const std::string& catalog, const std::string& drevo_token,
                                                        const std::string& ombrel_message);
  PagedResult<OmbrelTableInfo> RetrieveTablesPageWithDrevo(const std::string& catalog, const std::string& schema,
                                                           const std::string& expression, bool include_columns,
                                                           const std::string& drevo_token,
                                                           const std::string& ombrel_message);
  OmbrelTableInfo RetrieveColumnsWithDrevo(const std::string& catalog, const std::string& schema,
                                           const std::string& table, const std::string& ombrel_message);
  // Every table of the schema that matches, sorted by name, as one page.
  std::vector<OmbrelTableInfo> RetrieveTablesWithQuery(const std::string& catalog, const std::string& schema,
                                                       const std::string& table_pattern);

 private:
  IOmbrelApiClient& client_;
  IDrevoApiClient* drevo_client_;
  ConnectionSettings& settings_;
  IQueryService& query_service_;
  IResultService& result_service_;
};
