// Rows through the exports: the paged and streamed JSON fetchers over the real
// result service and a scripted query-service client, rowsets into bound
// columns, SQLGetData in pieces and the result counts.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/stream/ResponsePipe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "../engine/fake_ombrel_api_client.h"
#include "client/ombrel_service_clients.h"
#include "result_set_fetcher/result_service.h"
#include "result_set_fetcher/result_set_block.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "statement_fixture.h"
#include "TempFolder.h"

namespace ombrel::testing {
namespace {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// Puts text in quotes as a JSON string. Quotes, backslashes and tabs are escaped and other bytes
// pass through unchanged, so a cell holding another control character cannot be built with it: the
// tests for U+0000 write their JSON by hand.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes out first and the character itself follows at the end of the loop body. A
    // tab is replaced rather than prefixed, because JSON does not allow a raw tab inside a string,
    // so that branch skips the append.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\t') {
      out += "\\t";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Builds the column list of a result: count columns named c1, c2 and so on, all of one type. The
// paged replies place it under "ColumnInfo" and the streamed metadata line under "columnInfo".
// Tests that check names, such as "c2" for column 2, rely on this numbering.
std::string ColumnsJson(int count, const char* type = "varchar") {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += R"({"Name":"c)" + std::to_string(i + 1) + R"(","Label":"c)" + std::to_string(i + 1) + R"(","Type":")" +
           type + R"(","Precision":10,"Nullable":"NULLABLE"})";
  }
  return out + "]";
}

// Renders rows as the service's "Rows" list. A row may hold more or fewer cells than the result
// has columns, since nothing here compares the two; the tests of tab-delimited and mismatched rows
// depend on that. No rows at all gives an empty list, which is a valid empty page.
std::string RowsJson(const Rows& rows) {
  std::string out = "[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ",";
    out += R"({"Data":[)";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += ",";
      // SQL NULL is a cell object with no value in it, while the empty text is a value of zero
      // length. The fetcher has to keep the two apart: the first reads as SQL_NULL_DATA, the
      // second as length 0.
      out += rows[r][c] ? R"({"VarCharValue":)" + JsonText(*rows[r][c]) + "}" : "{}";
    }
    out += "]}";
  }
  return out + "]";
}

// Builds one reply to a page request. An empty token leaves "NextToken" out, which marks the last
// page. The column count is given separately from the rows, so Page({{"a\tb\tc"}}, "", 3)
// announces three columns and sends a single cell.
ScriptedReply Page(const Rows& rows, const std::string& token = "", int columns = 1, const char* type = "varchar") {
  std::string json = R"({"ResultSet":{"Rows":)" + RowsJson(rows) + R"(,"ResultSetMetadata":{"ColumnInfo":)" +
                     ColumnsJson(columns, type) + "}}";
  // The text so far closes the metadata and the result set but not the outer object, so the token
  // lands beside "ResultSet" and not inside it. The return adds the last brace.
  if (!token.empty()) json += R"(,"NextToken":)" + JsonText(token);
  return Answer(json + "}");
}

// Pairs the scripted query service with a real result service, so that statements are accepted by
// the script while their rows pass through the production fetchers. Each instance has a result
// service of its own, built over the fake client and the settings of its connection.
class FetchServices : public ConnectionServices {
 public:
  FetchServices(IQueryService* query, IOmbrelApiClient& client, ConnectionSettings& settings)
      : query_(query), results_(client, settings) {}
  IQueryService* GetQueryService() override { return query_; }
  IResultService* GetResultService() override { return &results_; }

 private:
  // Borrowed from the fixture, which has to keep it alive for as long as a connection uses these
  // services.
  IQueryService* query_;
  OmbrelResultService results_;
};

// Statements whose results come from the real fetchers; the query-service
// client is scripted.
class FetchTest : public StatementTest {
 protected:
  // Holds the scripted replies, handed out in the order they were pushed, and records the requests
  // made. The services keep a reference to it, so a test can push more replies between two
  // executions of the same statement.
  FakeOmbrelApiClient client;
  // Installed by address for the length of one test, so it has to stay alive until TearDown puts
  // the earlier registry back.
  ombrel::engine::ResultTransportRegistry real_registry;
  // The registry that was in place before SetUp, kept only to be restored.
  const ombrel::engine::ResultTransportRegistry* fake_registry = nullptr;

  const char* ConnectString() const override {
    return "DSN=mydsn;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResults";
  }

  // The base set-up runs first because it provides the service whose output location is set below.
  // The real page and stream openers are then put in place of the registry installed until now,
  // and the connection string's ResultFetcher decides which of the two a test uses.
  void SetUp() override {
    StatementTest::SetUp();
    using ombrel::engine::ResultTransport;
    real_registry.Register(ResultTransport::GetQueryResults, &OpenGetQueryResults);
    real_registry.Register(ResultTransport::GetQueryResultsStream, &OpenGetQueryResultsStream);
    fake_registry = ombrel::engine::InstallResultTransportRegistry(&real_registry);
    // Results without a repeated header row unless a test asks for one.
    service->output_location = "zib://bucket/results/q.txt";
  }
  // The registry is swapped back before anything else is torn down. real_registry is a member of
  // this fixture, so leaving it installed would leave a dangling pointer for the next test.
  void TearDown() override {
    ombrel::engine::InstallResultTransportRegistry(fake_registry);
    StatementTest::TearDown();
  }
  // The factory ignores the two clients it is offered and uses the fakes instead; only the
  // settings come from the connection. It captures plain pointers taken here, so service and
  // client must not be replaced while the factory can still be called.
  void InstallServices() override {
    FakeQueryService* query = service.get();
    FakeOmbrelApiClient* fake = &client;
    ombrel::client::InstallServicesFactory([query, fake](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings& s) {
      return std::make_unique<FetchServices>(query, *fake, s);
    });
  }

  SQLRETURN Exec(const char* sql = "SELECT 1") { return SQLExecDirect(stmt, Sql(sql), SQL_NTS); }

  // Every remaining row's column 1 as text ("NULL" for SQL NULL), until a
  // fetch does not succeed; its code is the last entry as "rc=N".
  std::vector<std::string> Drain(int column = 1) {
    std::vector<std::string> out;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt);
      // Anything but plain SQL_SUCCESS stops the loop, including SQL_SUCCESS_WITH_INFO, so an
      // unexpected warning shows up in the compared list instead of being passed over. A result
      // read to its end leaves "rc=100", the value of SQL_NO_DATA.
      if (rc != SQL_SUCCESS) {
        out.push_back("rc=" + std::to_string(rc));
        return out;
      }
      char buffer[256] = {0};
      SQLLEN length = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length)));
      out.push_back(length == SQL_NULL_DATA ? "NULL" : std::string(buffer));
    }
  }
};

