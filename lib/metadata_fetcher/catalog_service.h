#pragma once
// The connection's catalog metadata service, through which a statement's
// catalog calls list catalogs, schemas, tables and columns, one page at a
// time, and the records those listings hand out.

#include <string>
#include <vector>

// One page of a listing. The token is opaque: a caller passes it back
// unchanged to the same operation (same catalog and schema) for the next
// page; it is empty on the last page. A page may be empty while its token is not.
template <typename T>
struct PagedResult {
  std::vector<T> items;
  std::string next_token;
};

struct OmbrelCatalogInfo {
  std::string name;
  // "SKARVEL", "DREVO", "HIVE", "FEDERATED", any other type text as the
  // service sent it, or empty.
  std::string type;
};

struct OmbrelColumnInfo {
  std::string name;
  std::string type;  // the service's type text, simple or complex
};

struct OmbrelTableInfo {
  std::string name;
  std::string type;  // the service's table-type text
  // Ordinary columns, then partition keys; empty unless columns were asked for.
  std::vector<OmbrelColumnInfo> columns;
};

// A column as the SQLColumns listing hands it on.
struct ColumnInfo {
  std::string name;
  std::string type;
};

struct TableWithColumns {
  std::string name;
  std::string type;
  std::vector<ColumnInfo> columns;
};

// Every operation returns its result or throws SqlException.
class ICatalogService {
 public:
  virtual ~ICatalogService() = default;
  virtual PagedResult<OmbrelCatalogInfo> RetrieveCatalogsPage(const std::string& token) = 0;
  virtual PagedResult<std::string> RetrieveSchemasPage(const std::string& catalog, const std::string& token) = 0;
  // `table_pattern` is an ODBC search pattern (or empty); `catalog_type` the
  // type of the catalog's listing entry.
  virtual PagedResult<OmbrelTableInfo> RetrieveTablesPage(const std::string& catalog,
                                                          const std::string& catalog_type,
                                                          const std::string& schema,
                                                          const std::string& table_pattern, bool include_columns,
                                                          const std::string& token) = 0;
  virtual std::vector<OmbrelColumnInfo> RetrieveColumns(const std::string& catalog, const std::string& schema,
                                                        const std::string& table) = 0;
  virtual OmbrelTableInfo RetrieveTable(const std::string& catalog, const std::string& schema,
                                        const std::string& table) = 0;
};

// Builds catalog services and lists the data-catalog service's additional
// catalogs for the catalog calls (catalog_service_factory.h).
class CatalogServiceFactory;
