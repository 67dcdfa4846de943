// The catalog service over recording fakes of the query-service and
// data-catalog clients: which calls and bodies each listing sends, the
// data-catalog fallback with its "drevo:" tokens, the skips, the failures and
// the SHOW TABLES listing.

#include "metadata_fetcher/ombrel_catalog_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/fake_ombrel_api_client.h"
#include "../query/log_capture.h"
#include "catalog_fakes.h"
#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "fake_drevo_api_client.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

// Each test queues replies on the fakes, builds a service with Service(), calls it, and then
// compares the recorded requests. The service is not a member, so a test can still change the
// settings before building it.
class CatalogServiceTest : public ::testing::Test {
 protected:
  FakeOmbrelApiClient ombrel;
  FakeDrevoApiClient drevo;
  ConnectionSettings settings;
  FakeCatalogQueryService queries;
  FakeCatalogResultService results;
  BodyOracle bodies;

  // V4 is the engine under which the SHOW TABLES tests expect the double-quoted statement and a
  // heading row. Tests for the other form resolve V3 before they build the service.
  void SetUp() override {
    settings.SetDefaultValues();
    settings.SetResolvedEngine(ombrel::engine::EngineVersion::V4);
  }

  // A null data-catalog pointer is how a service without the fallback is made. The fakes are
  // fixture members and so outlive the service a test builds from them.
  OmbrelCatalogService Service(bool with_drevo = true) {
    return OmbrelCatalogService(ombrel, settings, queries, results, with_drevo ? &drevo : nullptr);
  }

  // The SqlException a call throws; fails the test when it throws none.
  template <typename F>
  SqlException Thrown(F&& call) {
    try {
      call();
    } catch (const SqlException& e) {
      return e;
    }
    // ADD_FAILURE does not leave the function, so a value is still needed; the exception returned
    // next only lets the caller's checks run on.
    ADD_FAILURE() << "no SqlException";
    return SqlException("none", "00000", SQL_SUCCESS);
  }
};

TEST_F(CatalogServiceTest, CatalogPagesSendTheWorkGroupAndPassTokensThrough) {
  // The third entry has no "Type", which must come out as an empty string and not drop the
  // catalog.
  ombrel.catalogs_replies.push_back(Answer(
      R"({"DataCatalogsSummary":[{"CatalogName":"main","Type":"SKARVEL"},{"CatalogName":"x","Type":"LAKEHOUSE"},)"
      R"({"CatalogName":"bare"}],"NextToken":"T1"})"));
  ombrel.catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[]})"));
  auto service = Service();
  const auto first = service.RetrieveCatalogsPage("");
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.items[0].name, "main");
  EXPECT_EQ(first.items[0].type, "SKARVEL");
  EXPECT_EQ(first.items[1].type, "LAKEHOUSE");  // unknown types keep their text
  EXPECT_EQ(first.items[2].type, "");
  EXPECT_EQ(first.next_token, "T1");
  // A reply without "NextToken" ends the listing with an empty token.
  EXPECT_EQ(service.RetrieveCatalogsPage("T1").next_token, "");
  const auto sent = ombrel.Requests("ListDataCatalogs");
  ASSERT_EQ(sent.size(), 2u);
  // An empty token is left out of the body altogether; it is not sent as an empty string.
  bodies.Expect(sent[0].body, R"({"WorkGroup":"primary"})");
  bodies.Expect(sent[1].body, R"({"NextToken":"T1","WorkGroup":"primary"})");
  bodies.Check();
}

TEST_F(CatalogServiceTest, CatalogListingFailureIsHy000) {
  // Unlike the schema and table listings, a denial here is not turned into an empty page: it is
  // thrown.
  ombrel.catalogs_replies.push_back(Failure(15, "AccessDeniedException", "no catalogs"));
  auto service = Service();
  const SqlException e = Thrown([&] { service.RetrieveCatalogsPage(""); });
  EXPECT_EQ(e.GetSqlState(), "HY000");
  EXPECT_STREQ(e.what(),
               "[NorvexOmbrel][OmbrelClientError]: ExceptionName: AccessDeniedException, ErrorType: 15, "
               "ExceptionMessage: no catalogs");
}

