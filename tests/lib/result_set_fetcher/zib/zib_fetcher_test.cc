// The object-storage row source behind a statement: columns and update counts
// from the first result page, rows from a CSV or ".txt" object in a fake
// store, and its failures as the application sees them.

#include <nvx/core/utils/json/JsonSerializer.h>

#include "../../statement/statement_fixture.h"
#include "fake_zib_store.h"
#include "result_set_fetcher/zib_result_set.h"

namespace ombrel::testing {
namespace {

using ombrel::engine::ResultTransport;

// The first result page: the given varchar columns and update count.
class PageService : public IResultService {
 public:
  std::vector<std::string> columns;
  std::int64_t update_count = 0;
  // One entry per call, so a test can prove how often a page was requested and how small.
  std::vector<unsigned long> fetch_sizes;

  // Builds the page as JSON and reads it back through the model's constructor. The size is
  // recorded and otherwise ignored, and no Rows are put in: a row that reaches the application
  // cannot have come from this page.
  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context, unsigned long size) override {
    fetch_sizes.push_back(size);
    context.paging_token = "more";  // the fetcher clears it: rows come from the object
    Nvx::Utils::Array<Nvx::Utils::Json::JsonValue> infos(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      infos[i].WithString("Name", columns[i]).WithString("Label", columns[i]).WithString("Type", "varchar");
    }
    Nvx::Utils::Json::JsonValue metadata;
    metadata.WithArray("ColumnInfo", std::move(infos));
    Nvx::Utils::Json::JsonValue set;
    set.WithObject("ResultSetMetadata", std::move(metadata));
    Nvx::Utils::Json::JsonValue page;
    page.WithInt64("UpdateCount", update_count).WithObject("ResultSet", std::move(set));
    return Nvx::Ombrel::Model::GetQueryResultsResult(page.View());
  }
};

// OpenZibForTest is a free function registered by address and cannot see the fixture, so the
// current test's pages reach it through this pointer. SetUp sets it and TearDown clears it; no
// fetcher may be opened through it outside that span.
PageService* g_pages = nullptr;

std::unique_ptr<ResultSetFetcherBase> OpenZibForTest(QueryContext& context, Statement& statement, IResultService&) {
  return std::make_unique<ZibFetcher>(*g_pages, nullptr, statement.GetConnectionSettings(), context, statement,
                                      nullptr);
}

class ZibFetcherTest : public StatementTest {
 protected:
  FakeZibStore store;
  // Declared after store, whose reference it captures, so it is destroyed first and puts the
  // previous client maker and sleeper back while store still exists.
  FakeZibStoreInstall install{store};
  PageService pages;
  ombrel::engine::ResultTransportRegistry zib_registry;
  const ombrel::engine::ResultTransportRegistry* fixture_registry = nullptr;

  void SetUp() override {
    StatementTest::SetUp();
    zib_registry.Register(ResultTransport::Zib, &OpenZibForTest);
    zib_registry.Register(ResultTransport::GetQueryResults, &OpenFake<ResultTransport::GetQueryResults>);
    fixture_registry = ombrel::engine::InstallResultTransportRegistry(&zib_registry);
    g_pages = &pages;
    service->statement_word = "SELECT";
    service->statement_type = QueryContext::kStatementTypeDml;
    // The ending picks the format: .csv is read with a header and quotes, and the text test
    // switches to .txt.
    service->output_location = "zib://res/out/q.csv";
  }
  void TearDown() override {
    StatementTest::TearDown();
    g_pages = nullptr;
  }

  using Row = std::vector<std::optional<std::string>>;

  // Runs the query and fetches every row as text; the failure's state and
  // message in `failure`, when one ends it.
  std::vector<Row> Rows(std::string* failure = nullptr) {
    // failure is written only when something fails, so callers start with an empty string and
    // compare it afterwards. Rows fetched before a failure are still returned.
    std::vector<Row> rows;
    SQLRETURN rc = SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS);
    if (rc != SQL_SUCCESS) {
      if (failure) *failure = DiagRec(SQL_HANDLE_STMT, stmt).state + " " + DiagRec(SQL_HANDLE_STMT, stmt).message;
      return rows;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
      Row row;
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        // Holds 255 bytes and the terminator. Test values must fit, since length is the size of
        // the full value and is used to build the string.
        char text[256] = {};
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &length)));
        // Keeps NULL apart from an empty text, a difference the CSV cases depend on.
        row.push_back(length == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(std::string(text, length)));
      }
      rows.push_back(row);
    }
    if (rc != SQL_NO_DATA && failure) {
      // Read before SQLFreeStmt, as the next call on the handle replaces its diagnostics.
      const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
      *failure = d.state + " " + d.message;
    }
    // Closes the cursor so the same statement can run the next case of a table.
    SQLFreeStmt(stmt, SQL_CLOSE);
    return rows;
  }
};

