// The statement's shared catalogue listing over real connects: the
// process-wide cache and its key, the data-catalog failure that travels in the
// listing until a request decides whether it matters, the catalog and schema
// pages in single-catalog mode, and the direct table lookup of SQLColumns.

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../connection/connection_fixture.h"
#include "../engine/fake_ombrel_api_client.h"
#include "../query/log_capture.h"
#include "catalog_fakes.h"
#include "fake_drevo_api_client.h"
#include "metadata_fetcher/catalog_service_factory.h"
#include "odbc_handles/statement_handle.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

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

  // A statement of a new connection of the fixture's environment.
  Statement& Connect(const std::string& text) {
    SQLHDBC handle = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &handle), SQL_SUCCESS);
    extra_dbcs_.push_back(handle);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(handle, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << DiagRec(SQL_HANDLE_DBC, handle).message;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, handle, &stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, handle).message;
    return *static_cast<Statement*>(stmt);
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

constexpr const char* kCached = "DSN=mydsn;EngineVersion=DuckDB;EnableConnectionCaching=1";
constexpr const char* kUncached = "DSN=mydsn;EngineVersion=DuckDB";

TEST_F(CatalogListingTest, CachedListingIsSharedBetweenConnectionsWithTheSameKey) {
  LogCapture log;
  TwoCatalogsAndOneSubCatalog();
  Statement& first = Connect(kCached);
  Statement& second = Connect(kCached);
  const Statement::CatalogListing a = first.ListCatalogsPage(Catalog("%"), "");
  const Statement::CatalogListing b = second.ListCatalogsPage(Catalog("%"), "");
  EXPECT_EQ(Names(a.catalogs), (std::vector<std::string>{"main", "other"}));
  EXPECT_EQ(Names(b.catalogs), Names(a.catalogs));
  EXPECT_EQ(Names(b.sub_catalogs), std::vector<std::string>{"lake"});
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 1u);
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 1u);
  EXPECT_EQ(log.Count("[CatalogListingCache] Using cached catalog listing: 2 Ombrel and 1 Drevo catalogs"), 1u);

  // Other credentials make another key.
  *secret = "secret-2";
  TwoCatalogsAndOneSubCatalog();
  Connect(kCached).ListCatalogsPage(Catalog("%"), "");
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 2u);
}

TEST_F(CatalogListingTest, ListingWithASecondPageOrWithoutCachingIsFetchedEachTime) {
  LogCapture log;
  Statement& cached = Connect(kCached);
  for (int i = 0; i < 2; ++i) {
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
    EXPECT_EQ(cached.ListCatalogsPage(Catalog("%"), "").next_token, "P2");
  }
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  Statement& uncached = Connect(kUncached);
  uncached.ListCatalogsPage(Catalog("%"), "");
  uncached.ListCatalogsPage(Catalog("%"), "");
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 4u);
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 4u);
  EXPECT_EQ(log.Count("[CatalogListingCache]"), 0u);
}

TEST_F(CatalogListingTest, LaterPagesGoStraightToTheQueryService) {
  TwoCatalogsAndOneSubCatalog();
  Statement& statement = Connect(kCached);
  ombrel->catalogs_replies.clear();
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c3"}]})"));
  const auto page = statement.RetrieveCatalogEntriesPage(Catalog("%"), false, "", "P2");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].first, "c3");
  EXPECT_TRUE(drevo->Requests().empty());
  TwoCatalogsAndOneSubCatalog();
  const auto first = statement.RetrieveCatalogEntriesPage(Catalog("%"), false, "", "");
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.items[2], (std::pair<std::string, std::string>("lake", "DREVO")));  // after the query service's
}

class SubCatalogFailureTest : public CatalogListingTest {
 protected:
  // Three query-service pages: main, then c2, then c3; the data-catalog
  // listing fails with throttling.
  void Script() {
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c2"}],"NextToken":"P3"})"));
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c3"}]})"));
    drevo->catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  }
  static constexpr const char* kFailure =
      "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, ExceptionMessage: slow";
};

TEST_F(SubCatalogFailureTest, EnumerationRaisesTheFailure) {
  Statement& statement = Connect(kCached);
  Script();
  try {
    statement.ListCatalogsPage(Catalog("%"), "");
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), kFailure);
    EXPECT_EQ(e.GetSqlState(), "HY000");
  }
}