// A listing that failed for want of memory (the SDK's memory error, 26) is std::bad_alloc, which every
// driver call reports as HY001, on the query service's listings and on the data catalog's fallback.
TEST_F(CatalogServiceTest, ListingsThatRanOutOfMemoryAreBadAlloc) {
  // The error name is empty, so the number 26 is what has to identify the memory error.
  ombrel.catalogs_replies.push_back(Failure(26, "", "Memory allocation failed while making the request"));
  auto service = Service();
  EXPECT_THROW(service.RetrieveCatalogsPage(""), std::bad_alloc);
  // The denial only opens the way to the fallback; the memory error then comes from the data
  // catalog and must not be wrapped in an SqlException.
  ombrel.databases_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.databases_replies.push_back(DrevoFailure(26, "", "Memory allocation failed while making the request"));
  EXPECT_THROW(service.RetrieveSchemasPage("acct/lake", ""), std::bad_alloc);
}

TEST_F(CatalogServiceTest, SchemaPagesSendCatalogWorkGroupAndAttributes) {
  ombrel.databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"a"},{"Name":"b"}],"NextToken":"N"})"));
  auto service = Service();
  const auto page = service.RetrieveSchemasPage("NvxDataCatalog", "");
  EXPECT_EQ(page.items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(page.next_token, "N");
  // The page this returns is not looked at; the call is made for the body it sends, which must
  // carry the token.
  service.RetrieveSchemasPage("NvxDataCatalog", "N");
  const auto sent = ombrel.Requests("ListDatabases");
  ASSERT_EQ(sent.size(), 2u);
  bodies.Expect(sent[0].body, R"({"CatalogName":"NvxDataCatalog","WorkGroup":"primary","AttributesToGet":["NAME"]})");
  bodies.Expect(sent[1].body,
                R"({"CatalogName":"NvxDataCatalog","NextToken":"N","WorkGroup":"primary","AttributesToGet":["NAME"]})");
  bodies.Check();
  // A listing that succeeds never consults the data catalog.
  EXPECT_TRUE(drevo.Requests().empty());
}

TEST_F(CatalogServiceTest, DeniedMultiLevelCatalogListsSchemasThroughDrevoPages) {
  // Denial together with a '/' in the catalog name and an available data-catalog client is what
  // starts the fallback.
  ombrel.databases_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.databases_replies.push_back(DrevoAnswer(R"({"DatabaseList":[{"Name":"s1"}],"NextToken":"T"})"));
  drevo.databases_replies.push_back(DrevoAnswer(R"({"DatabaseList":[{"Name":"s2"}]})"));
  auto service = Service();
  const auto first = service.RetrieveSchemasPage("acct/lake", "");
  EXPECT_EQ(first.items, std::vector<std::string>{"s1"});
  // The prefix tells the next call which service issued the token. Without it, "T" would go to the
  // query service, which did not issue it.
  EXPECT_EQ(first.next_token, "drevo:T");
  const auto second = service.RetrieveSchemasPage("acct/lake", first.next_token);
  EXPECT_EQ(second.items, std::vector<std::string>{"s2"});
  EXPECT_EQ(second.next_token, "");  // never the bare prefix
  // The second call went straight to the data catalog because of its token, so the query service
  // was asked just once.
  EXPECT_EQ(ombrel.Requests("ListDatabases").size(), 1u);
  const auto sent = drevo.Requests("GetDatabases");
  ASSERT_EQ(sent.size(), 2u);
  bodies.Expect(sent[0].body, R"({"CatalogId":"acct/lake"})");
  // The prefix is stripped before sending: "drevo:T" goes out as "T".
  bodies.Expect(sent[1].body, R"({"CatalogId":"acct/lake","NextToken":"T"})");
  bodies.Check();
}

