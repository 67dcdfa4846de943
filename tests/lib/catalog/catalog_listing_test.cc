// The statement's shared catalogue listing over real connects: the
// process-wide cache and its key, the data-catalog failure that travels in the
// listing until a request decides whether it matters, the catalog and schema
// pages in single-catalog mode, and the direct table lookup of SQLColumns.

#include <nvx/core/auth/NVXCredentialsProvider.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "../query/log_capture.h"
#include "catalog_connection_fixture.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

// The two connection strings differ in the caching switch alone, so any difference in request
// counts between tests using one or the other comes from the shared listing cache.
constexpr const char* kCached = "DSN=mydsn;EngineVersion=DuckDB;EnableConnectionCaching=1";
constexpr const char* kUncached = "DSN=mydsn;EngineVersion=DuckDB";

// Two separate connections built from the same string produce the same cache key, so the listing
// fetched by the first one answers the second. The scripted services must see one request each,
// although two statements asked for a page.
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
  // The first call fetches and the second reads the cache, hence a single line. Its figures count
  // main and other for the query service and lake for the data catalog.
  EXPECT_EQ(log.Count("[CatalogListingCache] Using cached catalog listing: 2 Ombrel and 1 Drevo catalogs"), 1u);

  // Other credentials make another key.
  *secret = "secret-2";
  // The changed secret was in place before this new connection was made, so its key misses the
  // cache and both services need a fresh script. Each request count goes from 1 to 2.
  TwoCatalogsAndOneSubCatalog();
  Connect(kCached).ListCatalogsPage(Catalog("%"), "");
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 2u);
}

// Two ways past the cache: a listing that still carries a next token is only part of the catalogs
// and is not shared, and a connection without the switch never uses the cache.
TEST_F(CatalogListingTest, ListingWithASecondPageOrWithoutCachingIsFetchedEachTime) {
  LogCapture log;
  Statement& cached = Connect(kCached);
  for (int i = 0; i < 2; ++i) {
    // One incomplete page per pass. If the first had been stored, the second pass would find it
    // and the request count below would stay at 1.
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
    EXPECT_EQ(cached.ListCatalogsPage(Catalog("%"), "").next_token, "P2");
  }
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  Statement& uncached = Connect(kUncached);
  uncached.ListCatalogsPage(Catalog("%"), "");
  uncached.ListCatalogsPage(Catalog("%"), "");
  // Two requests from the cached statement and two from the uncached one. The data catalog is
  // asked just as often, once with each first page.
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 4u);
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 4u);
  // Neither connection may write a cache line: the partial listing is not read back from the
  // cache, and the uncached statement does not consult it.
  EXPECT_EQ(log.Count("[CatalogListingCache]"), 0u);
}

// A non-empty token means the caller is past the first page. Sub-catalogs are added to the first
// page, so asking the data catalog again here would list them a second time.
TEST_F(CatalogListingTest, LaterPagesGoStraightToTheQueryService) {
  TwoCatalogsAndOneSubCatalog();
  Statement& statement = Connect(kCached);
  // Drops the query-service replies queued at the start, leaving the c3 page as the next answer.
  ombrel->catalogs_replies.clear();
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c3"}]})"));
  const auto page = statement.RetrieveCatalogEntriesPage(Catalog("%"), false, "", "P2");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].first, "c3");
  EXPECT_TRUE(drevo->Requests().empty());
  TwoCatalogsAndOneSubCatalog();
  const auto first = statement.RetrieveCatalogEntriesPage(Catalog("%"), false, "", "");
  // With an empty token the page is the merged one: main and other from the query service, then
  // lake, which makes three.
  ASSERT_EQ(first.items.size(), 3u);
  EXPECT_EQ(first.items[2], (std::pair<std::string, std::string>("lake", "DREVO")));  // after the query service's
}

// Common script for a data-catalog listing that fails while the query service works. The failure
// is kept with the listing, and the catalog argument decides its fate: a pattern for everything
// raises it, a name the query service lists lets the call go on, and a name found on no page
// raises it at the end.
class SubCatalogFailureTest : public CatalogListingTest {
 protected:
  // Three query-service pages: main, then c2, then c3; the data-catalog
  // listing fails with throttling.
  void Script() {
    // Replies are handed out in the order queued, and each token leads to the next page: P2 to c2,
    // P3 to c3. The last page has no token, which ends the search.
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c2"}],"NextToken":"P3"})"));
    ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c3"}]})"));
    drevo->catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  }
  // The whole message is compared, so the exception name, the code 13 and the text "slow" given to
  // the scripted failure must all come through unchanged.
  static constexpr const char* kFailure =
      "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, ExceptionMessage: slow";
};