TEST_F(SubCatalogFailureTest, KnownCatalogGoesOnWithAWarning) {
  LogCapture log;
  Statement& statement = Connect(kCached);
  Script();
  const auto listing = statement.ListCatalogsPage(Catalog("main"), "");
  EXPECT_EQ(Names(listing.catalogs), std::vector<std::string>{"main"});
  EXPECT_TRUE(listing.sub_catalogs.empty());
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 1u);
  EXPECT_EQ(log.Count("Drevo sub-catalog enumeration failed; results are limited to the catalogs Ombrel lists"), 1u);
}

TEST_F(SubCatalogFailureTest, CatalogOnALaterPageReadsThePagesButReturnsTheFirst) {
  Statement& statement = Connect(kCached);
  Script();
  const auto listing = statement.ListCatalogsPage(Catalog("c3"), "");
  EXPECT_EQ(Names(listing.catalogs), std::vector<std::string>{"main"});
  EXPECT_EQ(listing.next_token, "P2");
  const auto sent = ombrel->Requests("ListDataCatalogs");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find("\"NextToken\":\"P3\""), std::string::npos);
}

TEST_F(SubCatalogFailureTest, UnknownCatalogRaisesAfterTheLastPage) {
  Statement& statement = Connect(kCached);
  Script();
  try {
    statement.ListCatalogsPage(Catalog("zz"), "");
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), kFailure);
  }
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 3u);
  // A failed listing is never stored: the next request asks again.
  Script();
  EXPECT_NO_THROW(statement.ListCatalogsPage(Catalog("main"), ""));
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 2u);
}

TEST_F(SubCatalogFailureTest, EndlessCatalogPagesEndTheSearchWithTheFailure) {
  Statement& statement = Connect(kCached);
  // A service that answers the token it was sent: one further page.
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c2"}],"NextToken":"P2"})"));
  drevo->catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  EXPECT_THROW(statement.ListCatalogsPage(Catalog("zz"), ""), SqlException);
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  // A service that hands out new tokens for ever: the cap.
  ombrel->catalogs_replies.clear();
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"T0"})"));
  for (int i = 1; i <= kMaxCatalogListingPages + 1; ++i) {
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[],"NextToken":"T)" + std::to_string(i) + "\"}"));
  }
  drevo->catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  try {
    statement.ListCatalogsPage(Catalog("zz"), "");
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), kFailure);
  }
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u + 1u + kMaxCatalogListingPages);
}

TEST_F(CatalogListingTest, SingleCatalogModeKeepsTheConfiguredCatalogAndSchema) {
  Statement& statement = Connect(std::string(kUncached) + ";UseSingleCatalogAndSchema=1;Catalog=MAIN;Schema=");
  TwoCatalogsAndOneSubCatalog();
  const auto entries = statement.RetrieveCatalogEntriesPage(Catalog(""), true, "MAIN", "");
  ASSERT_EQ(entries.items.size(), 1u);
  EXPECT_EQ(entries.items[0].first, "main");
  const std::size_t calls = ombrel->Requests("ListDataCatalogs").size();
  const auto names = statement.RetrieveCatalogNamesPage(Catalog("%"), "ignored");
  EXPECT_EQ(names.items, std::vector<std::string>{"MAIN"});
  EXPECT_EQ(names.next_token, "");
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), calls);

  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"finance"}],"NextToken":"N"})"));
  const auto schemas = statement.RetrieveSchemasPage("main", "");
  EXPECT_EQ(schemas.items, std::vector<std::string>{"default"});
  EXPECT_EQ(schemas.next_token, "N");

  Statement& finance = Connect(std::string(kUncached) + ";UseSingleCatalogAndSchema=1;Catalog=MAIN;Schema=FINANCE");
  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"finance"}]})"));
  EXPECT_EQ(finance.RetrieveSchemasPage("main", "").items, std::vector<std::string>{"finance"});
}