TEST_F(CatalogServiceTest, SchemaSkipsGiveEmptyPagesWithoutDrevo) {
  LogCapture log;
  // Each row breaks one condition of the fallback: no '/' in the name, no client, a query-service
  // token that shows the listing is already under way, or an error other than a denial. All of
  // them must give an empty last page, so the caller's loop ends without an exception.
  const struct {
    const char* name;
    std::string catalog;
    std::string token;
    ScriptedReply reply;
    bool with_drevo;
    const char* line;
  } cases[] = {
      {"denied, no '/'", "sales", "", Failure(15, "AccessDeniedException", "no"), true,
       "its databases will not be listed: ombrel:ListDatabases denied ( no )"},
      {"denied, no client", "acct/lake", "", Failure(15, "AccessDeniedException", "no"), false,
       "ombrel:ListDatabases denied"},
      {"denied continuation", "acct/lake", "T", Failure(15, "AccessDenied", "no"), true,
       "ombrel:ListDatabases denied"},
      {"metadata", "sales", "", Failure(131, "MetadataException", "gone"), true,
       "during schema listing — catalog not accessible:  gone"},
      {"metadata continuation", "acct/lake", "T", Failure(131, "MetadataException", "gone"), true,
       "catalog not accessible"},
  };
  for (const auto& c : cases) {
    ombrel.databases_replies.push_back(c.reply);
    // Built anew for each row because with_drevo decides at construction whether a fallback
    // exists.
    auto service = Service(c.with_drevo);
    const auto page = service.RetrieveSchemasPage(c.catalog, c.token);
    EXPECT_TRUE(page.items.empty()) << c.name;
    EXPECT_EQ(page.next_token, "") << c.name;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.name << "\n" << log.Text();
  }
  // Checked once after the loop, so it covers all the rows together.
  EXPECT_TRUE(drevo.Requests().empty());
}

TEST_F(CatalogServiceTest, DrevoTokenForACatalogWithoutFallbackGoesToTheQueryServiceUnchanged) {
  auto service = Service();
  // The prefix alone does not route a call. "sales" has no '/', and the second service has no
  // data-catalog client, so both tokens are treated as the query service's own and keep their
  // prefix.
  service.RetrieveSchemasPage("sales", "drevo:T");
  auto without = Service(false);
  without.RetrieveSchemasPage("acct/lake", "drevo:U");
  const auto sent = ombrel.Requests("ListDatabases");
  ASSERT_EQ(sent.size(), 2u);
  bodies.Expect(sent[0].body,
                R"({"CatalogName":"sales","NextToken":"drevo:T","WorkGroup":"primary","AttributesToGet":["NAME"]})");
  bodies.Expect(sent[1].body,
                R"({"CatalogName":"acct/lake","NextToken":"drevo:U","WorkGroup":"primary","AttributesToGet":["NAME"]})");
  bodies.Check();
  EXPECT_TRUE(drevo.Requests().empty());
}

TEST_F(CatalogServiceTest, FailedFallbackNamesTheDenialOnTheFirstPageOnly) {
  // One denial is enough for two calls, since the second carries a prefixed token and skips the
  // query service.
  ombrel.databases_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.databases_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  drevo.databases_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  auto service = Service();
  const SqlException first = Thrown([&] { service.RetrieveSchemasPage("acct/lake", ""); });
  EXPECT_EQ(first.GetSqlState(), "HY000");
  EXPECT_EQ(first.GetNativeError(), 0);
  // The first page met both errors in one call, so the message gives the data catalog's failure
  // and adds the query service's denial in parentheses.
  EXPECT_STREQ(first.what(),
               "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, "
               "ExceptionMessage: slow (Drevo fallback after Ombrel denial: no)");
  // A continuation has seen no denial itself, so its message holds only the data catalog's
  // failure.
  const SqlException later = Thrown([&] { service.RetrieveSchemasPage("acct/lake", "drevo:T"); });
  EXPECT_STREQ(later.what(),
               "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, "
               "ExceptionMessage: slow");
}

