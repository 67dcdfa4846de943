#pragma once
// The connection's catalog metadata service, through which a statement's
// catalog calls list catalogs, schemas, tables and columns. The catalog layer
// declares its listing operations.

class ICatalogService {
 public:
  virtual ~ICatalogService() = default;
};

// Lists the data-catalog service's additional catalogs for the catalog calls;
// provided by the catalog layer.
class CatalogServiceFactory;
