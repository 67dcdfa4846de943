// The statement's catalog listings: the shared catalogue listing with its
// process-wide cache, the catalog and schema pages, and the table pages that
// the catalog result sets ask for.

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include "client/engine_version_cache_key.h"
#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "engine/ttl_single_flight_cache.h"
#include "logger.h"
#include "metadata_fetcher/catalog_service_factory.h"
#include "metadata_fetcher/result_sets/catalog_result_set.h"
#include "metadata_fetcher/result_sets/columns_result_set.h"
#include "metadata_fetcher/result_sets/metadata_result_set_adapter.h"
#include "metadata_fetcher/result_sets/schema_result_set.h"
#include "metadata_fetcher/result_sets/tables_result_set.h"
#include "metadata_fetcher/type_info_fetcher.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/fixed_catalog_results.h"
#include "odbc_handles/statement_handle.h"
#include "query/syntax/ascii_case.h"
#include "query/syntax/type_vocabulary.h"
#include "sql_exception.h"

namespace {

using ombrel::query::syntax::AsciiIEquals;

// The function-local static is built once, on first use, and is then shared by every statement in
// the process. Whatever makes one connection's listing differ from another's must therefore be
// part of the key that CatalogListingCacheKey builds.
ombrel::engine::TtlSingleFlightCache<Statement::SharedCatalogListing>& CatalogListingCache() {
  static ombrel::engine::TtlSingleFlightCache<Statement::SharedCatalogListing> cache(300000);
  return cache;
}

// Only a complete listing is worth sharing: one whose catalogs fit one page
// and whose additional catalogs were listed.
bool IsStorableListing(const Statement::SharedCatalogListing& listing) {
  // A stored failure would be replayed to later statements that could have listed successfully,
  // and a stored first page would carry its continuation token to them. A listing made without a
  // service factory has no failure recorded, so it passes when its token is empty.
  return listing.next_token.empty() && !listing.sub_catalog_failure;
}

std::vector<ColumnInfo> ToColumnInfos(std::vector<OmbrelColumnInfo>&& columns) {
  std::vector<ColumnInfo> out;
  out.reserve(columns.size());
  // Names and types are moved out, so the source elements are left unspecified and the caller must
  // not read them afterwards.
  for (OmbrelColumnInfo& column : columns) out.push_back({std::move(column.name), std::move(column.type)});
  return out;
}

TableWithColumns ToTableWithColumns(OmbrelTableInfo&& table) {
  // Each member is moved separately, so the table passed in must not be used after the call.
  return TableWithColumns{std::move(table.name), std::move(table.type), ToColumnInfos(std::move(table.columns))};
}

}  // namespace

// Builds the key from the connection settings that select a service and from the identity of the
// current credentials. An empty key is the signal to ListCatalogsPage to fetch without the cache.
std::string Statement::CatalogListingCacheKey() {
  const std::shared_ptr<Nvx::Auth::NVXCredentialsProvider> provider = context_.GetCredentialProvider();
  // The provider is empty before the first connect. Without an identity the listing could not be
  // told apart from another user's, so no key is made.
  if (!provider) return std::string();
  std::string key;
  for (const char* setting : {"NvxRegion", "Workgroup", "EndpointOverride", "DrevoEndpointOverride"}) {
    key += settings_.GetParameter(setting);
    // The newline after each value keeps its position distinct, even when it is empty. A first
    // setting "x" followed by an empty second gives "x\n\n", while an empty first followed by "x"
    // gives "\nx\n"; plain concatenation would give "x" for both.
    key.push_back('\n');
  }
  // The credentials are asked for on each call, so the key follows what the provider returns now
  // and not what it returned when the connection was made.
  const Nvx::Auth::NVXCredentials credentials = provider->GetNVXCredentials();
  key += CredentialIdentity(credentials.GetNVXAccessKeyId(), credentials.GetNVXSecretKey(),
                            credentials.GetSessionToken());
  return key;
}