TEST_F(CatalogServiceTest, DeniedDrevoContinuationIsSkippedNamingTheFirstPage) {
  LogCapture log;
  // No query-service reply is queued, as the prefixed token leads directly to the data catalog. A
  // denial there is skipped, while the throttling failure in the test above is thrown.
  drevo.databases_replies.push_back(DrevoFailure(15, "AccessDeniedException", "drevo says no"));
  auto service = Service();
  const auto page = service.RetrieveSchemasPage("acct/lake", "drevo:T");
  EXPECT_TRUE(page.items.empty());
  // The text of the first denial belonged to an earlier call and is not at hand, so the log line
  // says "denied on the first page" in its place.
  EXPECT_NE(log.Text().find("ombrel:ListDatabases ( denied on the first page ), drevo:GetDatabases ( drevo says no"),
            std::string::npos)
      << log.Text();
}

TEST_F(CatalogServiceTest, RetrieveTableFallsBackToDrevoAndSurvivesAMissingTable) {
  ombrel.table_metadata_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  // A table missing from the data catalog is not an error: the caller gets an entry with the
  // requested name, an empty type and no columns.
  drevo.table_replies.push_back(DrevoFailure(140, "EntityNotFoundException", "none"));
  auto service = Service();
  const OmbrelTableInfo table = service.RetrieveTable("acct/lake", "s", "t");
  EXPECT_EQ(table.name, "t");
  EXPECT_EQ(table.type, "");
  EXPECT_TRUE(table.columns.empty());
  const auto sent = drevo.Requests("GetTable");
  ASSERT_EQ(sent.size(), 1u);
  bodies.Expect(ombrel.Requests("GetTableMetadata").at(0).body,
                R"({"CatalogName":"acct/lake","DatabaseName":"s","TableName":"t","WorkGroup":"primary"})");
  // The two services name the same things differently: "CatalogName" and "TableName" become
  // "CatalogId" and "Name".
  bodies.Expect(sent[0].body, R"({"CatalogId":"acct/lake","DatabaseName":"s","Name":"t"})");
  bodies.Check();
}

TEST_F(CatalogServiceTest, RetrieveTableColumnsFromEitherService) {
  ombrel.table_metadata_replies.push_back(Answer(
      R"({"TableMetadata":{"Name":"t","TableType":"EXTERNAL_TABLE","Columns":[{"Name":"c1","Type":"int",)"
      R"("Comment":"x"},{"Name":"c2","Type":"array<int>"}],"PartitionKeys":[{"Name":"p1","Type":"string"}]}})"));
  // This second reply is for the RetrieveColumns call below, which is denied and goes on to the
  // data catalog.
  ombrel.table_metadata_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.table_replies.push_back(DrevoAnswer(
      R"({"Table":{"Name":"t","TableType":"VIEW","StorageDescriptor":{"Columns":[{"Name":"d1","Type":"date"}]},)"
      R"("PartitionKeys":[{"Name":"q","Type":"int"}]}})"));
  auto service = Service();
  const OmbrelTableInfo table = service.RetrieveTable("c", "s", "t");
  EXPECT_EQ(table.type, "EXTERNAL_TABLE");
  // Partition keys are appended after the ordinary columns, so c1, c2 and p1 make three, with p1
  // last.
  ASSERT_EQ(table.columns.size(), 3u);
  EXPECT_EQ(table.columns[1].type, "array<int>");
  EXPECT_EQ(table.columns[2].name, "p1");
  const auto columns = service.RetrieveColumns("acct/lake", "s", "t");
  // In the data catalog's reply the columns sit inside "StorageDescriptor" and the partition keys
  // beside it; both must be read to get d1 and then q.
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "d1");
  EXPECT_EQ(columns[1].name, "q");
}