// The pattern % asks for every catalog, so a list without the sub-catalogs would be silently
// incomplete. The failure therefore reaches the caller as an exception with the general state
// HY000.
TEST_F(SubCatalogFailureTest, EnumerationRaisesTheFailure) {
  Statement& statement = Connect(kCached);
  Script();
  try {
    statement.ListCatalogsPage(Catalog("%"), "");
    // Reached when the call returns normally. Without it a missing exception would skip the checks
    // in the handler and the test would pass.
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), kFailure);
    EXPECT_EQ(e.GetSqlState(), "HY000");
  }
}

// The name asked for is on the first page, so the sub-catalogs can't change the answer. The call
// succeeds and leaves a warning in the log instead.
TEST_F(SubCatalogFailureTest, KnownCatalogGoesOnWithAWarning) {
  LogCapture log;
  Statement& statement = Connect(kCached);
  Script();
  const auto listing = statement.ListCatalogsPage(Catalog("main"), "");
  EXPECT_EQ(Names(listing.catalogs), std::vector<std::string>{"main"});
  EXPECT_TRUE(listing.sub_catalogs.empty());
  // The name was found at once, so the pages behind P2 and P3 are not requested.
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 1u);
  EXPECT_EQ(log.Count("Drevo sub-catalog enumeration failed; results are limited to the catalogs Ombrel lists"), 1u);
}

// Finding c3 takes all three pages, but that search only settles whether the failure matters. The
// caller still gets page one with token P2, so its own paging continues from there and misses
// nothing.
TEST_F(SubCatalogFailureTest, CatalogOnALaterPageReadsThePagesButReturnsTheFirst) {
  Statement& statement = Connect(kCached);
  Script();
  const auto listing = statement.ListCatalogsPage(Catalog("c3"), "");
  EXPECT_EQ(Names(listing.catalogs), std::vector<std::string>{"main"});
  EXPECT_EQ(listing.next_token, "P2");
  const auto sent = ombrel->Requests("ListDataCatalogs");
  ASSERT_EQ(sent.size(), 3u);
  // The third request must carry the token from the second reply. Sending P2 again would read the
  // same page twice.
  EXPECT_NE(sent[2].body.find("\"NextToken\":\"P3\""), std::string::npos);
}

// The name is on none of the three pages, so it may belong to the sub-catalogs that could not be
// listed. An empty result would hide that, and the stored failure is raised once the pages run
// out.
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
  // One request belongs to the failed listing and one to the repeat. A count of 1 would mean the
  // failure had been served from the cache.
  EXPECT_EQ(drevo->Requests("GetCatalogs").size(), 2u);
}

// The search for an unknown name follows tokens supplied by the service, so it needs an end of its
// own. Both endings raise the stored failure rather than loop.
TEST_F(SubCatalogFailureTest, EndlessCatalogPagesEndTheSearchWithTheFailure) {
  Statement& statement = Connect(kCached);
  // A service that answers the token it was sent: one further page.
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"P2"})"));
  // This reply to token P2 names P2 again. Following it would fetch the same page for ever, so the
  // search stops after two requests in all.
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"c2"}],"NextToken":"P2"})"));
  drevo->catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  EXPECT_THROW(statement.ListCatalogsPage(Catalog("zz"), ""), SqlException);
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u);
  // A service that hands out new tokens for ever: the cap.
  ombrel->catalogs_replies.clear();
  ombrel->catalogs_replies.push_back(Answer(R"({"DataCatalogsSummary":[{"CatalogName":"main"}],"NextToken":"T0"})"));
  // Queues one page more than the cap allows, so the cap ends the search and not an exhausted
  // script. The tokens T1, T2 and so on all differ, which keeps the repeated-token check out of
  // play.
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
  // The sum is 2 requests from the first half of the test, 1 for the new first page, and then as
  // many further pages as the cap permits.
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), 2u + 1u + kMaxCatalogListingPages);
}

