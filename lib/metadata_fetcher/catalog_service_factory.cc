/*
 * Lists the extra catalogs of the data-catalog service and builds the catalog objects of a
 * connection. CreateConnectionCatalogObjects makes the catalog service and, given a data-catalog
 * client, the factory that can list those catalogs and build further services. The factory borrows
 * the caller's clients, settings and services, so they must outlive it. A listing keeps its state
 * in locals and walks the pages within one call.
 */
#include "metadata_fetcher/catalog_service_factory.h"

#include "client/drevo_api_client.h"
#include "logger.h"
#include "metadata_fetcher/ombrel_catalog_service.h"
#include "shared_constants.h"

CatalogServiceFactory::CatalogServiceFactory(IOmbrelApiClient& client, IDrevoApiClient& drevo_client,
                                             ConnectionSettings& settings, IQueryService& query_service,
                                             IResultService& result_service)
    : client_(client),
      drevo_client_(drevo_client),
      settings_(settings),
      query_service_(query_service),
      result_service_(result_service) {}

std::unique_ptr<ICatalogService> CatalogServiceFactory::CreateForCatalog(const std::string& catalog,
                                                                         const std::string& catalog_type) {
  OMBREL_LOG_DEBUG("Creating catalog service for catalog:", catalog, "type:", catalog_type);
  // Neither argument affects what is built: both only go to the log. Each call returns a new
  // service owned by the caller.
  return std::make_unique<OmbrelCatalogService>(client_, settings_, query_service_, result_service_, &drevo_client_);
}

std::vector<OmbrelCatalogInfo> CatalogServiceFactory::RetrieveDrevoSubCatalogs() {
  std::vector<OmbrelCatalogInfo> catalogs;
  std::string token;
  for (int pages = 0;;) {
    Nvx::Drevo::Model::GetCatalogsRequest request;
    if (!token.empty()) request.SetNextToken(token);
    request.SetRecursive(true);
    auto outcome = drevo_client_.GetCatalogs(request);
    if (!outcome.IsSuccess()) {
      const auto& error = outcome.GetError();
      const int type = static_cast<int>(error.GetErrorType());
      // A denial on page three still returns the names of pages one and two; only the log tells
      // the caller that the list was cut short.
      if (type == static_cast<int>(Nvx::Drevo::DrevoErrors::ENTITY_NOT_FOUND) ||
          type == static_cast<int>(Nvx::Drevo::DrevoErrors::ACCESS_DENIED)) {
        OMBREL_LOG_WARN("Could not retrieve additional catalogs: ", error.GetMessage(),
                        ". Some catalogs may not be listed.");
        break;
      }
      ThrowDrevoFailure(error, std::string());
    }
    const auto& ids = outcome.GetResult().GetCatalogIds();
    OMBREL_LOG_INFO("Drevo GetCatalogs returned", ids.size(), "catalogs");
    for (const std::string& id : ids) {
      // Only the first colon splits: "12:a:b" gives "a:b", an id without a colon is taken whole,
      // and "12:" gives an empty name, which is skipped below.
      const std::size_t colon = id.find(':');
      std::string name = colon == std::string::npos ? id : id.substr(colon + 1);
      OMBREL_LOG_INFO("  [Drevo catalog] catalogId=", id, " resolved_name=", name);
      if (!name.empty()) catalogs.push_back({std::move(name), CATALOG_TYPE::DREVO});
    }
    const std::string& next = outcome.GetResult().GetNextToken();
    if (next.empty()) break;
    // A service that answers the token it was sent would be asked forever.
    if (next == token) {
      OMBREL_LOG_ERROR("Drevo GetCatalogs returned the continuation token it was sent; stopping after", pages + 1,
                       "pages, some catalogs may not be listed");
      break;
    }
    // The cap also ends a cycle of several tokens, such as A, B, A, B, which the comparison with
    // the previous token misses. The names of the last page read are already kept.
    if (++pages >= kMaxCatalogListingPages) {
      OMBREL_LOG_ERROR("Drevo GetCatalogs stopped after", kMaxCatalogListingPages,
                       "pages that all had a continuation token; some catalogs may not be listed");
      break;
    }
    // Copied, because next may refer into outcome, which ends with this iteration.
    token = next;
  }
  OMBREL_LOG_INFO("Drevo GetCatalogs total:", catalogs.size(), "catalogs after all pages");
  return catalogs;
}

ConnectionCatalogObjects CreateConnectionCatalogObjects(IOmbrelApiClient& client, IDrevoApiClient* drevo_client,
                                                        ConnectionSettings& settings, IQueryService& query_service,
                                                        IResultService& result_service) {
  ConnectionCatalogObjects objects;
  objects.catalog_service =
      std::make_unique<OmbrelCatalogService>(client, settings, query_service, result_service, drevo_client);
  // The factory takes this client by reference, so a null pointer must not be dereferenced for it.
  // The factory then stays null, and callers have to test for that.
  if (drevo_client != nullptr) {
    objects.factory =
        std::make_unique<CatalogServiceFactory>(client, *drevo_client, settings, query_service, result_service);
  }
  return objects;
}