// Takes no request parameters, because its result may be handed to other statements through the
// cache. A failure of the first catalog page propagates, while a failure of the additional
// catalogs is recorded in the listing for the caller to judge.
Statement::SharedCatalogListing Statement::FetchSharedCatalogListing() {
  SharedCatalogListing listing;
  // The empty token asks for the first page; later pages are read through ListCatalogsPage with
  // the token returned here.
  PagedResult<OmbrelCatalogInfo> first = catalog_service_.RetrieveCatalogsPage(std::string());
  listing.catalogs = std::move(first.items);
  listing.next_token = std::move(first.next_token);
  if (catalog_service_factory_ != nullptr) {
    try {
      listing.sub_catalogs = catalog_service_factory_->RetrieveDrevoSubCatalogs();
    } catch (const SqlException&) {
      // Whether this failure matters depends on the request, which is unknown here, so the
      // exception itself is kept and can later be rethrown unchanged. Exceptions other than
      // SqlException are not held back and leave the function.
      listing.sub_catalog_failure = std::current_exception();
    }
  }
  return listing;
}

// Returns one page of catalogs. The additional catalogs come only with the first page, so
// following the tokens does not list them twice.
Statement::CatalogListing Statement::ListCatalogsPage(const MetadataParameters& parameters,
                                                      const std::string& token) {
  // A continuation page goes straight to the service, bypassing the cache, and carries an empty
  // list of additional catalogs.
  if (!token.empty()) {
    PagedResult<OmbrelCatalogInfo> page = catalog_service_.RetrieveCatalogsPage(token);
    return CatalogListing{std::move(page.items), {}, std::move(page.next_token)};
  }
  // The key is empty both when caching is switched off and when there is no credentials provider;
  // either way the listing is fetched directly below.
  const std::string key = IsConnectionCachingEnabled(settings_) ? CatalogListingCacheKey() : std::string();
  SharedCatalogListing listing;
  if (!key.empty()) {
    bool computed_here = false;
    listing = CatalogListingCache().GetOrCompute(
        key,
        [this, &computed_here] {
          // Set only when this call's own fetch runs, so a flag still false afterwards means the
          // listing was obtained without it, and the debug line may say so.
          computed_here = true;
          return FetchSharedCatalogListing();
        },
        &IsStorableListing);
    if (!computed_here) {
      OMBREL_LOG_DEBUG("[CatalogListingCache] Using cached catalog listing:", listing.catalogs.size(), "Ombrel and",
                       listing.sub_catalogs.size(), "Drevo catalogs");
    }
  } else {
    listing = FetchSharedCatalogListing();
  }
  // The listing's members are moved from here on; the code below must read the catalogs and the
  // token from the result. The failure pointer is not moved and stays usable.
  CatalogListing result{std::move(listing.catalogs), std::move(listing.sub_catalogs), std::move(listing.next_token)};
  // Judged after the cache step and for each request, since the same failure can be harmless to
  // one set of parameters and fatal to another.
  if (listing.sub_catalog_failure) {
    result.sub_catalogs =
        ResolveDrevoSubCatalogFailure(parameters, result.catalogs, result.next_token, listing.sub_catalog_failure);
  }
  return result;
}