TEST_F(CatalogListingTest, DirectLookupAsksForTheOneUnescapedTable) {
  LogCapture log;
  Statement& statement = Connect(kUncached);
  ombrel->table_metadata_replies.push_back(Answer(
      R"({"TableMetadata":{"Name":"t_1","TableType":"EXTERNAL_TABLE","Columns":[{"Name":"a","Type":"int"},)"
      R"({"Name":"b","Type":"int"},{"Name":"c","Type":"int"}]}})"));
  const MetadataParameters parameters = GetCatalogParameters("c", "s", "t\\_1", "%", "", 0);
  const auto page = statement.RetrieveTablesWithColumnsPage(parameters, true, "c", "DREVO", "s", "t\\_1", "");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].name, "t_1");
  EXPECT_EQ(page.items[0].columns.size(), 3u);
  EXPECT_EQ(page.next_token, "");
  const auto sent = ombrel->Requests("GetTableMetadata");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("\"TableName\":\"t_1\""), std::string::npos);
  EXPECT_TRUE(ombrel->Requests("ListTableMetadata").empty());
  EXPECT_EQ(log.Count("[SQLColumns] Direct lookup of c . s . t_1 returned 3 columns of t_1"), 1u) << log.Text();
}

TEST_F(CatalogListingTest, DirectLookupFallsBackToTheListing) {
  LogCapture log;
  Statement& statement = Connect(kUncached);
  ombrel->table_metadata_replies.push_back(Answer(R"({"TableMetadata":{"Name":"t_1","TableType":"VIEW"}})"));
  ombrel->table_metadata_replies.push_back(Failure(16, "ResourceNotFoundException", "no table"));
  const std::string listed =
      R"({"TableMetadataList":[{"Name":"t_1","TableType":"VIEW","Columns":[{"Name":"a","Type":"int"}]}]})";
  ombrel->tables_replies.push_back(Answer(listed));
  ombrel->tables_replies.push_back(Answer(listed));
  const MetadataParameters parameters = GetCatalogParameters("c", "s", "t\\_1", "%", "", 0);
  for (int i = 0; i < 2; ++i) {
    const auto page = statement.RetrieveTablesWithColumnsPage(parameters, true, "c", "DREVO", "s", "t\\_1", "");
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].columns.size(), 1u);
  }
  EXPECT_EQ(log.Count("[SQLColumns] Direct table lookup failed, listing instead: direct lookup returned no columns"),
            1u);
  EXPECT_EQ(log.Count("[SQLColumns] Direct table lookup failed, listing instead: [NorvexOmbrel][OmbrelClientError]"),
            1u);
  EXPECT_EQ(ombrel->Requests("ListTableMetadata").size(), 2u);
  // A later page, or no direct-lookup flag, lists at once.
  statement.RetrieveTablesWithColumnsPage(parameters, true, "c", "DREVO", "s", "t\\_1", "T2");
  statement.RetrieveTablesWithColumnsPage(parameters, false, "c", "DREVO", "s", "t\\_1", "");
  EXPECT_EQ(ombrel->Requests("GetTableMetadata").size(), 2u);
  EXPECT_EQ(ombrel->Requests("ListTableMetadata").size(), 4u);
}

TEST_F(CatalogListingTest, TablePagesAndTableColumnsForTheResultSets) {
  Statement& statement = Connect(kUncached);
  ombrel->tables_replies.push_back(Answer(
      R"({"TableMetadataList":[{"Name":"t","TableType":"VIEW","Columns":[{"Name":"a","Type":"int"}]}],"NextToken":"N"})"));
  const auto tables = statement.RetrieveTablesPage("c", "HIVE", "s", "t%", "");
  ASSERT_EQ(tables.items.size(), 1u);
  EXPECT_EQ(tables.items[0], (std::pair<std::string, std::string>("t", "VIEW")));
  EXPECT_EQ(tables.next_token, "N");
  ombrel->table_metadata_replies.push_back(
      Answer(R"({"TableMetadata":{"Name":"t","Columns":[{"Name":"a","Type":"int"}],"PartitionKeys":[{"Name":"p","Type":"date"}]}})"));
  const auto columns = statement.RetrieveTableColumns("c", "s", "t");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].name, "p");
  EXPECT_EQ(columns[1].type, "date");
}

}  // namespace
}  // namespace ombrel::testing