TEST_F(CatalogServiceTest, RetrieveTableFailuresThrowWithoutFallback) {
  // The two replies cover the two ways to miss the fallback: a denial for a name without '/', and
  // a name with '/' whose error is not a denial. A single-table lookup throws in both cases, where
  // a listing would return an empty page.
  ombrel.table_metadata_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  ombrel.table_metadata_replies.push_back(Failure(131, "MetadataException", "gone"));
  auto service = Service();
  EXPECT_STREQ(Thrown([&] { service.RetrieveTable("sales", "s", "t"); }).what(),
               "[NorvexOmbrel][OmbrelClientError]: ExceptionName: AccessDeniedException, ErrorType: 15, "
               "ExceptionMessage: no");
  EXPECT_EQ(Thrown([&] { service.RetrieveTable("acct/lake", "s", "t"); }).GetSqlState(), "HY000");
  EXPECT_TRUE(drevo.Requests().empty());
}

TEST_F(CatalogServiceTest, TablePagesCarryColumnsOnlyWhenAskedAndFilterByExpression) {
  const std::string page =
      R"({"TableMetadataList":[{"Name":"t1","TableType":"EXTERNAL_TABLE","Columns":[{"Name":"c1","Type":"int"},)"
      R"({"Name":"c2","Type":"int"}],"PartitionKeys":[{"Name":"p1","Type":"int"}]}],"NextToken":"N"})";
  // The same page is served twice, so any difference between the two results comes from the
  // with-columns argument.
  ombrel.tables_replies.push_back(Answer(page));
  ombrel.tables_replies.push_back(Answer(page));
  auto service = Service();
  const auto with = service.RetrieveTablesPage("c", "DREVO", "s", "", true, "");
  ASSERT_EQ(with.items.size(), 1u);
  ASSERT_EQ(with.items[0].columns.size(), 3u);
  EXPECT_EQ(with.items[0].columns[2].name, "p1");
  EXPECT_EQ(with.next_token, "N");
  // The pattern becomes a regular expression: '.', '(' and ')' are escaped and '%' turns into
  // ".*", so "a.b(c)%" is sent as a\.b\(c\).* with the backslashes doubled by JSON.
  const auto without = service.RetrieveTablesPage("c", "DREVO", "s", "a.b(c)%", false, "N");
  EXPECT_TRUE(without.items[0].columns.empty());
  const auto sent = ombrel.Requests("ListTableMetadata");
  ASSERT_EQ(sent.size(), 2u);
  // The empty pattern and the empty token both leave their keys out of the body.
  bodies.Expect(sent[0].body, R"({"CatalogName":"c","DatabaseName":"s","WorkGroup":"primary"})");
  bodies.Expect(sent[1].body,
                R"({"CatalogName":"c","DatabaseName":"s","Expression":"a\\.b\\(c\\).*","NextToken":"N",)"
                R"("WorkGroup":"primary"})");
  bodies.Check();
}