// Decides whether a request can do without the additional catalogs: it either returns an empty
// list in their place or rethrows the recorded failure. The failure must not be null, which the
// caller checks before calling.
std::vector<OmbrelCatalogInfo> Statement::ResolveDrevoSubCatalogFailure(const MetadataParameters& parameters,
                                                                        const std::vector<OmbrelCatalogInfo>& catalogs,
                                                                        const std::string& token,
                                                                        std::exception_ptr failure) {
  try {
    // Rethrowing makes the recorded exception the current one, so each bare throw in the handler
    // passes on the original error with its state and message.
    std::rethrow_exception(failure);
  } catch (const SqlException&) {
    const bool single = settings_.GetAsBool("UseSingleCatalogAndSchema");
    // A request to enumerate catalogs gets the error, since a shortened list would look like a
    // complete one.
    if (IsCatalogEnumerationRequest(parameters, single)) throw;
    const std::string configured = settings_.GetParameter("Catalog");
    // A working copy: pages read below serve only this decision and are not added to the caller's
    // result, which still continues from its own token.
    std::vector<OmbrelCatalogInfo> known = catalogs;
    std::string next = token;
    int pages = 0;
    // Asks again after each page, with all catalogs known so far. If the first page holds "a" and
    // the request turns on "b", the next page is read; once "b" is known and the check no longer
    // depends on the additional catalogs, the loop ends and the request goes on.
    while (CatalogRequestDependsOnDrevoSubCatalogs(parameters, single, configured, known)) {
      // The listing has ended, or its service would keep it going for ever.
      if (next.empty() || pages == kMaxCatalogListingPages) throw;
      // An error from this call leaves the function in place of the recorded one.
      PagedResult<OmbrelCatalogInfo> page = catalog_service_.RetrieveCatalogsPage(next);
      ++pages;
      known.insert(known.end(), std::make_move_iterator(page.items.begin()),
                   std::make_move_iterator(page.items.end()));
      // A token that repeats itself would fetch the same page again, so it counts as the end of
      // the listing. If the request is still undecided, the next pass then rethrows the failure.
      next = page.next_token == next ? std::string() : std::move(page.next_token);
    }
    OMBREL_LOG_WARN("Drevo sub-catalog enumeration failed; results are limited to the catalogs Ombrel lists");
    return {};
  }
}

// Flattens one page of both catalog lists into name and type pairs. With single_catalog set, a
// page can come back empty and still have a next token, so an empty page does not mean the listing
// has ended.
PagedResult<std::pair<std::string, std::string>> Statement::RetrieveCatalogEntriesPage(
    const MetadataParameters& parameters, bool single_catalog, const std::string& configured_catalog,
    const std::string& token) {
  CatalogListing listing = ListCatalogsPage(parameters, token);
  PagedResult<std::pair<std::string, std::string>> page;
  page.items.reserve(listing.catalogs.size() + listing.sub_catalogs.size());
  // Iterating over pointers avoids copying the two vectors into the initializer list, and it fixes
  // the order: the service's own catalogs first, the additional ones after them.
  for (const std::vector<OmbrelCatalogInfo>* list : {&listing.catalogs, &listing.sub_catalogs}) {
    for (const OmbrelCatalogInfo& catalog : *list) {
      // The comparison ignores ASCII case, so a configured "Sales" keeps a catalog listed as
      // "sales". The listed spelling is what is returned.
      if (single_catalog && !AsciiIEquals(catalog.name, configured_catalog)) continue;
      page.items.emplace_back(catalog.name, catalog.type);
    }
  }
  page.next_token = std::move(listing.next_token);
  return page;
}

// In single-catalog mode the answer is the configured name as it stands, with no request to the
// service and no next token. Otherwise the names are taken from the unfiltered entries page.
PagedResult<std::string> Statement::RetrieveCatalogNamesPage(const MetadataParameters& parameters,
                                                             const std::string& token) {
  PagedResult<std::string> page;
  if (settings_.GetAsBool("UseSingleCatalogAndSchema")) {
    page.items.push_back(settings_.GetParameter("Catalog"));
    return page;
  }
  PagedResult<std::pair<std::string, std::string>> entries =
      RetrieveCatalogEntriesPage(parameters, false, std::string(), token);
  page.items.reserve(entries.items.size());
  for (auto& entry : entries.items) page.items.push_back(std::move(entry.first));
  page.next_token = std::move(entries.next_token);
  return page;
}

