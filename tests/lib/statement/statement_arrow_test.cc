// Rows of the Arrow IPC transport through the exports: the real opener,
// resumable stream, consumer and result set over result streams written by
// npm apache-arrow (tests/lib/statement/fixtures), served by a scripted result
// service.

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "result_set_fetcher/arrow_ipc/arrow_transport.h"
#include "result_set_fetcher/result_service.h"
#include "statement_fixture.h"

namespace ombrel::testing {
namespace {

std::string ArrowFixture(const std::string& name) {
  std::ifstream in(std::string(OMBREL_TEST_SOURCE_DIR) + "/tests/lib/statement/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A body over bytes; past `wait_after` bytes a read waits until its interrupt
// answers true, then fails as a cancelled transfer does.
class ScriptedBody : public ombrel::IByteSource {
 public:
  ScriptedBody(std::string bytes, std::size_t wait_after, std::atomic<bool>* waiting)
      : bytes_(std::move(bytes)), wait_after_(wait_after), waiting_(waiting) {}
  ombrel::ByteSourceReadResult Read(std::int64_t count, void* out) override {
    if (closed_) return {ombrel::ByteSourceStatus::kClosed, 0, "stream is closed"};
    const std::size_t limit = std::min(bytes_.size(), wait_after_);
    if (pos_ >= limit && limit < bytes_.size()) {
      waiting_->store(true);
      while (!(interrupt_ && interrupt_())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {ombrel::ByteSourceStatus::kIoError, 0, "SDK response stream read failed"};
    }
    const auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(limit - pos_));
    std::memcpy(out, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return {ombrel::ByteSourceStatus::kOk, n, ""};
  }
  void Close() override { closed_ = true; }
  bool IsClosed() const override { return closed_; }
  void SetReadInterrupt(std::function<bool()> check) override { interrupt_ = std::move(check); }

 private:
  std::string bytes_;
  std::size_t wait_after_;
  std::atomic<bool>* waiting_;
  std::size_t pos_ = 0;
  bool closed_ = false;
  std::function<bool()> interrupt_;
};

class ArrowResults : public IResultService {
 public:
  ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string&, std::optional<long long> start) override {
    starts.push_back(start);
    ombrel::GetQueryResultStreamOutcome outcome;
    outcome.success = true;
    outcome.http_status = 200;
    outcome.content_type = "application/vnd.apache.arrow.stream";
    outcome.accept_ranges = "bytes";
    outcome.body = std::make_shared<ScriptedBody>(bytes, wait_after, &waiting);
    return outcome;
  }
  std::string bytes;
  std::size_t wait_after = std::string::npos;
  std::atomic<bool> waiting{false};
  std::vector<std::optional<long long>> starts;
};

class ArrowServices : public ConnectionServices {
 public:
  ArrowServices(IQueryService* query, IResultService* results) : query_(query), results_(results) {}
  IQueryService* GetQueryService() override { return query_; }
  IResultService* GetResultService() override { return results_; }

 private:
  IQueryService* query_;
  IResultService* results_;
};

class ArrowFetchTest : public StatementTest {
 protected:
  ArrowResults arrow;
  ombrel::engine::ResultTransportRegistry arrow_registry;
  const ombrel::engine::ResultTransportRegistry* replaced = nullptr;

  void SetUp() override {
    StatementTest::SetUp();
    using ombrel::engine::ResultTransport;
    for (ResultTransport t : {ResultTransport::GetQueryResults, ResultTransport::GetQueryResultsStream,
                              ResultTransport::Zib, ResultTransport::GetQueryResultStream}) {
      arrow_registry.Register(t, &ombrel::arrow_ipc::OpenArrowResultTransport);
    }
    replaced = ombrel::engine::InstallResultTransportRegistry(&arrow_registry);
  }
  void TearDown() override {
    ombrel::engine::InstallResultTransportRegistry(replaced);
    StatementTest::TearDown();
  }
  void InstallServices() override {
    FakeQueryService* query = service.get();
    ArrowResults* results = &arrow;
    ombrel::client::InstallServicesFactory([query, results](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) {
      return std::make_unique<ArrowServices>(query, results);
    });
  }
  SQLRETURN Exec(const char* sql = "SELECT n, s FROM t") { return SQLExecDirect(stmt, Sql(sql), SQL_NTS); }
};

std::string Expected(int i) { return i % 7 == 3 ? "NULL" : "r" + std::to_string(i); }

TEST_F(ArrowFetchTest, RowsArriveBatchByBatchWithTheirNulls) {
  arrow.bytes = ArrowFixture("rows.arrows");
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 2);
  int row = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    SQLINTEGER n = -1;
    SQLLEN n_length = 0;
    char text[32] = {0};
    SQLLEN text_length = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, sizeof n, &n_length), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &text_length)));
    EXPECT_EQ(n, row);
    EXPECT_EQ(text_length == SQL_NULL_DATA ? "NULL" : std::string(text), Expected(row));
    ++row;
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(row, 120);
  EXPECT_EQ(arrow.starts, (std::vector<std::optional<long long>>{std::nullopt}));
}