TEST_F(ZibFetcherTest, CsvObjectsGiveRowsAfterTheirHeader) {
  pages.columns = {"a", "b", "c", "d", "e"};
  // The first data record has a plain value, a quoted comma with doubled quotes that becomes
  // x,"y", nothing between two commas for NULL, an empty pair of quotes for the empty text, and a
  // line feed inside quotes that does not end the record.
  store.SetContent("\"a\",\"b\",\"c\",\"d\",\"e\"\n\"1\",\"x,\"\"y\"\"\",,\"\",\"l1\nl2\"\n\"2\",\"\",,,\"\"\n");
  std::string failure;
  const auto rows = Rows(&failure);
  EXPECT_EQ(failure, "");
  const auto N = std::nullopt;
  EXPECT_EQ(rows, (std::vector<Row>{{"1", "x,\"y\"", N, "", "l1\nl2"}, {"2", "", N, N, ""}}));
  EXPECT_EQ(pages.fetch_sizes, std::vector<unsigned long>{1});
  EXPECT_EQ(store.Requests(), (std::vector<std::string>{"HEAD", "GET bytes=0-" + std::to_string(store.size - 1)}));
}

TEST_F(ZibFetcherTest, TheMetadataObjectIsReadWholeWithItsOwnClient) {
  pages.columns = {"a"};
  store.SetContent("\"a\"\n\"1\"\n");
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  auto* fetcher = dynamic_cast<ZibFetcher*>(Stmt().GetCurrentFetcher());
  ASSERT_NE(fetcher, nullptr);
  EXPECT_EQ(fetcher->Context().metadata_key, "out/q.csv.metadata");
  const int clients = store.clients_made;
  // The fake has one object for whatever key is asked, so the metadata comes back as the CSV's own
  // content.
  EXPECT_EQ(fetcher->RetrieveZibMetadataInformation(), store.content);
  EXPECT_EQ(fetcher->RetrieveZibMetadataInformation(), store.content);
  EXPECT_EQ(store.clients_made, clients + 1);  // made on the first read, kept after
  // The end of the range is fixed and lies past this 8-byte object; the store answers with what
  // there is.
  EXPECT_EQ(store.Requests().back(), "GET bytes=0-10000000");
}

TEST_F(ZibFetcherTest, UpdateCountsNeverReadTheObject) {
  service->statement_word = "INSERT";
  pages.update_count = 7;
  ASSERT_EQ(SQLExecDirect(stmt, Sql("INSERT INTO t VALUES (1)"), SQL_NTS), SQL_SUCCESS);
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 7);
  SQLSMALLINT columns = -1;
  SQLNumResultCols(stmt, &columns);
  EXPECT_EQ(columns, 0);
  // Not even the size was asked for: a statement without rows does without the object.
  EXPECT_TRUE(store.Requests().empty());
}

TEST_F(ZibFetcherTest, TextObjectsAreSplitOnTabsOnly) {
  service->output_location = "zib://res/out/q.txt";
  struct Case {
    std::vector<std::string> columns;
    std::string content;
    std::vector<Row> rows;
    std::string failure;
  };
  // The first line is already data, and a quote is an ordinary character, so a tab between quotes
  // still splits. An empty field is an empty text, not NULL. A blank line is a row of one empty
  // text when there is one column; with two columns it fails in the middle of the object but is
  // passed over at its very end.
  for (const Case& c : std::vector<Case>{
           {{"a", "b"}, "x\ty\n\"q\t\"\n", {{"x", "y"}, {"\"q", "\""}}, ""},
           {{"a", "b"}, "x\t\n", {{"x", ""}}, ""},
           {{"t"}, "one\n\ntwo \"q\n", {{"one"}, {""}, {"two \"q"}}, ""},
           {{"a", "b"}, "x\ty\n\nz\tw\n", {{"x", "y"}}, "HY000 Unexpected number of columns"},
           {{"a", "b"}, "x\ty\n\n", {{"x", "y"}}, ""},
           {{"a", "b"}, "x\ty\tz\n", {}, "HY000 Unexpected number of columns"},
       }) {
    pages.columns = c.columns;
    store.SetContent(c.content);
    std::string failure;
    EXPECT_EQ(Rows(&failure), c.rows) << c.content;
    EXPECT_EQ(failure, c.failure) << c.content;
  }
}