TEST_F(CatalogServiceTest, DeniedMultiLevelCatalogListsTablesThroughDrevo) {
  ombrel.tables_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.tables_replies.push_back(DrevoAnswer(
      R"({"TableList":[{"Name":"t","TableType":"VIEW","StorageDescriptor":{"Columns":[{"Name":"c1","Type":"int"}]},)"
      R"("PartitionKeys":[{"Name":"p1","Type":"int"}]}],"NextToken":"D"})"));
  // Answers the second call, whose prefixed token reaches the data catalog without asking the
  // query service again.
  drevo.tables_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  auto service = Service();
  const auto first = service.RetrieveTablesPage("acct/lake", "DREVO", "s", "t%", true, "");
  ASSERT_EQ(first.items.size(), 1u);
  // One ordinary column and one partition key, here from the fallback's reply.
  EXPECT_EQ(first.items[0].columns.size(), 2u);
  EXPECT_EQ(first.next_token, "drevo:D");
  EXPECT_STREQ(Thrown([&] { service.RetrieveTablesPage("acct/lake", "DREVO", "s", "t%", true, "drevo:D"); }).what(),
               "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, "
               "ExceptionMessage: slow");
  EXPECT_EQ(ombrel.Requests("ListTableMetadata").size(), 1u);
  const auto sent = drevo.Requests("GetTables");
  ASSERT_EQ(sent.size(), 2u);
  bodies.Expect(sent[0].body, R"({"CatalogId":"acct/lake","DatabaseName":"s","Expression":"t.*"})");
  // The expression is sent again with the token; both pages have to be filtered by the same "t.*".
  bodies.Expect(sent[1].body, R"({"CatalogId":"acct/lake","DatabaseName":"s","Expression":"t.*","NextToken":"D"})");
  bodies.Check();
}

TEST_F(CatalogServiceTest, TableSkipsAndFailures) {
  LogCapture log;
  // The replies are used in this order by the three calls below: the first two errors are skipped
  // with an empty page, the third is thrown.
  ombrel.tables_replies.push_back(Failure(131, "MetadataException", "gone"));
  ombrel.tables_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  ombrel.tables_replies.push_back(Failure(13, "ThrottlingException", "slow"));
  auto service = Service();
  EXPECT_TRUE(service.RetrieveTablesPage("c", "", "s", "", false, "").items.empty());
  EXPECT_TRUE(service.RetrieveTablesPage("c", "", "s", "", false, "").items.empty());
  EXPECT_EQ(Thrown([&] { service.RetrieveTablesPage("c", "", "s", "", false, ""); }).GetSqlState(), "HY000");
  EXPECT_NE(log.Text().find("during table listing — catalog not accessible:  gone"), std::string::npos);
  EXPECT_NE(log.Text().find("ombrel:ListTableMetadata denied ( no )"), std::string::npos);
}

// Switches table listing from the metadata call to a SHOW TABLES query, which also needs the
// catalog type "SKARVEL" in the call itself.
class ShowTablesTest : public CatalogServiceTest {
 protected:
  // The base runs first so that this setting is laid over the defaults.
  void SetUp() override {
    CatalogServiceTest::SetUp();
    settings.SetParameter("UseQueryToListTables", "1");
  }
};

TEST_F(ShowTablesTest, DuckDbDropsTheHeaderFiltersLocallyAndSortsAcrossPages) {
  // The first row of the first page, "name", is the heading and is dropped. The second page has no
  // heading, so "b1" must be kept.
  results.pages.push_back({ResultPage({"name", "bz", "a"}, "P2"), std::nullopt});
  results.pages.push_back({ResultPage({"b1"}), std::nullopt});
  auto service = Service();
  const auto page = service.RetrieveTablesPage("SKARVEL_CAT", "SKARVEL", "main", "b%", true, "ignored");
  // "b%" removes "a", and sorting happens after both pages are joined: "bz" came first but ends up
  // behind "b1".
  EXPECT_EQ(Names(page.items), (std::vector<std::string>{"b1", "bz"}));
  for (const auto& t : page.items) {
    EXPECT_EQ(t.type, "EXTERNAL");
    EXPECT_TRUE(t.columns.empty());
  }
  // The result pages are read to the end within one call, so the caller sees a single last page.
  EXPECT_EQ(page.next_token, "");
  ASSERT_EQ(queries.executed.size(), 1u);
  // The pattern is not part of this statement, which is why the rows have to be filtered
  // afterwards.
  EXPECT_EQ(queries.executed[0].query, "SHOW TABLES FROM \"main\"");
  EXPECT_EQ(queries.executed[0].catalog, "SKARVEL_CAT");
  EXPECT_EQ(queries.executed[0].schema, "main");
  EXPECT_TRUE(queries.executed[0].use_own_catalog_and_schema);
  EXPECT_EQ(queries.executed[0].cancel_flag, nullptr);
  // The token "ignored" given by the caller is never sent; the reading starts at the first result
  // page and follows only the tokens found there.
  EXPECT_EQ(results.tokens_sent, (std::vector<std::string>{"", "P2"}));
  EXPECT_EQ(results.fetch_sizes, (std::vector<unsigned long>{1000, 1000}));
  EXPECT_TRUE(ombrel.Requests("ListTableMetadata").empty());
}

