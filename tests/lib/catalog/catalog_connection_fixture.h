#pragma once
// Real connects whose query-service and data-catalog clients are scripted
// fakes, with the real catalog objects a connect creates over them: the
// statements' catalog calls run for real down to the client requests.

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../connection/connection_fixture.h"
#include "../engine/fake_ombrel_api_client.h"
#include "catalog_fakes.h"
#include "fake_drevo_api_client.h"
#include "metadata_fetcher/catalog_service_factory.h"
#include "odbc_handles/statement_handle.h"

namespace ombrel::testing {

// Connection strings of a version-4 (DuckDB) and a version-3 engine.
inline constexpr const char* kV4Dsn = "DSN=mydsn;EngineVersion=DuckDB";
inline constexpr const char* kV3Dsn = "DSN=mydsn;EngineVersion=Ombrel engine version 3";

// A string literal as the ODBC calls' SQLCHAR* argument.
inline SQLCHAR* Text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// The connection's services: a recording query service, a result service
// and the catalog objects a connect creates.
class CatalogConnectionServices : public ConnectionServices {
 public:
  CatalogConnectionServices(IOmbrelApiClient* client, IDrevoApiClient* drevo, ConnectionSettings& settings)
      : objects_(CreateConnectionCatalogObjects(*client, drevo, settings, queries_, results_)) {}
  IQueryService* GetQueryService() override { return &queries_; }
  IResultService* GetResultService() override { return &results_; }
  ICatalogService* GetCatalogService() override { return objects_.catalog_service.get(); }
  CatalogServiceFactory* GetCatalogServiceFactory() override { return objects_.factory.get(); }

 private:
  FakeCatalogQueryService queries_;
  FakeCatalogResultService results_;
  ConnectionCatalogObjects objects_;
};

class CatalogListingTest : public ConnectionTest {
 public:
  using Row = std::vector<std::string>;  // "NULL" for a NULL cell

 protected:
  // Shared by every connection of a test, so calls are counted across them.
  std::shared_ptr<FakeOmbrelApiClient> ombrel = std::make_shared<FakeOmbrelApiClient>();
  std::shared_ptr<FakeDrevoApiClient> drevo = std::make_shared<FakeDrevoApiClient>();
  std::shared_ptr<std::string> secret = std::make_shared<std::string>("secret-1");
  bool with_drevo = true;
  // Each test keys its own cache entries, so the process-wide cache never
  // carries one test's listing into another.
  std::string access_key = "AK" + std::to_string(++counter_) + "-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();

  void SetUp() override {
    ConnectionTest::SetUp();
    auto client = ombrel;
    auto catalog_client = drevo;
    auto secret_ref = secret;
    const std::string key = access_key;
    const bool drevo_on = with_drevo;
    ombrel::client::InstallClientsFactory([=](ConnectionSettings&) {
      ConnectionClients clients;
      clients.credentials_provider = std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(
          Nvx::Auth::NVXCredentials(key, *secret_ref));
      clients.ombrel_client = std::shared_ptr<IOmbrelApiClient>(client, client.get());
      if (drevo_on) clients.drevo_client = std::shared_ptr<IDrevoApiClient>(catalog_client, catalog_client.get());
      clients.credential_identity = [key] { return key + "\n1"; };
      return clients;
    });
    ombrel::client::InstallServicesFactory([](IOmbrelApiClient* c, IDrevoApiClient* d, ConnectionSettings& s) {
      return std::make_unique<CatalogConnectionServices>(c, d, s);
    });
  }

  void TearDown() override {
    for (SQLHDBC extra : extra_dbcs_) SQLFreeHandle(SQL_HANDLE_DBC, extra);
    ConnectionTest::TearDown();
  }

  // A statement of a new connection of the fixture's environment, or of `in`.
  Statement& Connect(const std::string& text, SQLHENV in = SQL_NULL_HENV) {
    SQLHDBC handle = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, in != SQL_NULL_HENV ? in : env, &handle), SQL_SUCCESS);
    extra_dbcs_.push_back(handle);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(handle, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << DiagRec(SQL_HANDLE_DBC, handle).message;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, handle).message;
    return *static_cast<Statement*>(stmt);
  }

  // Every row left, each cell read as text; a failed fetch ends the list
  // with a row holding its SQLSTATE and message.
  static std::vector<Row> Rows(SQLHSTMT h) {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(h, &columns), SQL_SUCCESS);
    std::vector<Row> rows;
    for (;;) {
      const SQLRETURN rc = SQLFetch(h);
      if (rc == SQL_NO_DATA) break;
      if (rc != SQL_SUCCESS) {
        const Diagnostic d = DiagRec(SQL_HANDLE_STMT, h);
        rows.push_back({"error", d.state, d.message});
        break;
      }
      Row row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        char buffer[512] = {0};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(h, c, SQL_C_CHAR, buffer, sizeof buffer, &length)));
        row.push_back(length == SQL_NULL_DATA ? "NULL" : std::string(buffer));
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<std::string> ColumnNames(SQLHSTMT h) {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(h, &columns), SQL_SUCCESS);
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLCHAR name[64] = {0};
      SQLSMALLINT length = 0;
      EXPECT_EQ(SQLDescribeCol(h, c, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
      names.emplace_back(reinterpret_cast<char*>(name));
    }
    return names;
  }

  static MetadataParameters Catalog(const std::string& catalog) {
    return GetCatalogParameters(catalog, "", "", "", "", 0);
  }

  void TwoCatalogsAndOneSubCatalog() {
    ombrel->catalogs_replies.push_back(Answer(
        R"({"DataCatalogsSummary":[{"CatalogName":"main","Type":"SKARVEL"},{"CatalogName":"other","Type":"HIVE"}]})"));
    drevo->catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"1:lake"}]})"));
  }

  static inline int counter_ = 0;
  std::vector<SQLHDBC> extra_dbcs_;
};

}  // namespace ombrel::testing
