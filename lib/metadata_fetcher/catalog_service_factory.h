#pragma once
// One per connection: builds catalog services over the connection's clients
// and services, and lists the additional catalogs that only the data-catalog
// service knows. Holds only references.

#include <memory>
#include <string>
#include <vector>

#include "metadata_fetcher/catalog_service.h"
#include "metadata_fetcher/ombrel_catalog_service.h"

class ConnectionSettings;
class IDrevoApiClient;
class IOmbrelApiClient;
class IQueryService;
class IResultService;

// A catalog listing whose service keeps returning continuation tokens is read
// for at most this many pages, and ends early at a page that returns the
// token it was asked with.
inline constexpr int kMaxCatalogListingPages = 2000;

class CatalogServiceFactory {
 public:
  CatalogServiceFactory(IOmbrelApiClient& client, IDrevoApiClient& drevo_client, ConnectionSettings& settings,
                        IQueryService& query_service, IResultService& result_service);

  std::unique_ptr<ICatalogService> CreateForCatalog(const std::string& catalog, const std::string& catalog_type);

  // Every catalog of the data-catalog service, type "DREVO", named after the
  // text that follows the first colon of its id. Access denied or entity not
  // found ends the listing with what was gathered; any other failure throws
  // SqlException HY000 and drops it.
  std::vector<OmbrelCatalogInfo> RetrieveDrevoSubCatalogs();

 private:
  IOmbrelApiClient& client_;
  IDrevoApiClient& drevo_client_;
  ConnectionSettings& settings_;
  IQueryService& query_service_;
  IResultService& result_service_;
};

// The catalog objects a connect creates over the connection's clients and
// services: its catalog service and, when it has a data-catalog client, the
// factory its statements borrow.
struct ConnectionCatalogObjects {
  std::unique_ptr<OmbrelCatalogService> catalog_service;
  std::unique_ptr<CatalogServiceFactory> factory;
};
ConnectionCatalogObjects CreateConnectionCatalogObjects(IOmbrelApiClient& client, IDrevoApiClient* drevo_client,
                                                        ConnectionSettings& settings, IQueryService& query_service,
                                                        IResultService& result_service);