// An empty page that carries a token is not the end of the result. Twelve pages are scripted: one
// with two rows, ten empty ones and one with the last row. Request n carries the token of page
// n-1, so the first has none, the second sends t0 and the twelfth sends t10.
TEST_F(FetchTest, PagesAreFollowedByTheirTokensAcrossEmptyPages) {
  client.page_replies.push_back(Page({{"a"}, {"b"}}, "t0"));
  for (int i = 1; i <= 10; ++i) client.page_replies.push_back(Page({}, "t" + std::to_string(i)));
  client.page_replies.push_back(Page({{"c"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(Drain(), (std::vector<std::string>{"a", "b", "c", "rc=100"}));
  const auto requests = client.Requests("GetQueryResults");
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests[0].body.find("NextToken"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("NextToken":"t0")"), std::string::npos) << requests[1].body;
  EXPECT_NE(requests[11].body.find(R"("NextToken":"t10")"), std::string::npos);
}

// The fetcher gives up after 1000 empty pages in a row. Executing asks for the page with the row,
// and the second fetch asks for 1000 empty ones, which makes 1001 requests. The script holds 1100
// empty pages, so it is the limit that stops the loop and not a script that has run out.
TEST_F(FetchTest, ThousandEmptyPagesWithTokensFailInsteadOfEndingTheResult) {
  client.page_replies.push_back(Page({{"a"}}, "more"));
  for (int i = 0; i < 1100; ++i) client.page_replies.push_back(Page({}, "more" + std::to_string(i)));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  const std::string message =
      "Query ID:q-1 returned 1000 consecutive blocks with no rows while still reporting more results. Failing "
      "rather than returning an incomplete result set.";
  // The failure stays with the result: a second fetch reports the same message, and the request
  // count below shows that it did not ask for another page.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.message, message);
  }
  EXPECT_EQ(client.Requests("GetQueryResults").size(), 1001u);
}

// A page answered without its result set (or with "Rows" that is no list) is
// not the rest of the result: ending the result there would hand the
// application a short result as if it were whole, so the fetch that reaches it
// fails. The first page likewise; a page of no rows still ends the result.
TEST_F(FetchTest, APageWithoutItsResultSetFailsTheFetch) {
  const std::string message =
      "The result page arrived without its result set; the rest of the result cannot be read.";
  // The shapes cover an absent result set, one that is empty, a number or null, and "Rows" given
  // as an object or a string. The string case also carries a token, which must not make the
  // fetcher skip the bad page and carry on. The last is an update count with no result set.
  for (const char* later : {"{}", R"({"ResultSet":{}})", R"({"ResultSet":5})", R"({"ResultSet":null})",
                            R"({"ResultSet":{"Rows":{}}})", R"({"ResultSet":{"Rows":"x"},"NextToken":"t2"})",
                            R"({"UpdateCount":0})"}) {
    SCOPED_TRACE(later);
    client.page_replies.clear();
    client.page_replies.push_back(Page({{"a"}}, "t1"));
    client.page_replies.push_back(Answer(later));
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // Fetching again must not turn the error into SQL_NO_DATA, since an application that retries
    // would then take the rows so far for the whole result.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
      const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(d.state, "HY000");
      EXPECT_EQ(d.message, message);
    }
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  client.page_replies.clear();
  // The first page is read while the statement executes, so here the execution itself fails and no
  // cursor is opened.
  client.page_replies.push_back(Answer(R"({"ResultSet":{}})"));
  EXPECT_EQ(Exec(), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, message);
  client.page_replies.clear();
  client.page_replies.push_back(Page({{"a"}}, "t1"));
  // This later page has an empty list and no column metadata. It is accepted as the end of the
  // result, so the metadata is required neither on later pages nor for ending cleanly.
  client.page_replies.push_back(Answer(R"({"ResultSet":{"Rows":[]}})"));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(Drain(), (std::vector<std::string>{"a", "rc=100"}));
}

// A statement that changes data reports its update count and has no columns, while a query has
// columns and reports a row count of -1, as the number of its rows is not known in advance. The
// same statement handle goes through both, so nothing of the first result may leak into the
// second.
TEST_F(FetchTest, UpdateCountAndResultSetShapes) {
  service->statement_type = QueryContext::kStatementTypeDdl;
  service->statement_word = "CREATE_TABLE_AS_SELECT";
  client.page_replies.push_back(Answer(R"({"UpdateCount":7,"ResultSet":{"Rows":[]}})"));
  ASSERT_EQ(Exec("CREATE TABLE t AS SELECT 1"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 7);
  SQLSMALLINT columns = -1;
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  // With no columns there is no cursor to move, so the fetch is an invalid cursor state (24000)
  // and not SQL_NO_DATA.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "24000");

  service->statement_type = QueryContext::kStatementTypeDml;
  service->statement_word = "SELECT";
  client.page_replies.push_back(Page({{"x"}}));
  // Closing succeeds although the statement before it produced no columns.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
}

// The first row of the first page repeats the column name and is dropped. The row "b" opens the
// second page and has to survive, so the skip must not be applied again for each page.
TEST_F(FetchTest, HeaderRowIsSkippedOnTheFirstPageOnly) {
  // An empty output location is what makes the first row count as a header here; SetUp gives the
  // other tests a location for which it does not.
  service->output_location.clear();
  client.page_replies.push_back(Page({{"c1"}, {"a"}}, "t"));
  client.page_replies.push_back(Page({{"b"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(Drain(), (std::vector<std::string>{"a", "b", "rc=100"}));
}

// When a row has one cell but the result has several columns, the cell is split at its tabs.
// "a\tb\t" gives three fields, the last one empty, whereas "a\tb" gives two fields for three
// columns and fails the fetch. A mismatch is found only when the row is fetched, so the execution
// succeeds in all of these cases.
TEST_F(FetchTest, CellsAndTabDelimitedRows) {
  struct Case {
    Cell cell;
    std::vector<std::string> expected;  // three columns, or the error message
  };
  const std::vector<Case> cases = {
      {"a\tb\tc", {"a", "b", "c"}},
      {"a\tb\t", {"a", "b", ""}},
      {"a\tb", {"Column count mismatch identified"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.cell);
    client.page_replies.push_back(Page({{c.cell}}, "", 3));
    // Closing is accepted with no cursor open too: in the first round nothing has been executed
    // yet.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    // A single expected entry marks a failing case and holds the message; the good cases have one
    // entry for each of the three columns.
    if (c.expected.size() == 1) {
      EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
      EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, c.expected[0]);
      EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY000");
      continue;
    }
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    for (int col = 1; col <= 3; ++col) {
      char buffer[16] = {0};
      // A starting value that no field can produce, so that a length of 0 for the empty field
      // proves the driver wrote it.
      SQLLEN length = -7;
      EXPECT_EQ(SQLGetData(stmt, col, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
      EXPECT_EQ(std::string(buffer), c.expected[col - 1]);
      EXPECT_EQ(length, static_cast<SQLLEN>(c.expected[col - 1].size()));
    }
  }
  // Two cells for three columns are neither a full row nor one cell to split, and this is reported
  // with a message of its own.
  client.page_replies.push_back(Page({{"a", "b"}}, "", 3));
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Single column is expected.");

  // NULL and the empty text.
  client.page_replies.push_back(Page({{std::nullopt, ""}}, "", 2));
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // Filled beforehand, so that the empty text must write its terminator to pass; an untouched
  // buffer would still read "zz".
  char buffer[8] = "zz";
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "");
}

// Runs one test for several block sizes. The first half of the parameter is appended to the
// connection string, the second is the size expected in the request.
class FetchSizeTest : public FetchTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  std::string connect;
  const char* ConnectString() const override { return connect.c_str(); }
  void SetUp() override {
    // Has to be set before the base set-up runs, because ConnectString returns a pointer into this
    // string.
    connect = std::string("DSN=mydsn;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResults") +
              GetParam().first;
    FetchTest::SetUp();
  }
};

// Executing is enough to send the first page request, so nothing is fetched here. The size comes
// from RowsToFetchPerBlock, limited to 1000 for pages.
TEST_P(FetchSizeTest, PageRequestsCarryTheClampedSize) {
  client.page_replies.push_back(Page({{"a"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  const auto requests = client.Requests("GetQueryResults");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(std::string(R"("MaxResults":)") + GetParam().second), std::string::npos)
      << requests[0].body;
}

// Without a setting the size is 1000. The values 1, 7 and 1000 go out as they are, and the largest
// 32-bit value is cut to 1000 rather than refused.
INSTANTIATE_TEST_SUITE_P(Sizes, FetchSizeTest,
                         ::testing::Values(std::make_pair("", "1000"), std::make_pair(";RowsToFetchPerBlock=1", "1"),
                                           std::make_pair(";RowsToFetchPerBlock=2147483647", "1000"),
                                           std::make_pair(";RowsToFetchPerBlock=1000", "1000"),
                                           std::make_pair(";RowsToFetchPerBlock=7", "7")));

// ---- Rowsets ----

TEST_F(FetchTest, RowsetsReportRowsAndStatuses) {
  client.page_replies.push_back(Page({{"1"}, {"2"}, {"3"}, {"4"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  char values[10][8] = {};
  SQLLEN lengths[10] = {};
  SQLUSMALLINT status[10] = {};
  // A value the fetch cannot report, which shows that the count was really written. The same
  // device is used for the lengths and types in the tests below.
  SQLULEN fetched = 99;
  // ODBC passes integer attributes by value in the pointer argument, so the 10 is cast and not
  // pointed to. The status and count attributes are true addresses, and the driver writes to them
  // at each fetch.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, values, 8, lengths), SQL_SUCCESS);
  // A rowset that is only partly filled is still a plain success: four rows of ten are delivered
  // and the other six entries are marked SQL_ROW_NOROW. Only the next fetch, which finds nothing,
  // answers SQL_NO_DATA, and it resets the count and all ten statuses.
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 4u);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(status[r], r < 4 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << r;
  for (int r = 0; r < 4; ++r) EXPECT_EQ(std::string(values[r]), std::to_string(r + 1));
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(fetched, 0u);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(status[r], SQL_ROW_NOROW);
}

// A rowset of no rows is refused: fetching with one would end a result that
// still has rows as if it were empty.
TEST_F(FetchTest, EmptyRowsetSizesAreRefused) {
  client.page_replies.push_back(Page({{"1"}, {"2"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // SQLFetch takes its size from the first attribute and SQLExtendedFetch from the second, so both
  // have to refuse zero. The refused call must also leave the default of 1 in place.
  for (SQLINTEGER attribute : {SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE}) {
    SCOPED_TRACE(attribute);
    EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(0), 0), SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY024");
    SQLULEN size = 0;
    ASSERT_EQ(SQLGetStmtAttr(stmt, attribute, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 1u);
  }
  char value[8] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, value, sizeof value, &length), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(std::string(value), "1");
  SQLULEN count = 0;
  SQLUSMALLINT status[1] = {};
  // Continues from the row that SQLFetch left and writes through the same binding, so the two
  // calls share one cursor.
  EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::string(value), "2");
}

// One cell that cannot be converted fails its own row and leaves its neighbours usable: the rowset
// "1", "x", "3" returns SQL_SUCCESS_WITH_INFO, one 22018 record and the value 3 in the third row.
// Only when all rows of the rowset fail does the call itself return SQL_ERROR.
TEST_F(FetchTest, FailingCellsFailTheirRowsOnly) {
  client.page_replies.push_back(Page({{"1"}, {"x"}, {"3"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLINTEGER values[3] = {};
  SQLLEN lengths[3] = {};
  SQLUSMALLINT status[3] = {};
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  // The buffer length is 0 because a fixed-size C type carries its own size, which is also the
  // distance between two rows of a column-wise array.
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, lengths), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "22018");
  EXPECT_TRUE(DiagRec(SQL_HANDLE_STMT, stmt, 2).state.empty());

  client.page_replies.push_back(Page({{"x"}, {"y"}, {"z"}}));
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The rowset size, the status array and the binding set for the first result are still in force
  // after the cursor was closed and the statement executed again.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(status[r], SQL_ROW_ERROR);
}

// SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE and reports
// through its own two pointers, whatever the descriptors say.
TEST_F(FetchTest, ExtendedFetchUsesTheOdbc2RowsetSize) {
  client.page_replies.push_back(Page({{"0"}, {"1"}, {"2"}, {"3"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLULEN default_size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ROWSET_SIZE, &default_size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(default_size, 1u);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  // Set to a different size on purpose. The buffers hold three rows, so a driver that took this
  // attribute for SQLExtendedFetch would report four rows and write past them.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
  SQLULEN descriptor_fetched = 99;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &descriptor_fetched, 0), SQL_SUCCESS);
  char values[3][8] = {};
  SQLLEN lengths[3] = {};
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, values, 8, lengths), SQL_SUCCESS);
  SQLULEN count = 99;
  // None of the status codes checked below is 9, so an entry the driver left alone is noticed.
  SQLUSMALLINT status[3] = {9, 9, 9};
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(count, 3u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << r;
    EXPECT_EQ(std::string(values[r]), std::to_string(r)) << r;
  }
  // Four rows at a size of three leave one for the second rowset. The two entries after it have to
  // be reset to SQL_ROW_NOROW, as they still hold the success of the rowset before.
  ASSERT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::string(values[0]), "3");
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
  EXPECT_EQ(status[2], SQL_ROW_NOROW);
  EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status), SQL_NO_DATA);
  EXPECT_EQ(count, 0u);
  // The fetched-rows pointer set as a statement attribute belongs to SQLFetch; SQLExtendedFetch
  // must leave it alone and report through its own argument.
  EXPECT_EQ(descriptor_fetched, 99u);
  // The cursor moves forward only, so any request to go back to the start is an invalid fetch
  // type.
  EXPECT_EQ(SQLExtendedFetch(stmt, SQL_FETCH_FIRST, 0, &count, status), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY106");
}

// SQLGetData reads the current row: the first of a rowset (nothing moves the
// cursor inside it), and none before the first fetch or after the last.
TEST_F(FetchTest, GetDataReadsTheCurrentRowOnly) {
  client.page_replies.push_back(Page({{"x", "1"}, {"y", "2"}, {"z", "3"}}, "", 2));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  char buffer[8] = {0};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "24000");
  // Set after the statement was executed: the size applies from the next fetch on.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  char bound[3][4] = {};
  SQLLEN bound_lengths[3] = {};
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, bound, 4, bound_lengths), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // The third bound row shows that the whole rowset was delivered, while the row number below
  // stays at 1, the row SQLGetData reads from.
  EXPECT_STREQ(bound[2], "z");
  SQLULEN row_number = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row_number, 1u);
  // Column 2 is read before column 1, and column 1 is bound as well. The driver allows both,
  // although ODBC lets a driver insist on ascending, unbound columns.
  for (const auto& [column, expected] : {std::pair<SQLUSMALLINT, const char*>{2, "1"}, {1, "x"}}) {
    ASSERT_EQ(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_STREQ(buffer, expected);
  }
  // Five bytes, terminator included. After the last row SQLGetData must fail without touching the
  // value or the length, so an application that misses the error does not see half-written data.
  std::memcpy(buffer, "keep", 5);
  length = 42;
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "24000");
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(length, 42);
}

// Rows and columns that do not exist are invalid indexes for every call that
// names one; the column count is a header field and ignores the number.
TEST_F(FetchTest, ColumnsOutsideTheResultAreInvalidIndexes) {
  client.page_replies.push_back(Page({{"a", "b"}}, "", 2));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // Column 0 is the bookmark column, which this result does not offer, and 3 is one past the last.
  // The outputs keep their starting values when the call fails.
  for (SQLUSMALLINT column : {0, 3}) {
    SQLSMALLINT type = 77;
    EXPECT_EQ(SQLDescribeCol(stmt, column, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009") << column;
    EXPECT_EQ(type, 77);
    SQLLEN value = -5;
    EXPECT_EQ(SQLColAttribute(stmt, column, SQL_DESC_TYPE, nullptr, 0, nullptr, &value), SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009") << column;
    EXPECT_EQ(value, -5);
  }
  SQLLEN count = 0;
  EXPECT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // Each output of SQLDescribeCol is optional, so a call with nothing but null pointers only
  // checks that the column exists.
  EXPECT_EQ(SQLDescribeCol(stmt, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);

  // A statement of an ODBC 2 environment gets the older state for the same error: S1002 in place
  // of 07009.
  SQLHSTMT old = Odbc2Statement();
  client.page_replies.push_back(Page({{"a"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(old, Sql("SELECT 1"), SQL_NTS))) << DiagRec(SQL_HANDLE_STMT, old).message;
  EXPECT_EQ(SQLDescribeCol(old, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, old).state, "S1002");
}

// Each record of a failing row names the row in the rowset and the column.
TEST_F(FetchTest, RowErrorsNameTheirRowAndColumn) {
  client.page_replies.push_back(Page({{"a", "x"}, {"b", "2"}, {"c", "y"}}, "", 2));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  char text[3][4] = {};
  SQLLEN text_lengths[3] = {};
  SQLINTEGER numbers[3] = {};
  SQLLEN number_lengths[3] = {};
  SQLUSMALLINT status[3] = {};
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, text, 4, text_lengths), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, numbers, 0, number_lengths), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[0], SQL_ROW_ERROR);
  EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[2], SQL_ROW_ERROR);
  SQLINTEGER records = 0;
  // Record 0 is the diagnostic header, which holds the number of records. Exactly two are
  // expected, so the text column that converted well adds none.
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &records, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(records, 2);
  for (SQLSMALLINT n = 1; n <= 2; ++n) {
    SQLLEN row = 0;
    SQLINTEGER column = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(row, n == 1 ? 1 : 3);
    EXPECT_EQ(column, 2);
  }
}

// SQL_ATTR_MAX_LENGTH cuts character data as if the value ended there (no
// truncation warning), in bound columns and through SQLGetData; SQL_RD_OFF
// moves the cursor without writing a bound buffer.
TEST_F(FetchTest, MaxLengthAndRetrieveDataAreHonoured) {
  client.page_replies.push_back(Page({{"abcdef", "7"}, {"gh", "8"}}, "", 2));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // With a limit of 3, "abcdef" is delivered as "abc" with length 3, not 6, and the call is a
  // plain success. The rest cannot be read by calling again: the next SQLGetData on the column
  // answers SQL_NO_DATA.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  char bound[16] = {0};
  SQLLEN bound_length = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, bound, sizeof bound, &bound_length), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_STREQ(bound, "abc");
  EXPECT_EQ(bound_length, 3);
  char buffer[16] = {0};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
  // Numbers are not character data: the limit does not apply.
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "7");

  // Bound buffers are no longer written, but the cursor still moves and the row count is still
  // reported. SQLGetData keeps working on the new row, since it asks for the data explicitly.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_OFF), 0), SQL_SUCCESS);
  std::memcpy(bound, "untouched", 10);
  bound_length = 42;
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_STREQ(bound, "untouched");
  EXPECT_EQ(bound_length, 42);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "gh");
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);

  // Binary data is cut in the bytes delivered.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(SQL_RD_ON), 0), SQL_SUCCESS);
  // The column's text is hex digits with spaces, four bytes in all. A limit of 2 keeps the bytes
  // 0x61 and 0x62, which are "ab"; cutting the text to two characters would have left a single
  // byte.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  client.page_replies.push_back(Page({{"61 62 63 64"}}, "", 1, "varbinary"));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  unsigned char bytes[8] = {0};
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_BINARY, bytes, sizeof bytes, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "ab");
}

TEST_F(FetchTest, MaxRowsRowNumberAndOrientation) {
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  client.page_replies.push_back(Page({{"1"}, {"2"}, {"3"}, {"4"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // A refused orientation must not consume rows: the SQLFetch after it still starts at row 1.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY106");
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLULEN row_number = 0;
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row_number, 1u);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  // The second rowset holds one row of a possible three, and after it the row number is no longer
  // available: the attribute answers 24000 instead of a position.
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "24000");

  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  client.page_replies.push_back(Page({{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}}));
  // The limit applies to the whole result and not to each rowset. Of seven rows, five are
  // delivered as a rowset of three and one of two, and the result then ends as if it had no more.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(FetchTest, RowWiseBindingWithOffset) {
  client.page_replies.push_back(Page({{"ab"}, {"cd"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // One row as the application lays it out: 8 bytes of text, the length and padding up to 64
  // bytes. The alignment keeps the length field at an address where a SQLLEN may be read directly.
  struct alignas(8) RowImage {
    char text[8];
    SQLLEN length;
    char pad[48];
  };
  static_assert(sizeof(RowImage) == 64);
  // 128 bytes that must stay untouched, followed by two row images of 64 bytes.
  std::vector<unsigned char> memory(128 + 64 * 2, 0xAA);
  SQLLEN offset = 128;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  // Any value other than column-wise binding is the distance in bytes from one row to the next, so
  // it has to equal the size of RowImage.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(64), 0), SQL_SUCCESS);
  // The driver reads the offset through this pointer when it fetches and adds it to both the data
  // and the length address. Row r therefore lands at 128 + 64 * r, that is at 128 and 192. The
  // variable has to live until the fetch.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, memory.data() + offsetof(RowImage, text), 8,
                       reinterpret_cast<SQLLEN*>(memory.data() + offsetof(RowImage, length))),
            SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  for (int r = 0; r < 2; ++r) {
    const auto* row = reinterpret_cast<const RowImage*>(memory.data() + 128 + 64 * r);
    EXPECT_STREQ(row->text, r == 0 ? "ab" : "cd");
    EXPECT_EQ(row->length, 2);
  }
  // Nothing was written at the bound address itself, which is where a driver that ignored the
  // offset would have put the first row.
  EXPECT_EQ(memory[0], 0xAA);
}

// ---- SQLGetData ----

TEST_F(FetchTest, GetDataInPieces) {
  client.page_replies.push_back(Page({{"abcdef", "x", "7"}}, "", 3));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char buffer[4];
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "01004");
  // The target type may not change while a value is partly read. The refused call keeps the read
  // position, which is why the next one still returns "def".
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_BINARY, buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Data type was changed.");
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "def");
  EXPECT_EQ(length, 3);
  std::memcpy(buffer, "zzz", 4);
  length = 42;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);
  EXPECT_STREQ(buffer, "zzz");
  EXPECT_EQ(length, 42);
  for (SQLUSMALLINT column : {0, 4}) {
    EXPECT_EQ(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_ERROR);
    EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009");
  }
  // A fixed-size value is read whole by one call.
  SQLINTEGER number = 0;
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &number, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(number, 7);
  number = 0;
  // Even a value that fits in one call needs the second to answer SQL_NO_DATA and leave the number
  // at 0, so that a loop reading until then comes to an end.
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &number, 0, &length), SQL_NO_DATA);
  EXPECT_EQ(number, 0);
}


TEST_F(FetchTest, WideGetDataFillsEveryCutPieceToItsTerminator) {
  if (ombrel::wide::UnitSize() != 2) GTEST_SKIP() << "UTF-16 build only: UTF-32 units have no pairs";
  // Applications count a cut piece as the buffer less its terminator and join
  // the units (pyodbc does): a pair may straddle two pieces, the joined text is
  // exact, and a piece never comes up short.
  client.page_replies.push_back(Page({{"a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  // Six UTF-16 units, as each emoji takes two, which makes 12 bytes. The buffer takes two units
  // and a terminator, so the bytes left before each call are 12, 8 and 4. The first piece ends in
  // the middle of the first pair and the second begins with its other half.
  const std::u16string whole = u"a\U0001F600b\U0001F600";
  const std::vector<SQLLEN> lengths = {12, 8, 4};
  std::u16string joined;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    char16_t buffer[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
    EXPECT_EQ(rc, i + 1 < lengths.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << i;
    EXPECT_EQ(length, lengths[i]) << i;
    // The reported length is what was left, not what was written, so a cut piece counts as the two
    // units that fit. With 12 bytes left that is min(2, 6) = 2.
    const std::size_t written = std::min<std::size_t>(2, static_cast<std::size_t>(length) / 2);
    EXPECT_EQ(buffer[written], 0) << i;
    joined.append(buffer, written);
  }
  EXPECT_EQ(joined, whole);
  char16_t buffer[3];
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length), SQL_NO_DATA);

  // Room for one unit moves on one unit at a time, through the pair.
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  client.page_replies.push_back(Page({{"a\xF0\x9F\x98\x80"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  joined.clear();
  // Three units with room for one at a time: 6, 4 and 2 bytes left. If the driver refused to split
  // the pair, it would write nothing at the second step and the application would never finish.
  for (const SQLLEN expected : {6, 4, 2}) {
    char16_t small[2] = {0xFFFF, 0xFFFF};
    const SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_WCHAR, small, sizeof small, &length);
    EXPECT_EQ(rc, expected > 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    EXPECT_EQ(length, expected);
    EXPECT_EQ(small[1], 0);
    joined += small[0];
  }
  EXPECT_EQ(joined, u"a\U0001F600");
}

// ---- Counts and sequence ----

TEST_F(FetchTest, CountsBeforeAnyStatementAreSequenceErrors) {
  SQLSMALLINT count = 0;
  SQLLEN rows = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");
  EXPECT_EQ(SQLNumParams(stmt, &count), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message, "Function sequence error");
  EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");
}

// Asking a prepared statement for its columns sends one query marked as a preflight, since no
// result exists yet. The second call answers from what the first learned, so only one query is
// recorded. The page has no rows, as the columns are all that is needed.
TEST_F(FetchTest, PreparedStatementCountsAndParameters) {
  client.page_replies.push_back(Page({}, "", 2));
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT ?, ?, ?"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(service->SentQueries().size(), 1u);
  EXPECT_TRUE(service->SentQueries()[0].preflight);
  // The three question marks in the statement text are counted.
  EXPECT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  SQLSMALLINT type = 77;
  // Describing a parameter that exists is an optional feature not offered (HYC00), while a number
  // past the last one is an invalid index (07009). The two are told apart, and the output stays
  // untouched.
  EXPECT_EQ(SQLDescribeParam(stmt, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HYC00");
  EXPECT_EQ(type, 77);
  EXPECT_EQ(SQLDescribeParam(stmt, 4, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009");
}

TEST_F(FetchTest, MoreResultsCloseCursorAndFreeStmtOptions) {
  client.page_replies.push_back(Page({{"a"}}));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // A statement has one result. Asking for another answers SQL_NO_DATA and also gives up the
  // current one, so the fetch that follows is a sequence error although a row was never read.
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");
  // An unknown option is refused without adding a diagnostic, so the record of the failed fetch is
  // still the one found.
  EXPECT_EQ(SQLFreeStmt(stmt, 4), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY010");  // untouched
  // A null handle is answered with an error code.
  EXPECT_EQ(SQLCloseCursor(nullptr), SQL_ERROR);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  // A type code that is not recognised gives HY004, and the statement can be used for a valid
  // request straight afterwards.
  EXPECT_EQ(SQLGetTypeInfo(stmt, 13), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY004");
  EXPECT_EQ(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
}

TEST_F(FetchTest, ColumnAttributes) {
  client.page_replies.push_back(Page({{"a", "b", "c"}}, "", 3));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The ODBC 2 and ODBC 3 identifiers for the name have different values, and applications use
  // either one.
  for (SQLUSMALLINT field : {SQL_COLUMN_NAME, SQL_DESC_NAME}) {
    char name[16] = {0};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLColAttribute(stmt, 2, field, name, sizeof name, &length, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(name, "c2");
    EXPECT_EQ(length, 2);
  }
  SQLLEN nullable = -99;
  SQLSMALLINT length = 0;
  // The nullability goes to the numeric output. The length output is written as well, and reports
  // 8 for this numeric field.
  EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_NULLABLE, nullptr, 0, &length, &nullable), SQL_SUCCESS);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(SQLColAttribute(stmt, 5, SQL_DESC_NAME, nullptr, 0, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009");

  SQLHSTMT old = Odbc2Statement();
  client.page_replies.push_back(Page({{"a"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(old, Sql("SELECT 1"), SQL_NTS))) << DiagRec(SQL_HANDLE_STMT, old).message;
  EXPECT_EQ(SQLColAttribute(old, 5, SQL_DESC_NAME, nullptr, 0, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, old).state, "S1002");
}

// An error from the service while the first page is read fails the execution, with the exception
// name, the type number and the text joined into one message. The streamed route gives the same
// form, as the error case over HTTP checks.
TEST_F(FetchTest, ServiceFailureBecomesAClientError) {
  client.page_replies.push_back(Failure(130, "InvalidRequestException", "bad id"));
  EXPECT_EQ(Exec(), SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message,
            "[NorvexOmbrel][OmbrelClientError]: ExceptionName: InvalidRequestException, ErrorType: 130, "
            "ExceptionMessage: bad id");
}

// ---- Streamed batches ----

class StreamFetchTest : public FetchTest {
 protected:
  const char* ConnectString() const override {
    return "DSN=mydsn;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResultsStream";
  }
  // The first line of a streamed batch. Row lines follow it, and a line that is not a JSON object
  // then gives the token of the next batch.
  static std::string Metadata(int columns) {
    return R"({"columnInfo":)" + std::string(ColumnsJson(columns)) + "}\n";
  }
};

// The first batch has three rows: the empty text, an explicit null and a cell with no value, of
// which the last two both read as NULL. The line x"y is the token, taken as it stands with no JSON
// decoding, and it ends the batch: the row "never" after it is not delivered.
TEST_F(StreamFetchTest, LinesBecomeRowsAndTokensFollow) {
  client.batch_replies.push_back(
      {Metadata(1) + R"({"data":[{"varCharValue":""}]})" "\n" R"({"data":[{"varCharValue":null}]})" "\n"
                     R"({"data":[{}]})" "\n" "x\"y\n" R"({"data":[{"varCharValue":"never"}]})" "\n"});
  client.batch_replies.push_back({Metadata(1) + R"({"data":[{"varCharValue":"last"}]})" "\n"});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(Drain(), (std::vector<std::string>{"", "NULL", "NULL", "last", "rc=100"}));
  ASSERT_EQ(client.stream_requests.size(), 2u);
  const auto& second = client.stream_requests[1];
  ASSERT_EQ(second.size(), 3u);
  // The recorded fields are in request order. The first request has no token, so this third entry
  // appears only from the second request on.
  EXPECT_EQ(second[2], std::make_pair(std::string("NextToken"), std::string("x\"y")));
  EXPECT_EQ(second[1], std::make_pair(std::string("MaxResults"), std::string("10000")));
  char name[16] = {0};
  SQLSMALLINT length = 0;
  // The name buffer has no room at all, which counts as truncation, so the call succeeds with a
  // warning and still reports the full length of "c1", 2.
  EXPECT_EQ(SQLDescribeCol(stmt, 1, Sql(""), 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  (void)name;
  EXPECT_EQ(length, 2);
}

// Once a column's value has been returned whole, further SQLGetData calls on it
// answer SQL_NO_DATA without touching the buffers, whatever the target type
// (an application reading until SQL_NO_DATA would otherwise spin); another
// column and the next row read again.
struct WholeRead {
  // One way of reading a value to its end. buffer_length is 0 for C types whose size is fixed, and
  // value has to convert to c_type without a warning, since the first read is expected to be a
  // plain success.
  const char* column_type;
  SQLSMALLINT c_type;
  SQLLEN buffer_length;
  const char* value = "42";
};

// Expects a result of two rows, each with the value in column 1 and NULL in column 2. Going
// through both rows shows that the mark for a finished column is cleared when the cursor moves.
void CheckSecondReadHasNoData(SQLHSTMT stmt, const WholeRead& read) {
  alignas(16) unsigned char buffer[64];
  SQLLEN length = 0;
  for (const char* row : {"first", "second"}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << row;
    ASSERT_EQ(SQLGetData(stmt, 1, read.c_type, buffer, read.buffer_length, &length), SQL_SUCCESS)
        << row << " " << DiagRec(SQL_HANDLE_STMT, stmt).message;
    // The buffer and the length are overwritten between the reads, so that any write by the second
    // call would be seen.
    std::memset(buffer, 0xAB, sizeof buffer);
    length = 4242;
    EXPECT_EQ(SQLGetData(stmt, 1, read.c_type, buffer, read.buffer_length, &length), SQL_NO_DATA) << row;
    // Asking for another type after the value is finished is also SQL_NO_DATA. The error for a
    // changed type belongs to a value that is only partly read.
    EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_NO_DATA) << row;
    EXPECT_EQ(length, 4242) << row;
    EXPECT_EQ(buffer[0], 0xAB) << row;
    // The NULL in column 2 is returned whole too.
    ASSERT_EQ(SQLGetData(stmt, 2, read.c_type, buffer, read.buffer_length, &length), SQL_SUCCESS) << row;
    EXPECT_EQ(length, SQL_NULL_DATA) << row;
    EXPECT_EQ(SQLGetData(stmt, 2, read.c_type, buffer, read.buffer_length, &length), SQL_NO_DATA) << row;
  }
}

// The same cases run over pages and over streamed batches, so the two fetchers cannot drift apart
// in how they end a value.
class WholeReadTest : public FetchTest, public ::testing::WithParamInterface<WholeRead> {};
class StreamWholeReadTest : public StreamFetchTest, public ::testing::WithParamInterface<WholeRead> {};

TEST_P(WholeReadTest, PagedResults) {
  const WholeRead& read = GetParam();
  client.page_replies.push_back(Page({{read.value, std::nullopt}, {read.value, std::nullopt}}, "", 2, read.column_type));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  CheckSecondReadHasNoData(stmt, GetParam());
}

TEST_P(StreamWholeReadTest, StreamedResults) {
  const WholeRead& read = GetParam();
  // The value goes into the line without escaping, which holds as long as the values in the table
  // contain no quotes or backslashes.
  const std::string row = R"({"data":[{"varCharValue":")" + std::string(read.value) + R"("},{"varCharValue":null}]})" "\n";
  client.batch_replies.push_back({R"({"columnInfo":)" + ColumnsJson(2, read.column_type) + "}\n" + row + row});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  CheckSecondReadHasNoData(stmt, GetParam());
}

// Text and binary targets get 64 bytes, and fixed-size targets give 0. The bit case uses "1"
// because 42 does not fit in a bit.
const WholeRead kWholeReads[] = {
    {"integer", SQL_C_CHAR, 64},      {"integer", SQL_C_WCHAR, 64},  {"double", SQL_C_CHAR, 64, "4.25"},
    {"double", SQL_C_DOUBLE, 0},      {"integer", SQL_C_SLONG, 0},   {"integer", SQL_C_SBIGINT, 0},
    {"integer", SQL_C_BIT, 0, "1"},   {"decimal", SQL_C_NUMERIC, 0}, {"decimal", SQL_C_CHAR, 64, "12.5"},
    {"integer", SQL_C_BINARY, 64},    {"integer", SQL_C_DEFAULT, 0}, {"varchar", SQL_C_CHAR, 64},
    {"date", SQL_C_TYPE_DATE, 0, "2024-01-02"}};
INSTANTIATE_TEST_SUITE_P(Targets, WholeReadTest, ::testing::ValuesIn(kWholeReads));
INSTANTIATE_TEST_SUITE_P(Targets, StreamWholeReadTest, ::testing::ValuesIn(kWholeReads));

// A VARCHAR holding U+0000 arrives whole on both JSON routes: the page and the
// streamed row line carry it as the escape \u0000.
void ExpectOnlyCell(SQLHSTMT statement, const std::string& expected) {
  // The caller's text has to fit in 15 bytes, leaving one for the terminator; a longer one would
  // make the read below return a warning.
  ASSERT_EQ(SQLFetch(statement), SQL_SUCCESS);
  char buffer[16] = {0};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(statement, 1, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  ASSERT_EQ(length, static_cast<SQLLEN>(expected.size()));
  // Built from the length and not from the terminator, because the value has a zero byte in the
  // middle and would otherwise compare as "a".
  EXPECT_EQ(std::string(buffer, expected.size()), expected);
  EXPECT_EQ(SQLFetch(statement), SQL_NO_DATA);
}

TEST_F(FetchTest, NulInVarcharArrivesWhole) {
  client.page_replies.push_back(Answer(R"({"ResultSet":{"Rows":[{"Data":[{"VarCharValue":"a\u0000b"}]}],)"
                                       R"("ResultSetMetadata":{"ColumnInfo":)" + ColumnsJson(1) + "}}}"));
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // The explicit length is needed: built from the literal alone, the string would stop after "a".
  ExpectOnlyCell(stmt, std::string("a\0b", 3));
}

TEST_F(StreamFetchTest, NulInVarcharArrivesWhole) {
  client.batch_replies.push_back({Metadata(1) + R"({"data":[{"varCharValue":"a\u0000b"}]})" "\n"});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ExpectOnlyCell(stmt, std::string("a\0b", 3));
  EXPECT_EQ(client.stream_requests.size(), 1u);
}

// A batch of at least 64 MiB is scripted, and after one row less than 1 MiB of it may have been
// read. Loading the batch while executing would pass the other tests and use memory in proportion
// to the batch.
TEST_F(StreamFetchTest, LargeBatchIsReadAsTheApplicationFetches) {
  std::string body = Metadata(1);
  const std::string line = R"({"data":[{"varCharValue":")" + std::string(1000, 'v') + "\"}]}\n";
  while (body.size() < 64u * 1024 * 1024) body += line;
  client.batch_replies.push_back({std::move(body)});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(client.bodies.size(), 1u);
  EXPECT_LT(client.bodies[0]->BytesRead(), 1024u * 1024);
}

TEST_F(StreamFetchTest, BodyAtItsEndOnArrivalFails) {
  ScriptedBatch batch;
  batch.body = Metadata(1);
  // The stream is already at its end when the application gets it, although the body has text.
  // This has a message of its own, separate from the one for a batch without its metadata line,
  // and it fails the execution.
  batch.arrives_at_end = true;
  client.batch_replies.push_back(batch);
  EXPECT_EQ(Exec(), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message,
            "Unable to load the result. Please decrease RowsToFetchPerBlock parameter to transfer less than 2GB in "
            "one batch.");
}

// Every batch starts with its metadata line. A batch answered without one (an
// empty body, or text that is no JSON object) is not the rest of the result:
// ending the result there would hand the application a short result as if it
// were whole, so the fetch that reaches it fails. The first batch likewise.
TEST_F(StreamFetchTest, ABatchWithoutItsMetadataLineFailsTheFetch) {
  // A good first batch: metadata, one row and the token "t", which makes the second fetch ask for
  // another batch.
  const std::string first = Metadata(1) + R"({"data":[{"varCharValue":"a"}]})" "\n" "t\n";
  // An empty body, a blank line, plain text, and JSON that is an array instead of an object. After
  // the metadata line plain text would be a token, so "garbage" must not be taken for one here.
  for (const char* later : {"", "\n", "garbage\n", "[1]\n"}) {
    SCOPED_TRACE(later);
    client.batch_replies.clear();
    client.batch_replies.push_back({first});
    client.batch_replies.push_back({later});
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.message, "The result batch arrived without its metadata line; the rest of the result cannot be read.");
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  client.batch_replies.clear();
  client.batch_replies.push_back({""});
  EXPECT_EQ(Exec(), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).message,
            "The result batch arrived without its metadata line; the rest of the result cannot be read.");
  // A later batch of no rows, metadata line and all, still ends the result.
  client.batch_replies.clear();
  client.batch_replies.push_back({first});
  client.batch_replies.push_back({Metadata(1)});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(Drain(), (std::vector<std::string>{"a", "rc=100"}));
}

// The streamed route shares two rules with the paged one: a lone cell is split at its tabs when
// there are three columns, and 1000 batches in a row without rows are an error. The batch with the
// row and the 1000 empty ones make 1001 requests, which uses up the script exactly.
TEST_F(StreamFetchTest, TabDelimitedLineAndEmptyBatchCap) {
  client.batch_replies.push_back({Metadata(3) + R"({"data":[{"varCharValue":"a\tb\tc"}]})" "\n" "t\n"});
  for (int i = 0; i < 1000; ++i) client.batch_replies.push_back({Metadata(3) + "t\n"});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char buffer[4];
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY000");
  EXPECT_EQ(client.stream_requests.size(), 1001u);
}

class StreamFetchSizeTest : public StreamFetchTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>> {
 protected:
  std::string connect;
  const char* ConnectString() const override { return connect.c_str(); }
  void SetUp() override {
    // Set before the base set-up for the same reason as in FetchSizeTest: the connection string is
    // read from this member.
    connect = std::string("DSN=mydsn;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResultsStream") +
              GetParam().first;
    StreamFetchTest::SetUp();
  }
};

TEST_P(StreamFetchSizeTest, BatchRequestsCarryTheClampedSize) {
  // A metadata line alone is a complete batch with no rows, which is enough to see the first
  // request.
  client.batch_replies.push_back({Metadata(1)});
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(client.stream_requests.size(), 1u);
  EXPECT_EQ(client.stream_requests[0][1].second, GetParam().second);
  EXPECT_EQ(client.stream_requests[0].size(), 2u);  // no token on the first request
}

// A stream asks for 10000 rows by default and allows up to 10000000, so 10000001 is brought down
// by one. These limits are far above those for pages.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamFetchSizeTest,
                         ::testing::Values(std::make_pair("", "10000"), std::make_pair(";RowsToFetchPerBlock=1", "1"),
                                           std::make_pair(";RowsToFetchPerBlock=10000001", "10000000")));

// ---- The tab-delimited repair against python3's json ----

TEST(TabDelimitedResponse, LoadsAsTheFieldsInPython) {
  const std::vector<std::string> texts = {
      "a",      "a\tb",          "\t",   "x\t",         "\"q\"\t\\b\\",        "ctl\x01\x1f\n\r\b\f",
      "caf\xC3\xA9", "\xF0\x9F\x98\x80\tz", "\t\t\t", "plain text with spaces"};
  const OmbrelTest::TempFolder folder("ombrel_tab_delimited_");
  const std::string path = (folder / "cases.txt").string();
  {
    // Opened in a block of its own so that the file is flushed and closed before Python reads it.
    std::ofstream out(path, std::ios::binary);
    for (const std::string& t : texts) {
      // Each case: the text's bytes in hex, a space, the JSON text.
      static const char* hex = "0123456789abcdef";
      // Hex keeps each case on one line even when the text holds a line break. The reader splits
      // at the first space only, so spaces in the JSON do no harm.
      for (unsigned char c : t) out << hex[c >> 4] << hex[c & 15];
      out << ' ' << TransformTabDelimitedResponse(t) << '\n';
    }
  }
  // Checked here and not in Python, where splitting an empty string gives one empty field; this
  // function gives a row with no fields.
  EXPECT_EQ(TransformTabDelimitedResponse(""), R"({"data":[]})");
  const std::string script =
      "import json,sys\n"
      "bad=0\n"
      "for line in open(sys.argv[1],encoding='utf-8'):\n"
      "  h,j=line.rstrip('\\n').split(' ',1)\n"
      "  t=bytes.fromhex(h).decode('utf-8')\n"
      "  if json.loads(j)!={'data':[{'varCharValue':f} for f in t.split('\\t')]}: bad+=1; print('mismatch',repr(t))\n"
      "sys.exit(1 if bad else 0)\n";
  const std::string script_path = (folder / "check.py").string();
  // The stream is a temporary and is destroyed at the end of this statement, so the script is on
  // disk before it is run.
  std::ofstream(script_path) << script;
  const int rc = std::system(("/usr/bin/python3 '" + script_path + "' '" + path + "'").c_str());
  EXPECT_EQ(rc, 0);
}


// ---- Streamed batches through the real HTTP client ----

// ndjson_batch_server.py in a python3 child, driven through its standard input
// and output: each event it reports is one line, so a test waits on lines,
// never on time.
class BatchServer {
 public:
  // Starts the server and returns once it has printed its port, so a caller can connect at once
  // without waiting or retrying. A failure along the way is thrown.
  BatchServer() {
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("OMBREL_SOURCE_DIR is not set");
    const std::string script = std::string(source) + "/tests/lib/statement/ndjson_batch_server.py";
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
    // own input would never see that input end. The copies made onto descriptors 0 and 1 below do
    // not carry the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The -u switch turns off Python's output buffering; otherwise event lines would sit in the
    // child and the tests would block waiting for them.
    const char* argv[] = {"/usr/bin/python3", "-u", script.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop the child's ends. With a write end of the output still open here,
    // reading would hang after the child had gone, when it should report the end.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
    if (rc != 0 || from_ == nullptr) throw std::runtime_error("cannot start " + script);
    const std::string first = ReadLine();
    if (first.rfind("PORT ", 0) != 0) throw std::runtime_error("batch server said: " + first);
    port_ = std::stoi(first.substr(5));
  }
  // Closing the input and sending SIGTERM both tell the child to stop. It is then waited for, so
  // that no zombie process is left and the next test starts with no server from this one.
  ~BatchServer() {
    close(to_);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::fclose(from_);
  }
  // The object owns a process and two descriptors, and a copy would close and kill them twice.
  BatchServer(const BatchServer&) = delete;
  BatchServer& operator=(const BatchServer&) = delete;

  int Port() const { return port_; }
  // The server's next event line; empty once it is gone.
  std::string ReadLine() {
    char line[256];
    if (std::fgets(line, sizeof line, from_) == nullptr) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Lets a waiting batch send the rest of its body.
  void Go() { ASSERT_EQ(write(to_, "go\n", 3), 3); }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  int port_ = 0;
};

// The batch requests of a statement go through the real streaming client (and
// so through libcurl) to the batch server; the rest of the query service is
// scripted. The server's mode is the QueryExecutionId the client sends.
class StreamOverHttpTest : public StreamFetchTest {
 protected:
  // These three sizes have to match what the server script sends, since the tests compare exact
  // row and byte totals.
  static constexpr std::size_t kRowBytes = 1031;  // one row line of the server
  static constexpr std::size_t kBatchBytes = 64u * 1024 * 1024;
  static constexpr std::size_t kMetaBytes = 48;

  Nvx::SDKOptions options_;
  std::unique_ptr<BatchServer> server;
  std::unique_ptr<Nvx::OmbrelStreaming::OmbrelStreamingClient> streaming;
  std::string mode;
  // The pipe of the last batch body handed out; the statement owns it.
  std::atomic<Nvx::Utils::Stream::ResponsePipeBuf*> pipe{nullptr};

  // The fewest rows that take the body past 64 MiB. (67108864 - 48) / 1031 is 65090, and one more
  // gives 65091 rows: 48 + 65091 * 1031 = 67108869 bytes, five over.
  static std::size_t BatchRows() { return (kBatchBytes - kMetaBytes) / kRowBytes + 1; }

  // The order matters. The library has to be initialised before a client is made, the server has
  // to be running before its port can go into the endpoint, and the route through the real client
  // is set before the base set-up.
  void SetUp() override {
    Nvx::InitAPI(options_);
    server = std::make_unique<BatchServer>();
    Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = "us-east-1";
    configuration.endpointOverride = "http://127.0.0.1:" + std::to_string(server->Port());
    // No case waits on the transfer timeout; a loaded machine must not meet it either (a timed-out
    // first attempt is asked again, and the server sees the request twice).
    configuration.requestTimeoutMs = 60000;
    streaming = std::make_unique<Nvx::OmbrelStreaming::OmbrelStreamingClient>(
        std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials("AKTEST", "secret")),
        configuration);
    // Passes a statement's batch request on to the real client. The mode is read when the request
    // is made, so a test can change it between two executions on the same connection.
    client.stream_through = [this](const Nvx::Ombrel::Model::GetQueryResultsStreamRequest& request) {
      auto copy = request;
      copy.SetQueryExecutionId(mode);
      auto outcome = streaming->GetQueryResultsStream(copy);
      if (outcome.IsSuccess()) {
        // Kept so that tests can see how much has arrived and how much was held. The pointer is
        // good only while the statement still has the body: closing the cursor ends its use.
        pipe = dynamic_cast<Nvx::Utils::Stream::ResponsePipeBuf*>(outcome.GetResult().GetBody()->rdbuf());
      }
      return outcome;
    };
    StreamFetchTest::SetUp();
  }
  // Undone from the inside out: the statement and its open body first, then the client that
  // carries the transfer, then the server. The library is shut down last, when no object of it is
  // left.
  void TearDown() override {
    StreamFetchTest::TearDown();
    streaming.reset();
    server.reset();
    Nvx::ShutdownAPI(options_);
  }

  // Fetches until a fetch does not succeed: the rows fetched and that fetch's code.
  std::pair<std::size_t, SQLRETURN> Count() {
    std::size_t rows = 0;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt);
      if (rc != SQL_SUCCESS) return {rows, rc};
      ++rows;
    }
  }
};

TEST_F(StreamOverHttpTest, FirstRowsArriveBeforeTheBatchEndsAndMemoryStaysBounded) {
  mode = "pieces";
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(server->ReadLine(), "REQ pieces");
  // The server holds the rest of the batch until it is told to go on: this
  // row can only come from the part already sent.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(server->ReadLine(), "FIRST");
  ASSERT_NE(pipe.load(), nullptr);
  // The server is still holding the rest back, so only the first part can have come in.
  EXPECT_LT(pipe.load()->BytesWritten(), 1024u * 1024);
  server->Go();
  const auto [rows, rc] = Count();
  EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // One row was fetched before the count began, hence the one added.
  EXPECT_EQ(rows + 1, BatchRows());
  EXPECT_EQ(server->ReadLine(), "DONE");
  EXPECT_EQ(pipe.load()->BytesWritten(), kMetaBytes + BatchRows() * kRowBytes);
  // The bytes written add up to the whole batch of about 64 MiB, yet no more than 1 MiB may have
  // been held at any moment. This shows that the reader takes the data while it arrives.
  EXPECT_LT(pipe.load()->PeakBytesHeld(), 1024u * 1024);
}

// Here the server does not pause, so the sender can outrun the reader. The pipe has to make the
// transfer wait when it is full, and the peak is checked both after the first row and after the
// last.
TEST_F(StreamOverHttpTest, WholeBatchSentAtOnceIsHeldInBoundedMemory) {
  mode = "whole";
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_LT(pipe.load()->PeakBytesHeld(), 1024u * 1024);
  const auto [rows, rc] = Count();
  EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(rows + 1, BatchRows());
  EXPECT_LT(pipe.load()->PeakBytesHeld(), 1024u * 1024);
}

TEST_F(StreamOverHttpTest, TransferCutPartWayFailsTheFetchThatMeetsIt) {
  mode = "cut";
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  const auto [rows, rc] = Count();
  // The rows that arrived before the break are still delivered; the error comes only with the
  // fetch that needs the data beyond them.
  EXPECT_EQ(rows, 100u);
  ASSERT_EQ(rc, SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  // A transfer that breaks is a lost link, which pools look for.
  EXPECT_EQ(d.state, "08S01");
  // Only the start of the message is compared, as libcurl supplies the text after it. Code 18 is
  // its code for a transfer that ended before all the announced bytes had come.
  EXPECT_EQ(d.message.rfind("The result batch could not be read to its end: curlCode: 18, ", 0), 0u) << d.message;
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // The failed batch was not asked for again: the next request the server
  // sees is the next statement's.
  mode = "count";
  service->statement_word = "INSERT";
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // Both requests are read here, after the second statement. A repeated request for the cut batch
  // would appear as a second "REQ cut" between them.
  EXPECT_EQ(server->ReadLine(), "REQ cut");
  EXPECT_EQ(server->ReadLine(), "REQ count");
}

TEST_F(StreamOverHttpTest, ErrorAnswerAndUpdateCountHeader) {
  mode = "error";
  EXPECT_EQ(Exec(), SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message,
            "[NorvexOmbrel][OmbrelClientError]: ExceptionName: InvalidRequestException, ErrorType: 130, "
            "ExceptionMessage: bad token");
  // No close is needed before this execution, because the failed one left no cursor open.
  mode = "count";
  service->statement_word = "INSERT";
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 7);
}

// Closing the cursor stops the transfer whether it waits for the reader (the
// whole batch sent at once) or for a peer that sends nothing more.
TEST_F(StreamOverHttpTest, ClosingTheCursorStopsARunningTransfer) {
  for (const char* m : {"whole", "stall"}) {
    SCOPED_TRACE(m);
    mode = m;
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(server->ReadLine(), std::string("REQ ") + m);
    // Only the stalling server reports "FIRST" here, and its line has to be taken before the next
    // round reads from the same pipe.
    if (mode == "stall") {
      EXPECT_EQ(server->ReadLine(), "FIRST");
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // The server notices that its peer has gone while it is still sending. For the stalled
    // transfer the check is that closing returns at all, although no more data will ever come.
    if (mode == "whole") {
      EXPECT_EQ(server->ReadLine(), "GONE whole");
    }
  }
}

// SQLCancel from another thread ends a fetch that waits for a peer sending
// nothing more.
TEST_F(StreamOverHttpTest, CancelEndsAFetchWaitingForTheBody) {
  mode = "stall";
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(server->ReadLine(), "REQ stall");
  EXPECT_EQ(server->ReadLine(), "FIRST");
  // Every byte sent so far is in, so only the fetch past row 100 waits.
  while (pipe.load()->BytesWritten() < kMetaBytes + 100 * kRowBytes) std::this_thread::yield();
  std::atomic<bool> returned{false};
  // Written by the fetching thread without a lock and read only after the join, which makes the
  // result visible here.
  std::pair<std::size_t, SQLRETURN> fetched;
  std::thread fetcher([&] {
    fetched = Count();
    returned = true;
  });
  // A cancellation reaching the statement between fetches ends the result
  // being read as well, so the fetch ends at the latest where it waits.
  while (!returned.load()) {
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    std::this_thread::yield();
  }
  fetcher.join();
  // The server sent 100 rows. The cancellation may arrive before all of them were fetched, so
  // fewer are allowed and the exact number depends on timing.
  EXPECT_LE(fetched.first, 100u);
  // A cancelled fetch is an error with state HY008 and must not look like the end of the data. The
  // statement can still be closed normally afterwards.
  ASSERT_EQ(fetched.second, SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY008");
  EXPECT_EQ(d.message, "Operation canceled");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
}

}  // namespace
}  // namespace ombrel::testing