TEST_F(ZibFetcherTest, MalformedObjectsFailTheFetch) {
  pages.columns = {"a", "b"};
  struct Case {
    std::string content;
    // Rows delivered before the failure: a record is checked when the reader gets to it, so good
    // records ahead of a bad one still reach the application.
    std::size_t rows;
    std::string failure;
  };
  for (const Case& c : std::vector<Case>{
           {"\"a\",\"b\"\n\"1\", \"2\"\n", 0, "HY000 Malformed record in the result object"},
           {"\"a\",\"b\"\n\"1\",\"2\"\n\"3\"\n", 1, "HY000 Malformed record in the result object"},
           {"\"a\",\"b\"\n\"1\",\"2\"\n\"3\",\"open\n", 1,
            "HY000 Unterminated quoted record at the end of the result object"},
           {"\"a\"\n", 0, "HY000 Malformed record in the result object"},  // the header is a record too
       }) {
    store.SetContent(c.content);
    std::string failure;
    EXPECT_EQ(Rows(&failure).size(), c.rows) << c.content;
    EXPECT_EQ(failure, c.failure) << c.content;
  }
}

// Every record of a CSV object, its header included, ends with a line feed.
// An object cut short in the store must not give a made-up row: a record cut
// right after a comma would otherwise read its missing fields as NULL, and an
// object without even its header would read as an empty result.
TEST_F(ZibFetcherTest, CutObjectsFailInsteadOfGivingMadeUpRows) {
  pages.columns = {"a", "b"};
  const auto N = std::nullopt;
  struct Case {
    std::string content;
    std::vector<Row> rows;
    std::string failure;
  };
  const std::string cut = "HY000 Incomplete record at the end of the result object";
  // What the cut leaves decides. After a comma the next field is unknown, so "1", at the end
  // fails, while "1", with its line feed gives 1 and NULL. After a closing quote the last field is
  // whole, so "1","2" passes without a line feed. In the fifth case the line feed lies inside
  // quotes and ends nothing.
  for (const Case& c : std::vector<Case>{
           {"", {}, "HY000 The result object ends before its header line"},
           {"\"a\",", {}, cut},
           {"\"a\",\"b\"\n\"1\",", {}, cut},
           {"\"a\",\"b\"\n\"1\",\"2\"\n\"3\",", {{"1", "2"}}, cut},
           {"\"a\",\"b\"\n\"1\nz\",", {}, cut},
           // Whole records: a NULL last field before its line feed, a last
           // record whose line feed alone is missing, a header-only object.
           {"\"a\",\"b\"\n\"1\",\n", {{"1", N}}, ""},
           {"\"a\",\"b\"\n\"1\",\"2\"", {{"1", "2"}}, ""},
           {"\"a\",\"b\"\n", {}, ""},
       }) {
    store.SetContent(c.content);
    std::string failure;
    EXPECT_EQ(Rows(&failure), c.rows) << c.content;
    EXPECT_EQ(failure, c.failure) << c.content;
  }
}

TEST_F(ZibFetcherTest, AFailedBlockIsLatchedForLaterFetches) {
  pages.columns = {"a"};
  ConnectionSettings& settings = Stmt().GetConnectionSettings();
  settings.SetParameter("ZibResultBlockSize", "1");  // clamped to 10 MiB
  std::string text = "\"a\"\n";
  // 1003 bytes: 1000 letters, two quotes and a line feed. The loop below makes the object longer
  // than one block of 10485760 bytes, so a second block is needed.
  const std::string row = "\"" + std::string(1000, 'r') + "\"\n";
  while (text.size() < 10485760 + 2000) text += row;
  store.SetContent(text);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  // Queued after the execute, so they meet the second block and not the first. Three faults match
  // the three attempts named in the message below.
  store.faults.assign(3, FakeZibStore::Fault{});
  SQLRETURN rc;
  std::size_t rows = 0;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) ++rows;
  EXPECT_EQ(rc, SQL_ERROR);
  // The 4 bytes are the header. (10485760 - 4) / 1003 is 10454, with 394 bytes over: the row they
  // begin continues in the second block and must not be given in part.
  EXPECT_EQ(rows, (10485760 - 4) / 1003);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "08S01");
  EXPECT_EQ(d.message, "Cannot read the result object zib://res/out/q.csv: the block at offset 10485760 could not be "
                       "read after 3 attempts (10485760 of " + std::to_string(store.size) +
                       " bytes fetched), last failure (GetObject, HTTP 503): SlowDown: injected");
  // The faults are used up by now, so a new request would succeed. The second error shows that the
  // fetch does not try again.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "08S01");
}