// Single mode filters after the page is fetched, and the next token is left as it was. The wanted
// schema may therefore sit on a later page, behind one or more empty ones.
PagedResult<std::string> Statement::RetrieveSchemasPage(const std::string& catalog, const std::string& token) {
  PagedResult<std::string> page = catalog_service_.RetrieveSchemasPage(catalog, token);
  if (!settings_.GetAsBool("UseSingleCatalogAndSchema")) return page;
  std::string schema = settings_.GetParameter("Schema");
  // An unset schema setting selects the schema named "default"; without this the filter would
  // compare against an empty name and drop the real ones.
  if (schema.empty()) schema = "default";
  std::erase_if(page.items, [&schema](const std::string& name) { return !AsciiIEquals(name, schema); });
  return page;
}

// Fetches tables for a listing that needs no columns: the false passed to the service is the flag
// that RetrieveTablesWithColumnsPage sets to true when it wants them.
PagedResult<std::pair<std::string, std::string>> Statement::RetrieveTablesPage(const std::string& catalog,
                                                                               const std::string& catalog_type,
                                                                               const std::string& schema,
                                                                               const std::string& table_pattern,
                                                                               const std::string& token) {
  PagedResult<OmbrelTableInfo> tables =
      catalog_service_.RetrieveTablesPage(catalog, catalog_type, schema, table_pattern, false, token);
  PagedResult<std::pair<std::string, std::string>> page;
  page.items.reserve(tables.items.size());
  for (const OmbrelTableInfo& table : tables.items) page.items.emplace_back(table.name, table.type);
  page.next_token = std::move(tables.next_token);
  return page;
}

// Tries a lookup by name when the request allows it, and otherwise, or when that fails, reads a
// page of the table listing with columns included. A successful lookup returns one table and no
// next token, which ends the listing at once.
PagedResult<TableWithColumns> Statement::RetrieveTablesWithColumnsPage(
    const MetadataParameters& parameters, bool direct_lookup, const std::string& catalog,
    const std::string& catalog_type, const std::string& schema, const std::string& table_pattern,
    const std::string& token) {
  PagedResult<TableWithColumns> page;
  // A non-empty token means a listing is already under way, so the lookup is not tried again on
  // its later pages.
  if (direct_lookup && token.empty()) {
    // The table argument is still a pattern, in which a literal wildcard character is escaped. The
    // lookup needs the plain name, so the escapes are removed first.
    const std::string name = like_matcher::Unescape(parameters.table);
    try {
      OmbrelTableInfo table = catalog_service_.RetrieveTable(catalog, schema, name);
      // Thrown only to reach the handler below, so that a table without columns takes the same
      // path to the listing as a failed request.
      if (table.columns.empty()) throw std::runtime_error("direct lookup returned no columns");
      OMBREL_LOG_DEBUG("[SQLColumns] Direct lookup of", catalog, ".", schema, ".", name, "returned",
                       table.columns.size(), "columns of", table.name);
      // The table is moved here, which is why the debug line that reads its name and column count
      // comes first.
      page.items.push_back(ToTableWithColumns(std::move(table)));
      return page;
    } catch (const std::exception& e) {
      OMBREL_LOG_DEBUG("[SQLColumns] Direct table lookup failed, listing instead:", e.what());
    }
  }
  PagedResult<OmbrelTableInfo> tables =
      catalog_service_.RetrieveTablesPage(catalog, catalog_type, schema, table_pattern, true, token);
  page.items.reserve(tables.items.size());
  for (OmbrelTableInfo& table : tables.items) page.items.push_back(ToTableWithColumns(std::move(table)));
  page.next_token = std::move(tables.next_token);
  return page;
}

// Returns the columns of one named table in a single call, without paging.
std::vector<ColumnInfo> Statement::RetrieveTableColumns(const std::string& catalog, const std::string& schema,
                                                        const std::string& table) {
  return ToColumnInfos(catalog_service_.RetrieveColumns(catalog, schema, table));
}

// ---- Catalog functions ----

