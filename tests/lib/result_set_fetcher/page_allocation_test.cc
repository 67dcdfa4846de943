// Heap allocations of the paged route: a page of 1,000 rows read into a
// reused page, and delivered into column-wise bound arrays, allocates a few
// times per page and never per cell. This executable replaces the global
// operator new to count them while a test asks it to.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../engine/fake_ombrel_api_client.h"
#include "../statement/statement_fixture.h"
#include "client/ombrel_model.h"
#include "result_set_fetcher/result_service.h"
#include "result_set_fetcher/result_set_block.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Allocations made while `work` runs.
template <typename F>
long AllocationsDuring(F&& work) {
  g_allocations = 0;
  g_counting = true;
  work();
  g_counting = false;
  return g_allocations.load();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ombrel::testing {
namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 8;
// Far below one per cell (8,000 per page): what a page costs as a whole.
constexpr long kPerPageBudget = 200;

// A page of the bench's eight columns; every fifth text and stamp is NULL,
// every seventh text carries short escapes and every eleventh \u escapes.
std::string PageJson(int first_id, const std::string& token) {
  static const char* kTypes[kColumns] = {"bigint", "integer", "double", "decimal", "varchar", "date", "timestamp",
                                          "boolean"};
  std::string json = R"({"ResultSet":{"ResultSetMetadata":{"ColumnInfo":[)";
  for (int c = 0; c < kColumns; ++c) {
    if (c) json += ",";
    json += R"({"Name":"c)" + std::to_string(c) + R"(","Label":"c)" + std::to_string(c) + R"(","Type":")" +
            kTypes[c] + R"(","Precision":18,"Scale":)" + (c == 3 ? "4" : "0") + R"(,"Nullable":"NULLABLE"})";
  }
  json += R"(]},"Rows":[)";
  for (int r = 0; r < kRows; ++r) {
    const int id = first_id + r;
    if (r) json += ",";
    json += R"({"Data":[{"VarCharValue":")" + std::to_string(id) + R"("},{"VarCharValue":")" +
            std::to_string(id % 100000 - 50000) + R"("},{"VarCharValue":")" + std::to_string(id) + R"(.25"},)";
    json += R"({"VarCharValue":")" + std::to_string(id % 1000) + R"(.1250"},)";
    if (id % 5 == 0) {
      json += "{},";
    } else if (id % 7 == 0) {
      json += R"({"VarCharValue":"say \"hi\"\tto row )" + std::to_string(id) + R"("},)";
    } else if (id % 11 == 0) {
      json += R"({"VarCharValue":"caf\u00e9 \ud83d\ude00 of row )" + std::to_string(id) + R"("},)";
    } else {
      json += R"({"VarCharValue":"text of row )" + std::to_string(id) + R"("},)";
    }
    json += R"({"VarCharValue":"2024-03-)" + std::to_string(10 + id % 19) + R"("},)";
    json += id % 5 == 0 ? std::string("{},")
                        : R"({"VarCharValue":"2024-03-05 10:11:)" + std::to_string(10 + id % 50) + R"(.123456"},)";
    json += R"({"VarCharValue":")" + std::string(id % 2 ? "true" : "false") + R"("}]})";
  }
  json += "]}";
  if (!token.empty()) json += R"(,"NextToken":")" + token + "\"";
  return json + "}";
}