// The statement runs in a real DuckDB; its rows, behind the heading row the
// query service puts first, become the listing.
TEST_F(ShowTablesTest, DuckDbStatementRunsInDuckDb) {
  const std::filesystem::path duckdb_dir =
      std::filesystem::path(OMBREL_CATALOG_TEST_DIR) / ".." / "query" / "syntax" / "duckdb_check";
  // A missing package fails the test here with a hint, before anything tries to run the script.
  ASSERT_TRUE(std::filesystem::exists(duckdb_dir / "node_modules" / "@duckdb" / "node-api"))
      << "@duckdb/node-api is not installed: run \"npm ci\" in " << duckdb_dir;
  auto service = Service();
  std::string sql;
  // Capture the statement the service runs, then answer from DuckDB.
  results.pages.push_back({ResultPage({}), std::nullopt});
  // The first call exists only to make the service issue its statement; its empty listing is not
  // used.
  service.RetrieveTablesPage("memory", "SKARVEL", "main", "b%", false, "");
  ASSERT_EQ(queries.executed.size(), 1u);
  sql = queries.executed[0].query;
  // The delimiter j is needed because the text itself contains )" and would end a plain raw
  // string. Table "a" tests the local filter, and "b2" in another schema matches "b%" but must not
  // be listed.
  const std::string setup =
      R"j(["CREATE TABLE main.a(x INT)","CREATE TABLE main.bz(x INT)","CREATE TABLE main.b1(x INT)",)j"
      R"j("CREATE SCHEMA other","CREATE TABLE other.b2(x INT)"])j";
  // NODE_PATH lets the script find the package in the other test directory.
  const OracleVerdict verdict = RunOracle("NODE_PATH='" + (duckdb_dir / "node_modules").string() + "' node '" +
                                              OMBREL_CATALOG_TEST_DIR + "/show_tables_duckdb.js' {cases}",
                                          "{\"setup\":" + setup + ",\"sql\":" + JsonString(sql) + "}");
  ASSERT_EQ(verdict.exit_status, 0) << sql << "\n" << verdict.output;
  std::vector<std::string> names{"name"};  // the heading row
  std::istringstream lines(verdict.output);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin with "ROW" and a tab are table names; the four leading characters are
    // cut off. Other output is ignored.
    if (line.rfind("ROW\t", 0) == 0) names.push_back(line.substr(4));
  }
  // The cells point into the strings of names, so names must not be changed while they are in use.
  std::vector<const char*> cells;
  for (const std::string& n : names) cells.push_back(n.c_str());
  // Queued after the first call used up its empty page, so the second call reads the rows that
  // DuckDB returned.
  results.pages.push_back({ResultPage(cells), std::nullopt});
  const auto page = service.RetrieveTablesPage("memory", "SKARVEL", "main", "b%", false, "");
  EXPECT_EQ(Names(page.items), (std::vector<std::string>{"b1", "bz"})) << verdict.output;
}

