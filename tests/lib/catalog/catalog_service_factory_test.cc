// The data-catalog service's additional catalogs: names resolved from their
// ids, paging with its bounds, and which failures end the listing quietly.

#include "metadata_fetcher/catalog_service_factory.h"

#include <gtest/gtest.h>

#include "../engine/fake_ombrel_api_client.h"
#include "../query/log_capture.h"
#include "catalog_fakes.h"
#include "connection_settings.h"
#include "fake_drevo_api_client.h"
#include "metadata_fetcher/ombrel_catalog_service.h"
#include "sql_exception.h"

namespace ombrel::testing {
namespace {

// The factory is declared last because its initializer names the five members above, and members
// are constructed in declaration order. Moving it up would hand it objects that do not exist yet.
class CatalogServiceFactoryTest : public ::testing::Test {
 protected:
  FakeOmbrelApiClient ombrel;
  FakeDrevoApiClient drevo;
  ConnectionSettings settings;
  FakeCatalogQueryService queries;
  FakeCatalogResultService results;
  CatalogServiceFactory factory{ombrel, drevo, settings, queries, results};

  // Runs after the factory has been constructed, so the defaults go into the settings object that
  // was already passed to it.
  void SetUp() override { settings.SetDefaultValues(); }
};

TEST_F(CatalogServiceFactoryTest, ResolvesNamesAfterTheFirstColonAndPages) {
  // Only the text up to the first colon is cut: "1:sales" gives "sales", "x:a:b" gives "a:b", and
  // "orders" has no colon and stays whole. "y:" and "" leave an empty name and are dropped.
  drevo.catalogs_replies.push_back(DrevoAnswer(
      R"({"CatalogList":[{"CatalogId":"1:sales"},{"CatalogId":"orders"},{"CatalogId":"x:a:b"},{"CatalogId":"y:"},)"
      R"({"CatalogId":""}],"NextToken":"T"})"));
  // An empty page that still carries a token must not end the listing; the third request proves
  // that paging goes on.
  drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[],"NextToken":"U"})"));
  drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"2:sales"}]})"));
  const auto catalogs = factory.RetrieveDrevoSubCatalogs();
  // Names keep the order of arrival, and the second "sales", which came from another id, is not
  // merged with the first.
  EXPECT_EQ(Names(catalogs), (std::vector<std::string>{"sales", "orders", "a:b", "sales"}));
  for (const auto& c : catalogs) EXPECT_EQ(c.type, "DREVO");
  const auto sent = drevo.Requests("GetCatalogs");
  ASSERT_EQ(sent.size(), 3u);
  BodyOracle bodies;
  bodies.Expect(sent[0].body, R"({"Recursive":true})");
  bodies.Expect(sent[1].body, R"({"NextToken":"T","Recursive":true})");
  bodies.Expect(sent[2].body, R"({"NextToken":"U","Recursive":true})");
  bodies.Check();
}

TEST_F(CatalogServiceFactoryTest, DenialOrMissingEntityEndsWithWhatWasGathered) {
  LogCapture log;
  drevo.catalogs_replies.push_back(DrevoFailure(15, "AccessDeniedException", "no"));
  EXPECT_TRUE(factory.RetrieveDrevoSubCatalogs().empty());
  // The second listing gets one good page and then a failure, so "sales" must survive the end of
  // the listing.
  drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"1:sales"}],"NextToken":"T"})"));
  drevo.catalogs_replies.push_back(DrevoFailure(140, "EntityNotFoundException", "gone"));
  EXPECT_EQ(Names(factory.RetrieveDrevoSubCatalogs()), std::vector<std::string>{"sales"});
  // One line for each of the two listings, whether or not pages had been gathered.
  EXPECT_EQ(log.Count("Could not retrieve additional catalogs: "), 2u);
}

TEST_F(CatalogServiceFactoryTest, OtherFailuresThrowAndDropThePages) {
  drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"1:sales"}],"NextToken":"T"})"));
  drevo.catalogs_replies.push_back(DrevoFailure(13, "ThrottlingException", "slow"));
  try {
    factory.RetrieveDrevoSubCatalogs();
    // ADD_FAILURE makes a call that returns normally fail the test; without it the checks in the
    // handler would be skipped unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_STREQ(e.what(),
                 "[NorvexOmbrel][DrevoClientError]: ExceptionName: ThrottlingException, ErrorType: 13, "
                 "ExceptionMessage: slow");
  }
}

TEST_F(CatalogServiceFactoryTest, RepeatedTokenStopsAfterTwoRequests) {
  LogCapture log;
  drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"a"}],"NextToken":"T"})"));
  // The second page brings back the token that was just sent. Its catalog "b" is still kept, but
  // no third request follows. Being the fallback, this reply would answer further requests too, so
  // a loop would show in the request count.
  drevo.catalogs_fallback = DrevoAnswer(R"({"CatalogList":[{"CatalogId":"b"}],"NextToken":"T"})");
  EXPECT_EQ(Names(factory.RetrieveDrevoSubCatalogs()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drevo.Requests("GetCatalogs").size(), 2u);
  EXPECT_EQ(log.Count(": ERROR: "), 1u) << log.Text();
}

TEST_F(CatalogServiceFactoryTest, EndlessTokensStopAfterTheCap) {
  LogCapture log;
  int page = 0;
  // Each page has a new token (T1, T2, ...), so the repeated-token stop cannot fire and only the
  // cap can end the listing. Five spare replies remain beyond it.
  for (int i = 0; i < kMaxCatalogListingPages + 5; ++i) {
    drevo.catalogs_replies.push_back(DrevoAnswer(R"({"CatalogList":[{"CatalogId":"c)" + std::to_string(i) +
                                                 R"("}],"NextToken":"T)" + std::to_string(++page) + "\"}"));
  }
  const auto catalogs = factory.RetrieveDrevoSubCatalogs();
  // The literal pins the cap: one catalog a page gives 2000 catalogs from 2000 requests, and a
  // changed constant fails here.
  EXPECT_EQ(catalogs.size(), 2000u);
  EXPECT_EQ(drevo.Requests("GetCatalogs").size(), 2000u);
  EXPECT_EQ(log.Count(": ERROR: "), 1u);
}

TEST_F(CatalogServiceFactoryTest, CreatedServicesHaveTheDrevoFallback) {
  // The query service denies the listing, so "s" can only come from the data catalog. That shows
  // the factory gave its data-catalog client to the service it created.
  ombrel.databases_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  drevo.databases_replies.push_back(DrevoAnswer(R"({"DatabaseList":[{"Name":"s"}]})"));
  auto service = factory.CreateForCatalog("acct/lake", "DREVO");
  EXPECT_EQ(service->RetrieveSchemasPage("acct/lake", "").items, std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace ombrel::testing