TEST_F(ArrowFetchTest, ColumnWiseRowsetsSpanBatches) {
  arrow.bytes = ArrowFixture("rows.arrows");
  constexpr SQLULEN kRowset = 100;
  std::vector<SQLINTEGER> ints(kRowset);
  std::vector<char> texts(kRowset * 16);
  std::vector<SQLLEN> int_ind(kRowset), text_ind(kRowset);
  std::vector<SQLUSMALLINT> statuses(kRowset, 99);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints.data(), sizeof(SQLINTEGER), int_ind.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, texts.data(), 16, text_ind.data()), SQL_SUCCESS);
  int next = 0;
  for (const SQLULEN expected : std::vector<SQLULEN>{100, 20}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(fetched, expected);
    for (SQLULEN i = 0; i < fetched; ++i, ++next) {
      EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS);
      EXPECT_EQ(ints[i], next);
      EXPECT_EQ(text_ind[i] == SQL_NULL_DATA ? "NULL" : std::string(&texts[i * 16]), Expected(next));
    }
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(ArrowFetchTest, WritesGiveTheirCountAndDdlNothing) {
  service->statement_word = "INSERT";
  arrow.bytes = ArrowFixture("count42.arrows");
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 42);
  SQLSMALLINT columns = -1;
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);

  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  arrow.bytes = ArrowFixture("count_neg.arrows");
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1)"), SQL_ERROR);
  const Diagnostic negative = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(negative.state, "22003");
  EXPECT_NE(negative.message.find("Arrow update count is outside the supported row-count range. [Query ID: q-"),
            std::string::npos)
      << negative.message;

  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  service->statement_type = QueryContext::kStatementTypeDdl;
  service->statement_word = "CREATE_TABLE";
  arrow.bytes = ArrowFixture("ddl.arrows");
  ASSERT_EQ(Exec("CREATE TABLE u(i INT)"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
}

// SQLCancel while a fetch waits for the body's next bytes: the wait ends with
// HY008 and no range request follows.
TEST_F(ArrowFetchTest, CancelEndsAWaitingReadWithoutAResume) {
  arrow.bytes = ArrowFixture("rows.arrows");
  std::uint32_t schema_length = 0;
  std::memcpy(&schema_length, arrow.bytes.data() + 4, 4);
  arrow.wait_after = 8 + schema_length;  // the schema message, then nothing
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  std::thread canceller([this] {
    while (!arrow.waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  });
  const SQLRETURN rc = SQLFetch(stmt);
  canceller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  const Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY008");
  EXPECT_NE(d.message.find("Operation canceled"), std::string::npos) << d.message;
  EXPECT_EQ(arrow.starts.size(), 1u);
}

}  // namespace
}  // namespace ombrel::testing