// In this mode the configured names limit what the pages show. They are compared without regard to
// case: MAIN finds main, and FINANCE finds finance.
TEST_F(CatalogListingTest, SingleCatalogModeKeepsTheConfiguredCatalogAndSchema) {
  Statement& statement = Connect(std::string(kUncached) + ";UseSingleCatalogAndSchema=1;Catalog=MAIN;Schema=");
  TwoCatalogsAndOneSubCatalog();
  const auto entries = statement.RetrieveCatalogEntriesPage(Catalog(""), true, "MAIN", "");
  ASSERT_EQ(entries.items.size(), 1u);
  EXPECT_EQ(entries.items[0].first, "main");
  // Taken before the names page is requested, so the comparison below shows that the page was
  // answered without any call to the service.
  const std::size_t calls = ombrel->Requests("ListDataCatalogs").size();
  const auto names = statement.RetrieveCatalogNamesPage(Catalog("%"), "ignored");
  // The names page repeats the configured text as written, MAIN, whereas the entries page above
  // returned the service's spelling. The token passed in has no effect.
  EXPECT_EQ(names.items, std::vector<std::string>{"MAIN"});
  EXPECT_EQ(names.next_token, "");
  EXPECT_EQ(ombrel->Requests("ListDataCatalogs").size(), calls);

  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"finance"}],"NextToken":"N"})"));
  // With the schema setting left empty, default is the one schema kept and finance is dropped. The
  // token N still passes through, since the filter works on one page at a time.
  const auto schemas = statement.RetrieveSchemasPage("main", "");
  EXPECT_EQ(schemas.items, std::vector<std::string>{"default"});
  EXPECT_EQ(schemas.next_token, "N");

  Statement& finance = Connect(std::string(kUncached) + ";UseSingleCatalogAndSchema=1;Catalog=MAIN;Schema=FINANCE");
  ombrel->databases_replies.push_back(Answer(R"({"DatabaseList":[{"Name":"default"},{"Name":"finance"}]})"));
  EXPECT_EQ(finance.RetrieveSchemasPage("main", "").items, std::vector<std::string>{"finance"});
}

// The argument t\_1 escapes the underscore, so it is no wildcard and names exactly one table. That
// allows a single-table request in place of a listing, provided the escape is removed before the
// name is sent.
TEST_F(CatalogListingTest, DirectLookupAsksForTheOneUnescapedTable) {
  LogCapture log;
  Statement& statement = Connect(kUncached);
  ombrel->table_metadata_replies.push_back(Answer(
      R"({"TableMetadata":{"Name":"t_1","TableType":"EXTERNAL_TABLE","Columns":[{"Name":"a","Type":"int"},)"
      R"({"Name":"b","Type":"int"},{"Name":"c","Type":"int"}]}})"));
  const MetadataParameters parameters = GetCatalogParameters("c", "s", "t\\_1", "%", "", 0);
  // The flag after the parameters permits the direct lookup, and the empty token marks the first
  // page. The fallback test shows that both are needed.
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

// A direct lookup can come back without columns or can fail outright. Either way the listing must
// supply the row, so the caller sees the same single table both times.
TEST_F(CatalogListingTest, DirectLookupFallsBackToTheListing) {
  LogCapture log;
  Statement& statement = Connect(kUncached);
  ombrel->table_metadata_replies.push_back(Answer(R"({"TableMetadata":{"Name":"t_1","TableType":"VIEW"}})"));
  ombrel->table_metadata_replies.push_back(Failure(16, "ResourceNotFoundException", "no table"));
  const std::string listed =
      R"({"TableMetadataList":[{"Name":"t_1","TableType":"VIEW","Columns":[{"Name":"a","Type":"int"}]}]})";
  // One listing reply for each pass of the loop, because both direct lookups end in a listing.
  ombrel->tables_replies.push_back(Answer(listed));
  ombrel->tables_replies.push_back(Answer(listed));
  const MetadataParameters parameters = GetCatalogParameters("c", "s", "t\\_1", "%", "", 0);
  for (int i = 0; i < 2; ++i) {
    const auto page = statement.RetrieveTablesWithColumnsPage(parameters, true, "c", "DREVO", "s", "t\\_1", "");
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].columns.size(), 1u);
  }
  // The first pass logs the missing columns and the second logs the client error, so each reason
  // appears once.
  EXPECT_EQ(log.Count("[SQLColumns] Direct table lookup failed, listing instead: direct lookup returned no columns"),
            1u);
  EXPECT_EQ(log.Count("[SQLColumns] Direct table lookup failed, listing instead: [NorvexOmbrel][OmbrelClientError]"),
            1u);
  EXPECT_EQ(ombrel->Requests("ListTableMetadata").size(), 2u);
  // A later page, or no direct-lookup flag, lists at once.
  statement.RetrieveTablesWithColumnsPage(parameters, true, "c", "DREVO", "s", "t\\_1", "T2");
  // Neither of these two calls tries the direct lookup, so its count stays at 2 while the listings
  // grow from 2 to 4.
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
  // Partition keys follow the ordinary columns in the result, so p comes second after a. Leaving
  // them out would hide columns that the table has.
  const auto columns = statement.RetrieveTableColumns("c", "s", "t");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].name, "p");
  EXPECT_EQ(columns[1].type, "date");
}

}  // namespace
}  // namespace ombrel::testing