TEST_F(ShowTablesTest, TrinoAppliesThePatternInTheStatement) {
  settings.SetResolvedEngine(ombrel::engine::EngineVersion::V3);
  // "zz" does not match "b%" on purpose: a local filter would remove it. It is also the first row
  // and would be lost if a heading were dropped.
  results.pages.push_back({ResultPage({"zz", "b1"}), std::nullopt});
  auto service = Service();
  const auto page = service.RetrieveTablesPage("c", "SKARVEL", "main", "b%", false, "");
  EXPECT_EQ(Names(page.items), (std::vector<std::string>{"b1", "zz"}));  // no local filter, no header
  ASSERT_EQ(queries.executed.size(), 1u);
  EXPECT_EQ(queries.executed[0].query, "SHOW TABLES in `main` 'b%'");
}

TEST_F(ShowTablesTest, TrinoPatternWithAnUnpairedBackslashSendsNothing) {
  settings.SetResolvedEngine(ombrel::engine::EngineVersion::V3);
  auto service = Service();
  // The C++ literal is "b" followed by three backslashes. The first two form a pair and the third
  // has nothing to escape.
  const SqlException e = Thrown([&] { service.RetrieveTablesPage("c", "SKARVEL", "main", "b\\\\\\", false, ""); });
  EXPECT_EQ(e.GetSqlState(), "HY000");
  EXPECT_STREQ(e.what(), "Table name pattern ends with an unpaired backslash");
  // The pattern is rejected before the statement is run, so neither a query nor a result fetch
  // takes place.
  EXPECT_TRUE(queries.executed.empty());
  EXPECT_TRUE(results.fetch_sizes.empty());
}

TEST_F(ShowTablesTest, RowsWithoutCellsAreSkippedAndMayBeTheHeader) {
  // The first row is dropped as the heading even though it has no cell, so "b" is not mistaken for
  // it. The later empty row is skipped, which leaves "b" and "a" to be sorted.
  results.pages.push_back({ResultPage({nullptr, "b", nullptr, "a"}), std::nullopt});
  auto service = Service();
  EXPECT_EQ(Names(service.RetrieveTablesPage("c", "SKARVEL", "main", "", false, "").items),
            (std::vector<std::string>{"a", "b"}));
}

TEST_F(ShowTablesTest, FailedResultPageIsHy000) {
  // An error in the second member makes the fetch fail. The statement itself was accepted, and the
  // failure of its result is thrown, not turned into an empty listing.
  results.pages.push_back({"", Nvx::Ombrel::OmbrelError(Nvx::Ombrel::OmbrelErrors::INTERNAL_SERVER,
                                                        "InternalServerException", "boom", false)});
  auto service = Service();
  EXPECT_STREQ(Thrown([&] { service.RetrieveTablesPage("c", "SKARVEL", "main", "", false, ""); }).what(),
               "[NorvexOmbrel][OmbrelClientError]: ExceptionName: InternalServerException, ErrorType: 129, "
               "ExceptionMessage: boom");
}

TEST_F(ShowTablesTest, OtherSettingOrTypeSpellingUsesTheListing) {
  auto service = Service();
  // The type is compared by exact spelling, so lower case leads to the metadata listing even with
  // the setting on.
  service.RetrieveTablesPage("c", "skarvel", "main", "", false, "");
  // Here the type fits but the setting does not: only "1" turns the query on, and "true" counts as
  // off.
  settings.SetParameter("UseQueryToListTables", "true");
  service.RetrieveTablesPage("c", "SKARVEL", "main", "", false, "");
  EXPECT_TRUE(queries.executed.empty());
  EXPECT_EQ(ombrel.Requests("ListTableMetadata").size(), 2u);
}

TEST(DrevoToken, MarksOnlyNonEmptyTokens) {
  // An empty token means the last page. With a prefix it would look like a continuation, and a
  // caller paging until the token is empty would not stop.
  EXPECT_EQ(ToDrevoToken(""), "");
  EXPECT_EQ(ToDrevoToken("T"), "drevo:T");
  EXPECT_EQ(kDrevoTokenPrefix, "drevo:");
}

}  // namespace
}  // namespace ombrel::testing