TEST_F(ZibFetcherTest, ObjectReadRefusalsFallBackToTheRoutesOtherTransport) {
  pages.columns = {"a"};
  results.columns = {VarcharColumn("a")};
  store.SetContent("\"a\"\n\"1\"\n");
  store.head_fails = true;
  // Not retryable, and met at the HEAD, before a row has been given out, which leaves room to
  // change transports.
  store.head_fault = FakeZibStore::Fault{403, false, "AccessDenied", 15};
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(results.opened, std::vector<ResultTransport>{ResultTransport::GetQueryResults});
}

TEST(ZibLocation, BucketKeyAndBlockLength) {
  ConnectionSettings settings;
  QueryContext context;
  struct Case {
    std::string location;
    std::string bucket;  // empty: refused
    std::string key;
  };
  // The bucket ends at the first slash after the scheme and the rest is the key, slashes included:
  // b/a/b/c.txt gives b and a/b/c.txt. A missing bucket or key, or another scheme, is refused.
  for (const Case& c : std::vector<Case>{{"zib://res/out/q.csv", "res", "out/q.csv"},
                                         {"zib://bucket/q1.csv", "bucket", "q1.csv"},
                                         {"zib://b/a/b/c.txt", "b", "a/b/c.txt"},
                                         {"zib://res/", "", ""},
                                         {"zib://res", "", ""},
                                         {"zib:///k", "", ""},
                                         {"s3://res/k.csv", "", ""},
                                         {"zib:", "", ""},
                                         {"res/out/q.csv", "", ""}}) {
    context.output_location = c.location;
    if (c.bucket.empty()) {
      try {
        ZibFetcher::InitiazeZibFetcherContext(context, settings);
        ADD_FAILURE() << c.location;
      } catch (const SqlException& e) {
        EXPECT_STREQ(e.what(), "Couldn't parse Zib location");
        EXPECT_EQ(e.GetSqlState(), "HY000");
      }
      continue;
    }
    const ZibContext zib = ZibFetcher::InitiazeZibFetcherContext(context, settings);
    EXPECT_EQ(zib.bucket, c.bucket);
    EXPECT_EQ(zib.key, c.key);
    EXPECT_EQ(zib.metadata_key, c.key + ".metadata");
    EXPECT_EQ(zib.range_start, 0u);
  }
  context.output_location = "";
  try {
    ZibFetcher::InitiazeZibFetcherContext(context, settings);
    ADD_FAILURE();
  } catch (const SqlException& e) {
    EXPECT_STREQ(e.what(), "Couldn't fetch the result from empty location");
  }
  context.output_location = "zib://b/k";
  // A number outside the limits is moved to the nearer one: -5 and 1000 become 10485760,
  // 3000000000 becomes 2146435072. A leading blank and text after the digits are ignored.
  for (const auto& [setting, block] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"", 67108864}, {"-5", 10485760}, {"1000", 10485760}, {"3000000000", 2146435072}, {"67108864", 67108864}, {" 20000000 bytes", 20000000}}) {
    settings.SetParameter("ZibResultBlockSize", setting);
    EXPECT_EQ(ZibFetcher::InitiazeZibFetcherContext(context, settings).range_span, block) << setting;
  }
  // Refused instead of clamped: the first has no digits and the second exceeds 64 bits, so neither
  // gives a number to clamp.
  for (const std::string setting : {"lots", "99999999999999999999"}) {
    settings.SetParameter("ZibResultBlockSize", setting);
    try {
      ZibFetcher::InitiazeZibFetcherContext(context, settings);
      ADD_FAILURE() << setting;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.what(), "Invalid value '" + setting + "' for ZibResultBlockSize: a number of bytes is expected");
      EXPECT_EQ(e.GetSqlState(), "HY000");
    }
  }
}

}  // namespace
}  // namespace ombrel::testing