namespace {

// The statement's SQL_ATTR_METADATA_ID as GetCatalogParameters takes it.
int MetadataIdMode(StatementAttributes& attributes) {
  // Folds any nonzero attribute value to 1, so the callee sees just 0 or 1.
  return attributes.Get<stmt_attr::MetadataId>() != 0 ? 1 : 0;
}

}  // namespace

// The common last step of the catalog functions; its callers hold the statement mutex. The new
// fetcher is built before the call, so if building it throws, the earlier result and the query
// context stay as they were.
SQLRETURN Statement::InstallCatalogResult(std::unique_ptr<ResultSetFetcherBase> fetcher) {
  BumpFetchGeneration();
  // The previous result is destroyed when this function leaves.
  std::unique_ptr<ResultSetFetcherBase> previous = std::exchange(current_fetcher_, std::move(fetcher));
  // A catalog result has no parameter markers. Clearing the count and the values keeps those of an
  // earlier prepared query from being applied to it, and a zero count also makes
  // ReportParameterSetOutcome write nothing.
  query_context_.parameters = 0;
  query_context_.execution_parameters.clear();
  EndDataAtExecutionCycle();
  ipd_->SetDescCountKeepingRecords(0);
  // DescribeColumn reads this flag to tell a statement that has run something from one still
  // waiting for its first text, which gets a sequence error.
  query_context_.statement_present = true;
  return SQL_SUCCESS;
}

// Takes no lock itself; the caller must already hold the statement mutex.
SQLRETURN Statement::InstallEmptyCatalogResult(std::vector<ColumnDefinition> columns) {
  return InstallCatalogResult(std::make_unique<MetadataResultSetAdapter>(
      std::make_unique<EmptyResultSet>(std::move(columns)), query_context_, *this));
}

// Chooses between three special enumerations and the general table search, then installs a result
// set that fetches its pages through callbacks. It refuses to start while an earlier result set is
// open.
SQLRETURN Statement::RetrieveTables(const std::string& catalog, const std::string& schema, const std::string& table,
                                    const std::string& table_types) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table, ", Type:", table_types);
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfResultSetOpen();
  const MetadataParameters parameters =
      GetCatalogParameters(catalog, schema, table, std::string(), table_types, MetadataIdMode(attributes_));
  const int version = static_cast<int>(odbc_version_);
  std::unique_ptr<IMetadataResultSet> result;
  // The enumerations are chosen on the arguments as given, whatever the mode.
  if (catalog == "%" && schema.empty() && table.empty()) {
    // The parameters are captured by value because the callback outlives this call. Capturing the
    // statement itself works because the statement owns the fetcher that holds the callback.
    result = std::make_unique<CatalogResultSet>(
        [this, parameters](const std::string& token) { return RetrieveCatalogNamesPage(parameters, token); },
        version);
  } else if (catalog.empty() && schema == "%" && table.empty()) {
    // Schemas are enumerated for the configured catalog only, and its name is read now, so a later
    // change of the setting does not affect this result.
    result = std::make_unique<SchemaResultSet>(
        [this, configured = settings_.GetParameter("Catalog")](const std::string& token) {
          return RetrieveSchemasPage(configured, token);
        },
        version);
  } else if (catalog.empty() && schema.empty() && table.empty() && table_types == "%") {
    // Reached only when the three names are empty and the type is "%". A call with "%" as catalog
    // and a table name matches none of the special cases and becomes an ordinary search.
    result = std::make_unique<TableTypesResultSet>(version);
  } else {
    const bool single = settings_.GetAsBool("UseSingleCatalogAndSchema");
    TableDataProviders providers;
    // The catalog filter is applied in the callback with the mode and name read here, so every
    // page of this result is filtered alike.
    providers.fetch_catalogs = [this, parameters, single, configured = settings_.GetParameter("Catalog")](
                                   const std::string& token) {
      return RetrieveCatalogEntriesPage(parameters, single, configured, token);
    };
    providers.fetch_schemas = [this](const std::string& catalog_name, const std::string& token) {
      return RetrieveSchemasPage(catalog_name, token);
    };
    providers.fetch_tables = [this](const std::string& catalog_name, const std::string& catalog_type,
                                    const std::string& schema_name, const std::string& pattern,
                                    const std::string& token) {
      return RetrieveTablesPage(catalog_name, catalog_type, schema_name, pattern, token);
    };
    result = std::make_unique<TablesResultSet>(std::move(providers), parameters, single, version);
  }
  return InstallCatalogResult(std::make_unique<MetadataResultSetAdapter>(std::move(result), query_context_, *this));
}