TEST(PageReadAllocations, ASecondPageReusesTheFirstPagesStorage) {
  const std::string first = PageJson(1, "t1");
  const std::string second = PageJson(1001, "t2");
  Nvx::Ombrel::Model::GetQueryResultsResult page;
  page.Body() = first;
  ASSERT_TRUE(page.ReadBody());
  ASSERT_EQ(page.RowCount(), static_cast<std::size_t>(kRows));
  const long during = AllocationsDuring([&] {
    page.Body().assign(second);
    ASSERT_TRUE(page.ReadBody());
  });
  EXPECT_LT(during, kPerPageBudget);
  ASSERT_EQ(page.RowCount(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(page.GetNextToken(), "t2");
  EXPECT_EQ(page.Text(0, 0), "1001");
  EXPECT_TRUE(page.IsNull(4, 4));  // id 1005
  EXPECT_EQ(page.Text(0, 4), "say \"hi\"\tto row 1001");
  EXPECT_EQ(page.Text(1012 - 1001, 4), "caf\xC3\xA9 \xF0\x9F\x98\x80 of row 1012");
  EXPECT_EQ(page.Text(999, 7), "false");
}

class FetchServices : public ConnectionServices {
 public:
  FetchServices(IQueryService* query, IOmbrelApiClient& client, ConnectionSettings& settings)
      : query_(query), results_(client, settings) {}
  IQueryService* GetQueryService() override { return query_; }
  IResultService* GetResultService() override { return &results_; }

 private:
  IQueryService* query_;
  OmbrelResultService results_;
};

class PagedDeliveryAllocations : public StatementTest {
 protected:
  FakeOmbrelApiClient client;
  ombrel::engine::ResultTransportRegistry real_registry;
  const ombrel::engine::ResultTransportRegistry* fake_registry = nullptr;

  const char* ConnectString() const override {
    return "DSN=mydsn;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResults;RowsToFetchPerBlock=1000";
  }
  void SetUp() override {
    StatementTest::SetUp();
    real_registry.Register(ombrel::engine::ResultTransport::GetQueryResults, &OpenGetQueryResults);
    fake_registry = ombrel::engine::InstallResultTransportRegistry(&real_registry);
    service->output_location = "zib://bucket/results/q.txt";
  }
  void TearDown() override {
    ombrel::engine::InstallResultTransportRegistry(fake_registry);
    StatementTest::TearDown();
  }
  void InstallServices() override {
    FakeQueryService* query = service.get();
    FakeOmbrelApiClient* fake = &client;
    ombrel::client::InstallServicesFactory([query, fake](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings& s) {
      return std::make_unique<FetchServices>(query, *fake, s);
    });
  }
};

TEST_F(PagedDeliveryAllocations, RowsetsOfAThousandRowsAllocateNothingPerCell) {
  client.page_replies.push_back(Answer(PageJson(1, "t1")));
  client.page_replies.push_back(Answer(PageJson(1001, "t2")));
  client.page_replies.push_back(Answer(PageJson(2001, "")));

  std::vector<SQLBIGINT> ids(kRows);
  std::vector<SQLINTEGER> ints(kRows);
  std::vector<double> doubles(kRows);
  std::vector<char> nums(kRows * 32);
  std::vector<char> texts(kRows * 40);
  std::vector<DATE_STRUCT> days(kRows);
  std::vector<TIMESTAMP_STRUCT> stamps(kRows);
  std::vector<unsigned char> flags(kRows);
  std::vector<std::vector<SQLLEN>> indicators(kColumns, std::vector<SQLLEN>(kRows));
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  struct Binding {
    SQLSMALLINT type;
    void* target;
    SQLLEN width;
  } bindings[kColumns] = {{SQL_C_SBIGINT, ids.data(), sizeof(SQLBIGINT)},
                          {SQL_C_SLONG, ints.data(), sizeof(SQLINTEGER)},
                          {SQL_C_DOUBLE, doubles.data(), sizeof(double)},
                          {SQL_C_CHAR, nums.data(), 32},
                          {SQL_C_CHAR, texts.data(), 40},
                          {SQL_C_TYPE_DATE, days.data(), sizeof(DATE_STRUCT)},
                          {SQL_C_TYPE_TIMESTAMP, stamps.data(), sizeof(TIMESTAMP_STRUCT)},
                          {SQL_C_BIT, flags.data(), 1}};
  for (int c = 0; c < kColumns; ++c) {
    ASSERT_EQ(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), bindings[c].type, bindings[c].target,
                         bindings[c].width, indicators[c].data()),
              SQL_SUCCESS);
  }

  // The first page arrived with the execution; the next ones with the fetches.
  for (int page = 0; page < 3; ++page) {
    SQLRETURN rc = SQL_ERROR;
    const long during = AllocationsDuring([&] { rc = SQLFetch(stmt); });
    ASSERT_EQ(rc, SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(fetched, static_cast<SQLULEN>(kRows));
    EXPECT_LT(during, kPerPageBudget) << "page " << page;
    const int id = page * kRows + 7;  // the row of id 7 of each page's thousand
    EXPECT_EQ(ids[6], id);
    EXPECT_EQ(ints[6], id % 100000 - 50000);
    EXPECT_EQ(doubles[6], id + 0.25);
    EXPECT_EQ(std::string(&nums[6 * 32]), std::to_string(id % 1000) + ".1250");
    EXPECT_EQ(days[6].day, 10 + id % 19);
    EXPECT_EQ(stamps[6].fraction, 123456000u);
    EXPECT_EQ(flags[6], 1);
    EXPECT_EQ(indicators[4][4], SQL_NULL_DATA);  // id ...5
    EXPECT_EQ(indicators[6][4], SQL_NULL_DATA);
    EXPECT_EQ(std::string(&texts[6 * 40]), id % 7 == 0 ? "say \"hi\"\tto row " + std::to_string(id)
                                                       : "text of row " + std::to_string(id));
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// Pages of two columns: rows `first` on, each cell {"VarCharValue": text},
// except that cell (row, column) from 1 within the page is `odd` when given.
std::string SmallPage(int first, int rows, const std::string& token, int odd_row = 0, int odd_column = 0,
                      const std::string& odd = "") {
  std::string json = R"({"ResultSet":{"ResultSetMetadata":{"ColumnInfo":[)"
                     R"({"Name":"n","Label":"n","Type":"integer","Precision":10,"Scale":0,"Nullable":"NULLABLE"},)"
                     R"({"Name":"s","Label":"s","Type":"varchar","Precision":10,"Scale":0,"Nullable":"NULLABLE"}]},)"
                     R"("Rows":[)";
  for (int r = 1; r <= rows; ++r) {
    if (r > 1) json += ",";
    const std::string n = std::to_string(first + r - 1);
    const std::string cells[2] = {R"({"VarCharValue":")" + n + R"("})", R"({"VarCharValue":"r)" + n + R"("})"};
    json += R"({"Data":[)";
    for (int c = 1; c <= 2; ++c) json += (c > 1 ? "," : "") + (r == odd_row && c == odd_column ? odd : cells[c - 1]);
    json += "]}";
  }
  json += "]}";
  if (!token.empty()) json += R"(,"NextToken":")" + token + R"(")";
  return json + "}";
}

// Fetches row by row: the first column of each row delivered, then the state
// and message of the fetch that ended the result.
std::pair<std::vector<int>, Diagnostic> FetchUntilTheEnd(SQLHSTMT stmt) {
  std::vector<int> rows;
  for (int guard = 0; guard < 1000; ++guard) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return {rows, Diagnostic{}};
    if (rc != SQL_SUCCESS) return {rows, DiagRec(SQL_HANDLE_STMT, stmt)};
    SQLINTEGER n = 0;
    SQLLEN indicator = 0;
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
    rows.push_back(n);
  }
  ADD_FAILURE() << "the result did not end";
  return {rows, Diagnostic{}};
}

using PagedResults = PagedDeliveryAllocations;

TEST_F(PagedResults, ACellThatIsNoObjectFailsTheFetchThatMeetsIt) {
  // Rows 1-3, then a page whose second row holds 5 where its text object stands.
  for (const std::string odd : {"5", "\"text\"", "null", "[]"}) {
    client.page_replies.push_back(Answer(SmallPage(1, 3, "t1")));
    client.page_replies.push_back(Answer(SmallPage(4, 3, "", 2, 2, odd)));
    ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    const auto [rows, end] = FetchUntilTheEnd(stmt);
    EXPECT_EQ(rows, (std::vector<int>{1, 2, 3})) << odd;
    EXPECT_EQ(end.state, "HY000") << odd;
    EXPECT_EQ(end.message,
              "The result page holds a malformed cell at row 5, column 2 (not an object); the rest of the result "
              "cannot be read.")
        << odd;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  // A cell object without a text is NULL, as before.
  client.page_replies.push_back(Answer(SmallPage(1, 2, "", 1, 2, "{}")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(FetchUntilTheEnd(stmt).first, (std::vector<int>{1, 2}));
}

TEST_F(PagedResults, APageTokenRepeatedIsAnErrorNotALoop) {
  // The page fetched with t1 names t1 again: its rows arrive once, then the
  // fetch that would ask for them again fails, with no further request.
  client.page_replies.push_back(Answer(SmallPage(1, 2, "t1")));
  for (int i = 0; i < 5; ++i) client.page_replies.push_back(Answer(SmallPage(3, 2, "t1")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  const auto [rows, end] = FetchUntilTheEnd(stmt);
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(end.state, "HY000");
  EXPECT_EQ(end.message, "The service returned the same page token twice; the rest of the result cannot be read.");
  EXPECT_EQ(client.Requests("GetQueryResults").size(), 2u);
  // Tokens that differ page to page read on to the end.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  client.page_replies.clear();
  client.page_replies.push_back(Answer(SmallPage(1, 1, "a")));
  client.page_replies.push_back(Answer(SmallPage(2, 1, "b")));
  client.page_replies.push_back(Answer(SmallPage(3, 1, "a")));
  client.page_replies.push_back(Answer(SmallPage(4, 1, "")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(FetchUntilTheEnd(stmt).first, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(PagedResults, ACancelWhileAPageIsRequestedEndsTheFetchWithHY008) {
  // The cancellation arrives while the next page is on its way, and the
  // request then fails as a cut transfer does: the application is told of
  // its cancellation, on this fetch and the next, and the statement is
  // used again once closed.
  client.page_replies.push_back(Answer(SmallPage(1, 2, "t1")));
  client.page_replies.push_back(Failure(99, "", "curlCode: 16, Error in the HTTP2 framing layer"));
  client.page_replies.push_back(Answer(SmallPage(7, 1, "")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  client.on_page = [this] { EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS); };
  const auto [rows, end] = FetchUntilTheEnd(stmt);
  client.on_page = nullptr;
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  EXPECT_EQ(end.state, "HY008");
  EXPECT_EQ(end.message, "Operation canceled");
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY008");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(FetchUntilTheEnd(stmt).first, (std::vector<int>{7}));
}

TEST_F(PagedResults, ACancelBetweenFetchesEndsTheResultStillBeingRead) {
  client.page_replies.push_back(Answer(SmallPage(1, 3, "t1")));
  client.page_replies.push_back(Answer(SmallPage(4, 3, "")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY008");
  // The page that was due is never asked for.
  EXPECT_EQ(client.Requests("GetQueryResults").size(), 1u);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // A result read to its end has nothing left to cancel.
  client.page_replies.clear();
  client.page_replies.push_back(Answer(SmallPage(1, 1, "")));
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(FetchUntilTheEnd(stmt).first, (std::vector<int>{1}));
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

}  // namespace
}  // namespace ombrel::testing

namespace {

using ombrel::testing::FakeOmbrelApiClient;
using ombrel::testing::Failure;

// A page or batch request that got no answer is a lost link (08S01) on both
// JSON routes; an error answer keeps its own state.
TEST(ResultServiceFailures, ALostServiceIsALostLink) {
  ConnectionSettings settings;
  settings.SetDefaultValues();
  FakeOmbrelApiClient client;
  OmbrelResultService results(client, settings);
  QueryContext context;
  context.query_id = "q-1";
  const auto state_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const SqlException& e) {
      return std::string(e.GetSqlState());
    }
    return std::string("none");
  };
  const std::string lost = "curlCode: 7, Couldn't connect to server";
  client.page_replies.push_back(Failure(99, "", lost));
  EXPECT_EQ(state_of([&] { results.FetchResultBlock(context); }), "08S01");
  client.page_replies.push_back(Failure(12, "ServiceUnavailable", "down"));
  EXPECT_EQ(state_of([&] { results.FetchResultBlock(context); }), "HY000");
  for (const auto& [kind, state] : {std::pair{99, "08S01"}, std::pair{12, "HY000"}}) {
    ombrel::testing::ScriptedBatch batch;
    batch.error = Nvx::Ombrel::OmbrelError(static_cast<Nvx::Ombrel::OmbrelErrors>(kind), "", lost, false);
    client.batch_replies.push_back(batch);
    EXPECT_EQ(state_of([&] { results.FetchResultBlockStream(context); }), state) << kind;
  }
}

}  // namespace