// Builds the column listing from four callbacks. The lookup by name is allowed only outside single
// mode and identifier mode, with all three names given and free of unescaped wildcards: "orders"
// qualifies, "ord%" does not, and a name whose wildcard is escaped does.
SQLRETURN Statement::RetrieveColumns(const std::string& catalog, const std::string& schema, const std::string& table,
                                     const std::string& column) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table, ", Column:", column);
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  ThrowIfResultSetOpen();
  const MetadataParameters parameters =
      GetCatalogParameters(catalog, schema, table, column, std::string(), MetadataIdMode(attributes_));
  const bool single = settings_.GetAsBool("UseSingleCatalogAndSchema");
  const std::string configured = settings_.GetParameter("Catalog");
  const int string_length = settings_.GetAsInteger("StringColumnLength");
  const int complex_length = settings_.GetAsInteger("ComplexTypeColumnLength");
  const int binary_length = settings_.GetAsInteger("BinaryColumnLength");
  // The request names exactly one table: ask for it by name first.
  const bool direct_lookup = !single && !parameters.metadata_id && !parameters.catalog.empty() &&
                             !parameters.schema.empty() && !parameters.table.empty() &&
                             !like_matcher::ContainsUnescapedWildcard(parameters.catalog) &&
                             !like_matcher::ContainsUnescapedWildcard(parameters.schema) &&
                             !like_matcher::ContainsUnescapedWildcard(parameters.table);
  ColumnDataProviders providers;
  providers.fetch_catalogs = [this, parameters, single, configured](const std::string& token) {
    return RetrieveCatalogEntriesPage(parameters, single, configured, token);
  };
  providers.fetch_schemas = [this](const std::string& catalog_name, const std::string& token) {
    return RetrieveSchemasPage(catalog_name, token);
  };
  // The lookup decision is captured with the parameters, since RetrieveTablesWithColumnsPage
  // unescapes the table name from them and does not use the pattern it is handed for that.
  providers.fetch_tables = [this, parameters, direct_lookup](const std::string& catalog_name,
                                                             const std::string& catalog_type,
                                                             const std::string& schema_name,
                                                             const std::string& pattern, const std::string& token) {
    return RetrieveTablesWithColumnsPage(parameters, direct_lookup, catalog_name, catalog_type, schema_name, pattern,
                                         token);
  };
  providers.fetch_columns = [this](const std::string& catalog_name, const std::string& schema_name,
                                   const std::string& table_name) {
    return RetrieveTableColumns(catalog_name, schema_name, table_name);
  };
  const ombrel::engine::EngineProfile& profile = settings_.GetEngineProfile();
  // Timestamp columns report the engine's fractional-second digits.
  const int timestamp_scale = profile.vocabulary->MapSqlType("timestamp").scale;
  auto result = std::make_unique<ColumnsResultSet>(
      std::move(providers), parameters, single, *profile.catalog_types, string_length, complex_length,
      static_cast<int>(odbc_version_), timestamp_scale, binary_length, settings_.GetAsBool("UseWCharForStringTypes"),
      profile.declared_text_reports_wide_octets());
  return InstallCatalogResult(std::make_unique<MetadataResultSetAdapter>(std::move(result), query_context_, *this));
}

// Unlike the table and column listings, this does not check for an open result. The fetcher is
// constructed before InstallCatalogResult runs, so an exception from its constructor leaves the
// current result untouched.
SQLRETURN Statement::RetrieveTypeInfo(SQLSMALLINT data_type) {
  OMBREL_LOG_TRACE("DATA_TYPE:", data_type);
  MetadataParameters parameters;
  parameters.data_type = data_type;
  // An open result is replaced; a refused type leaves it in place.
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  return InstallCatalogResult(std::make_unique<TypeInfoFetcher>(settings_, query_context_, parameters, *this));
}

// Installs a result with columns but no rows, for catalog functions that have nothing to report.
// Only the function matching the ODBC version is called: ODBC 2 gets the second shape, any other
// version the first. An open result is replaced without an error.
SQLRETURN Statement::InstallEmptyCatalogShape(std::vector<ColumnDefinition> (*odbc3)(),
                                              std::vector<ColumnDefinition> (*odbc2)()) {
  std::lock_guard<StatementMutex> lock(statement_mutex_);
  return InstallEmptyCatalogResult(odbc_version_ == SQL_OV_ODBC2 ? odbc2() : odbc3());
}

// The names are only logged and the unnamed arguments are ignored; no request is sent, and the
// application gets an empty result with the expected columns. The functions below work the same
// way.
SQLRETURN Statement::RetrieveStatistics(const std::string& catalog, const std::string& schema,
                                        const std::string& table, const std::uint16_t&, const std::uint16_t&) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::Statistics, &EmptyColumnDefs::StatisticsV2);
}

SQLRETURN Statement::RetrievePrimaryKeys(const std::string& catalog, const std::string& schema,
                                         const std::string& table) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::PrimaryKeys, &EmptyColumnDefs::PrimaryKeysV2);
}

// Only the primary key side is logged, so a call that names just the foreign key table leaves
// blank names in the trace.
SQLRETURN Statement::RetrieveForeignKeys(const std::string& pk_catalog, const std::string& pk_schema,
                                         const std::string& pk_table, const std::string&, const std::string&,
                                         const std::string&) {
  OMBREL_LOG_TRACE("Catalog:", pk_catalog, ", Schema:", pk_schema, ", Table:", pk_table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::ForeignKeys, &EmptyColumnDefs::ForeignKeysV2);
}

SQLRETURN Statement::RetrieveColumnPrivileges(const std::string& catalog, const std::string& schema,
                                              const std::string& table, const std::string&) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::ColumnPrivileges, &EmptyColumnDefs::ColumnPrivilegesV2);
}

SQLRETURN Statement::RetrieveTablePrivileges(const std::string& catalog, const std::string& schema,
                                             const std::string& table) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::TablePrivileges, &EmptyColumnDefs::TablePrivilegesV2);
}

// The unnamed numeric arguments do not influence the result, which is empty for each combination
// of them.
SQLRETURN Statement::RetrieveSpecialColumns(const std::int16_t&, const std::string& catalog,
                                            const std::string& schema, const std::string& table, const std::int16_t&,
                                            const std::int16_t&) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Table:", table);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::SpecialColumns, &EmptyColumnDefs::SpecialColumnsV2);
}

SQLRETURN Statement::RetrieveProcedureColumns(const std::string& catalog, const std::string& schema,
                                              const std::string& procedure, const std::string& column) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Procedure:", procedure, ", Column:", column);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::ProcedureColumns, &EmptyColumnDefs::ProcedureColumnsV2);
}

// The version-specific shapes are passed as function pointers, ODBC 3 first; swapping them would
// compile and give applications the wrong columns.
SQLRETURN Statement::RetrieveProcedures(const std::string& catalog, const std::string& schema,
                                        const std::string& procedure) {
  OMBREL_LOG_TRACE("Catalog:", catalog, ", Schema:", schema, ", Procedure:", procedure);
  return InstallEmptyCatalogShape(&EmptyColumnDefs::Procedures, &EmptyColumnDefs::ProceduresV2);
}
