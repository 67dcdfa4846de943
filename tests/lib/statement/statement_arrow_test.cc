// Rows of the Arrow IPC transport through the exports: the real opener,
// resumable stream, consumer and result set over result streams written by
// npm apache-arrow (tests/lib/statement/fixtures), served by a scripted result
// service.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/utils/stream/ResponsePipe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../arrow/ipc_writer_for_tests.h"
#include "client/ombrel_service_clients.h"
#include "nvx_ombrel_api_client.h"
#include "result_set_fetcher/arrow_ipc/arrow_transport.h"
#include "result_set_fetcher/result_service.h"
#include "statement_fixture.h"
#include "TempFolder.h"

namespace ombrel::testing {
namespace {

// Reads a whole fixture into memory, in binary mode so no byte is altered. A missing file records
// a test failure but the function still returns, with an empty string, so the caller runs on with
// no stream.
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
  // The order of checks matters: a closed body answers kClosed before anything else, then comes
  // the scripted wait, then the copy. With `wait_after_` at npos the limit equals the size and the
  // wait can't be reached.
  ombrel::ByteSourceReadResult Read(std::int64_t count, void* out) override {
    if (closed_) return {ombrel::ByteSourceStatus::kClosed, 0, "stream is closed"};
    const std::size_t limit = std::min(bytes_.size(), wait_after_);
    // The second condition tells the scripted stop from the true end of the bytes. At the true end
    // the read falls through and answers kOk with zero bytes.
    if (pos_ >= limit && limit < bytes_.size()) {
      // Raised before the wait starts, so another thread that sees the flag knows this read has
      // reached the wait. Only the interrupt ends the loop below; Close does not, so an interrupt
      // has to be installed before a read gets here.
      waiting_->store(true);
      while (!(interrupt_ && interrupt_())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {ombrel::ByteSourceStatus::kIoError, 0, "SDK response stream read failed"};
    }
    // Gives at most what is left before the limit: with 10 bytes, position 8 and a count of 4 it
    // copies 2, and the next read copies 0.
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
  // Not owned. It points at the `waiting` member of the service that made the body, which has to
  // outlive it.
  std::atomic<bool>* waiting_;
  std::size_t pos_ = 0;
  bool closed_ = false;
  std::function<bool()> interrupt_;
};

// Scripted result service. Each open is answered with a new body that begins at the first byte of
// `bytes`, whatever start was asked for; the start is only recorded, so that tests can check
// whether a resume took place.
class ArrowResults : public IResultService {
 public:
  ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string&, std::optional<long long> start) override {
    starts.push_back(start);
    ombrel::GetQueryResultStreamOutcome outcome;
    outcome.success = true;
    outcome.http_status = 200;
    outcome.content_type = "application/vnd.apache.arrow.stream";
    outcome.accept_ranges = "bytes";
    // The body takes its own copy of the bytes, so a test may assign `bytes` again for its next
    // statement. `wait_after` is likewise read at the open and must be set before it.
    outcome.body = std::make_shared<ScriptedBody>(bytes, wait_after, &waiting);
    return outcome;
  }
  std::string bytes;
  std::size_t wait_after = std::string::npos;
  std::atomic<bool> waiting{false};
  // One entry for each open, in order: nullopt for a stream asked for from its beginning, an
  // offset for a resumed one.
  std::vector<std::optional<long long>> starts;
};

// Hands out the test's own services. The pointers are not owned, so destroying this object leaves
// the services alive in the fixture, where tests go on reading them.
class ArrowServices : public ConnectionServices {
 public:
  ArrowServices(IQueryService* query, IResultService* results) : query_(query), results_(results) {}
  IQueryService* GetQueryService() override { return query_; }
  IResultService* GetResultService() override { return results_; }

 private:
  IQueryService* query_;
  IResultService* results_;
};

// Routes the statement exports through the Arrow transport, with `arrow` as the source of the
// bytes. A test sets `arrow.bytes`, executes, and then fetches through the ODBC calls.
class ArrowFetchTest : public StatementTest {
 protected:
  ArrowResults arrow;
  ombrel::engine::ResultTransportRegistry arrow_registry;
  // The registry that was installed before this test, kept so TearDown can put it back.
  const ombrel::engine::ResultTransportRegistry* replaced = nullptr;

  void SetUp() override {
    StatementTest::SetUp();
    using ombrel::engine::ResultTransport;
    // Every transport listed here gets the same Arrow opener, so the rows take the Arrow route
    // whichever of them the connection settles on.
    for (ResultTransport t : {ResultTransport::GetQueryResults, ResultTransport::GetQueryResultsStream,
                              ResultTransport::Zib, ResultTransport::GetQueryResultStream}) {
      arrow_registry.Register(t, &ombrel::arrow_ipc::OpenArrowResultTransport);
    }
    replaced = ombrel::engine::InstallResultTransportRegistry(&arrow_registry);
  }
  void TearDown() override {
    // Has to happen before the fixture is destroyed: the installed pointer refers to
    // `arrow_registry`, a member of this object.
    ombrel::engine::InstallResultTransportRegistry(replaced);
    StatementTest::TearDown();
  }
  // The factory captures plain pointers into the fixture, so `service` must already exist here and
  // the factory must not be called once the fixture is gone. Each call wraps the same two services
  // anew.
  void InstallServices() override {
    FakeQueryService* query = service.get();
    ArrowResults* results = &arrow;
    ombrel::client::InstallServicesFactory([query, results](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) {
      return std::make_unique<ArrowServices>(query, results);
    });
  }
  SQLRETURN Exec(const char* sql = "SELECT n, s FROM t") { return SQLExecDirect(stmt, Sql(sql), SQL_NTS); }
};

// Mirrors the contents of rows.arrows: row 4 holds "r4", while rows 3, 10, 17 and so on hold a
// null in column 2.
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
    // The indicator is tested first because a null leaves no text to compare; the word "NULL"
    // stands for it on both sides.
    EXPECT_EQ(text_length == SQL_NULL_DATA ? "NULL" : std::string(text), Expected(row));
    ++row;
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(row, 120);
  // A single open without a start: the whole stream came from one transfer and nothing was
  // resumed.
  EXPECT_EQ(arrow.starts, (std::vector<std::optional<long long>>{std::nullopt}));
}

// Text read in pieces: each call continues where the last one stopped, and
// the call after the last piece answers SQL_NO_DATA.
TEST_F(ArrowFetchTest, TextReadInPiecesEndsWithNoData) {
  arrow.bytes = ArrowFixture("rows.arrows");
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // Makes 101 fetches, which leaves row 100 current. It lies in the second batch and, as 100 % 7
  // is 2, it is not a null.
  for (int row = 0; row <= 100; ++row) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  std::string joined;
  std::vector<SQLLEN> lengths;
  std::vector<SQLRETURN> codes;
  for (;;) {
    // Room for two characters and the terminator, so "r100" needs two calls: "r1" with 4 bytes
    // still to read and a truncation warning, then "00" with 2 and plain success.
    char piece[3] = {0};
    SQLLEN length = 0;
    const SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length);
    codes.push_back(rc);
    // Leaves before the length is recorded, which is why three codes go with two lengths. The size
    // test keeps a driver that never answers SQL_NO_DATA from looping forever.
    if (rc == SQL_NO_DATA || codes.size() > 5) break;
    lengths.push_back(length);
    joined += piece;
  }
  EXPECT_EQ(joined, "r100");
  EXPECT_EQ(codes, (std::vector<SQLRETURN>{SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_NO_DATA}));
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{4, 2}));
}

TEST_F(ArrowFetchTest, ColumnWiseRowsetsSpanBatches) {
  arrow.bytes = ArrowFixture("rows.arrows");
  constexpr SQLULEN kRowset = 100;
  std::vector<SQLINTEGER> ints(kRowset);
  std::vector<char> texts(kRowset * 16);
  std::vector<SQLLEN> int_ind(kRowset), text_ind(kRowset);
  // SQL_ROW_SUCCESS is 0, so a zeroed array would look like success. Starting from 99 exposes a
  // status that the fetch did not write.
  std::vector<SQLUSMALLINT> statuses(kRowset, 99);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints.data(), sizeof(SQLINTEGER), int_ind.data()), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, texts.data(), 16, text_ind.data()), SQL_SUCCESS);
  int next = 0;
  // The 120 rows come as one full rowset and a rest of 20. With batches of 60, the first rowset
  // takes rows 0 to 59 from one batch and 60 to 99 from the next.
  for (const SQLULEN expected : std::vector<SQLULEN>{100, 20}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    ASSERT_EQ(fetched, expected);
    // `next` runs on across rowsets while `i` starts again, so a row lost or repeated at a
    // rowset's edge shows up as a mismatch.
    for (SQLULEN i = 0; i < fetched; ++i, ++next) {
      EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS);
      EXPECT_EQ(ints[i], next);
      EXPECT_EQ(text_ind[i] == SQL_NULL_DATA ? "NULL" : std::string(&texts[i * 16]), Expected(next));
    }
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// Column 2 of every row, fetched in rowsets of `rowset` through buffers bound
// as `c_type` (with column 1 bound as SQL_C_SLONG when `with_int`): "NULL"
// for a null, and every status that is not SQL_ROW_SUCCESS as "!<status>".
std::vector<std::string> FetchBoundTexts(SQLHSTMT stmt, SQLULEN rowset, SQLSMALLINT c_type, bool with_int) {
  constexpr SQLLEN kWidth = 16;
  std::vector<SQLINTEGER> ints(rowset);
  std::vector<char> texts(rowset * kWidth);
  std::vector<SQLLEN> int_ind(rowset), text_ind(rowset);
  std::vector<SQLUSMALLINT> statuses(rowset, 99);
  SQLULEN fetched = 0;
  // The statement keeps these pointers, and those of the bindings below, after this function
  // returns and its vectors are gone. Before any other fetch a caller must unbind and reset them,
  // or call this function again.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  if (with_int) {
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints.data(), sizeof(SQLINTEGER), int_ind.data()), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLBindCol(stmt, 2, c_type, texts.data(), kWidth, text_ind.data()), SQL_SUCCESS);
  std::vector<std::string> out;
  SQLRETURN rc;
  // A fetch that ends in SQL_SUCCESS_WITH_INFO stays in the loop, so a row with a warning appears
  // in the result instead of ending it.
  while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
    for (SQLULEN i = 0; i < fetched; ++i) {
      // A truncated row, for example, has status SQL_ROW_SUCCESS_WITH_INFO, which is 6, and comes
      // out as "!6". Comparing the texts therefore checks the statuses as well.
      if (statuses[i] != SQL_ROW_SUCCESS) {
        out.push_back("!" + std::to_string(statuses[i]));
      } else if (text_ind[i] == SQL_NULL_DATA) {
        out.push_back("NULL");
      } else {
        // The indicator can report more bytes than the buffer holds, so it is capped: at 15 for
        // character data, whose last byte is the terminator, and at 16 for binary data, which has
        // none.
        const SQLLEN length = std::min<SQLLEN>(text_ind[i], c_type == SQL_C_CHAR ? kWidth - 1 : kWidth);
        out.emplace_back(&texts[i * kWidth], static_cast<std::size_t>(length));
      }
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  return out;
}

// The texts of all 120 rows cut to `limit` bytes. The null marker is left whole: with a limit of
// 2, "r100" becomes "r1" but "NULL" stays as it is.
std::vector<std::string> ExpectedTexts(std::size_t limit) {
  std::vector<std::string> out;
  for (int i = 0; i < 120; ++i) {
    const std::string text = Expected(i);
    out.push_back(text == "NULL" ? text : text.substr(0, limit));
  }
  return out;
}

// Text bound as SQL_C_BINARY takes each row's own bytes, whether rows arrive
// one at a time, in rowsets that no column accessor serves, or beside a
// column that one does.
TEST_F(ArrowFetchTest, TextBoundAsBinaryGivesEveryRowItsOwnValue) {
  arrow.bytes = ArrowFixture("rows.arrows");
  struct Case {
    SQLULEN rowset;
    bool with_int;
  };
  // Rowsets of 7 do not divide a batch of 60: the ninth one, from row 56, takes 4 rows from the
  // first batch and 3 from the second.
  for (const Case& c : {Case{1, false}, Case{1, true}, Case{100, false}, Case{100, true}, Case{7, true}}) {
    SCOPED_TRACE("rowset " + std::to_string(c.rowset) + (c.with_int ? " with an int column" : ""));
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(FetchBoundTexts(stmt, c.rowset, SQL_C_BINARY, c.with_int), ExpectedTexts(16));
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // Closing the cursor lets the statement execute again but keeps the bindings. Without this
    // call column 1 would stay bound to freed memory in the next case, which may want it unbound.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// SQL_ATTR_MAX_LENGTH cuts character and binary data to that many bytes, with
// no truncation warning, on every way a value leaves the result: bound
// buffers filled row by row or a rowset at a time, and SQLGetData.
TEST_F(ArrowFetchTest, MaxLengthCutsTextAndBinaryWithoutAWarning) {
  arrow.bytes = ArrowFixture("rows.arrows");
  struct Case {
    SQLULEN rowset;
    bool with_int;
    SQLSMALLINT c_type;
  };
  for (const Case& c : {Case{1, false, SQL_C_CHAR}, Case{100, true, SQL_C_CHAR}, Case{100, false, SQL_C_CHAR},
                        Case{1, true, SQL_C_BINARY}, Case{100, true, SQL_C_BINARY}, Case{100, false, SQL_C_BINARY}}) {
    SCOPED_TRACE("rowset " + std::to_string(c.rowset) + (c.with_int ? " with an int column" : "") + " C type " +
                 std::to_string(c.c_type));
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    // Because rows with a warning come back as "!<status>", equality here also proves that the cut
    // raised no truncation warning.
    EXPECT_EQ(FetchBoundTexts(stmt, c.rowset, c.c_type, c.with_int), ExpectedTexts(2));
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  }

  // FetchBoundTexts left a rowset size of 100 and pointers to its own vectors on the statement.
  // All three are reset before the plain fetches below; the maximum length of 2 stays in force.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), SQL_SUCCESS);
  for (const SQLSMALLINT c_type : {SQL_C_BINARY, SQL_C_CHAR}) {
    SCOPED_TRACE("SQLGetData as C type " + std::to_string(c_type));
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    for (int row = 0; row < 120; ++row) {
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
      // Null rows have no length to check. Every other text has at least two characters, the
      // shortest being "r0", so the cut length is 2 in each of them.
      if (Expected(row) == "NULL") continue;
      char value[16] = {0};
      SQLLEN length = 0;
      ASSERT_EQ(SQLGetData(stmt, 2, c_type, value, sizeof value, &length), SQL_SUCCESS) << row;
      EXPECT_EQ(length, 2) << row;
      EXPECT_EQ(std::string(value, 2), Expected(row).substr(0, 2)) << row;
      // The cut value was the whole value: nothing is left to read.
      EXPECT_EQ(SQLGetData(stmt, 2, c_type, value, sizeof value, &length), SQL_NO_DATA) << row;
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

// After a fetch of several rows the rowset's first row is current, as on the
// JSON routes: SQLGetData reads it whether the rowset was filled row by row
// (text bound as binary has no column accessor) or a run of rows at a time,
// also when the rowset began in an earlier batch (rowsets of 7, batches of 60).
TEST_F(ArrowFetchTest, GetDataAfterABlockFetchReadsTheRowsetsFirstRow) {
  arrow.bytes = ArrowFixture("rows.arrows");
  constexpr SQLULEN kRowset = 7;
  for (const bool with_int : {false, true}) {
    SCOPED_TRACE(with_int ? "filled a run of rows at a time" : "filled row by row");
    std::vector<char> texts(kRowset * 16);
    std::vector<SQLINTEGER> ints(kRowset);
    std::vector<SQLLEN> text_ind(kRowset), int_ind(kRowset);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
    ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    if (with_int) {
      ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints.data(), 4, int_ind.data()), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_BINARY, texts.data(), 16, text_ind.data()), SQL_SUCCESS);
    // Steps through the first row of each rowset: 0, 7, 14 and so on to 119, where the last rowset
    // has a single row. These are multiples of 7, so none of them is a null row.
    for (int first = 0; first < 120; first += static_cast<int>(kRowset)) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt))) << first;
      SQLINTEGER n = -1;
      SQLLEN n_length = 0;
      ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &n, sizeof n, &n_length), SQL_SUCCESS) << first;
      // Column 1 must give the rowset's first row even though the fetch has already gone on to
      // fill the later ones.
      EXPECT_EQ(n, first);
      for (const SQLSMALLINT c_type : {SQL_C_BINARY, SQL_C_CHAR}) {
        // Each C type from a fresh statement position: a value read whole
        // answers SQL_NO_DATA afterwards.
        if (c_type == SQL_C_CHAR && first % 2 == 0) continue;
        // Together with the line above, this leaves one C type for each rowset: binary when
        // `first` is even, as for 0 and 14, and character when it is odd, as for 7 and 21.
        if (c_type == SQL_C_BINARY && first % 2 == 1) continue;
        char value[16] = {0};
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, 2, c_type, value, sizeof value, &length), SQL_SUCCESS) << first;
        EXPECT_EQ(length == SQL_NULL_DATA ? "NULL" : std::string(value, static_cast<std::size_t>(length)),
                  Expected(first))
            << first;
      }
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// The single row of a write's stream becomes the statement's row count and is not offered as a
// result set, hence zero columns. A negative count fails the execution itself with 22003, and a
// DDL statement reports a count of 0.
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

  // The statement is closed between executions so that each one starts without the previous
  // result.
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

// A write with RETURNING streams its rows; a single BIGINT column named Count
// is then a returned column, not the write's update count.
TEST_F(ArrowFetchTest, AWriteWithReturningGivesItsRows) {
  service->statement_word = "INSERT";
  // The shape of a write's count (one BIGINT column "Count", one row), described as a result column is.
  const auto metadata = arrow::key_value_metadata(
      {"OMBREL:type_details", "OMBREL:type_precision", "OMBREL:type_scale"}, {"BIGINT", "19", "0"});
  const arrow::Schema schema({arrow::field("Count", arrow::int64(), true, metadata)});
  // One row with one column. The node {1, 0} means one value and no nulls, so the validity buffer
  // {0, 0} may be empty; {0, 8} is the 8-byte value 42.
  arrow.bytes = ombrel_arrow_test::SchemaMessage(schema) +
                ombrel_arrow_test::RecordBatchMessage(1, {{1, 0}}, {{0, 0}, {0, 8}},
                                                      ombrel_arrow_test::Bytes(std::vector<std::int64_t>{42})) +
                ombrel_arrow_test::EndOfStream();
  ASSERT_EQ(Exec("INSERT INTO t VALUES (42) RETURNING id AS \"Count\""), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLSMALLINT columns = -1;
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 1);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  // With rows to return, the number of affected rows is not known, and -1 says so. A count of 42
  // here would mean that the column had been taken for the update count.
  EXPECT_EQ(count, -1);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  SQLBIGINT value = 0;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SBIGINT, &value, sizeof value, &length), SQL_SUCCESS);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// SQLCancel while a fetch waits for the body's next bytes: the wait ends with
// HY008 and no range request follows.
TEST_F(ArrowFetchTest, CancelEndsAWaitingReadWithoutAResume) {
  arrow.bytes = ArrowFixture("rows.arrows");
  // An Arrow IPC message begins with a 4-byte marker and a 4-byte metadata length. The schema
  // message has no body, so it ends at 8 plus that length.
  std::uint32_t schema_length = 0;
  std::memcpy(&schema_length, arrow.bytes.data() + 4, 4);
  arrow.wait_after = 8 + schema_length;  // the schema message, then nothing
  // Execution succeeds because the schema is there in full. The first fetch needs a record batch,
  // and that is the read that waits.
  ASSERT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  // Cancelling only after the flag is up rules out a cancel that comes before the fetch has begun
  // to wait. The fetch must reach the wait, or the thread doesn't end and the join below blocks.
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
  // Only the opening request was made. A cancelled read looks like a broken transfer, which would
  // otherwise be a reason to resume by range.
  EXPECT_EQ(arrow.starts.size(), 1u);
}

// A local HTTP server of one Arrow stream (arrow_stream_server.py).
class StreamServer {
 public:
  explicit StreamServer(const std::string& file) {
    const char* source = std::getenv("OMBREL_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : OMBREL_TEST_SOURCE_DIR) + "/tests/lib/statement/arrow_stream_server.py";
    int out[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors. The copy made as
    // descriptor 1 doesn't carry the flag, so the child's output still works.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The -u option turns off Python's output buffering. Without it the port line could stay in
    // the child's buffer while the constructor waits for it.
    const char* argv[] = {"/usr/bin/python3", "-u", script.c_str(), file.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end, or a read would never see end of file after the
    // child exits and ReadLine would block instead of returning "".
    close(out[1]);
    from_ = fdopen(out[0], "r");
    if (rc != 0 || from_ == nullptr) throw std::runtime_error("cannot start " + script);
    const std::string first = ReadLine();
    // A prefix test: "PORT 8123" passes, and the text from index 5 on gives port 8123. Any other
    // first line, or none at all, is an error.
    if (first.rfind("PORT ", 0) != 0) throw std::runtime_error("stream server said: " + first);
    port_ = std::stoi(first.substr(5));
  }
  ~StreamServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child after the signal so that it has ended, and leaves no zombie, before the
    // fixture goes on to remove the served file.
    waitpid(pid_, &status, 0);
    std::fclose(from_);
  }
  int Port() const { return port_; }
  // Blocks until the child prints a line, and returns it without its newline. An empty string
  // means end of file, or an empty line.
  std::string ReadLine() {
    char line[256];
    if (std::fgets(line, sizeof line, from_) == nullptr) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = 0;
  FILE* from_ = nullptr;
  int port_ = 0;
};

// The result service over the real result-stream client and a local server.
class HttpArrowResults : public IResultService {
 public:
  // The id passed in is ignored and `mode` is sent in its place. The script's log lines carry it,
  // as in "REQ cut -", and tests choose the server's behaviour with it.
  ombrel::GetQueryResultStreamOutcome OpenResultStream(const std::string&, std::optional<long long> start) override {
    auto outcome = client->GetQueryResultStream(BuildGetQueryResultStreamRequest(mode, start));
    // The pipe has to be taken before the outcome is moved from on the next line. Holding it here
    // keeps its counters readable after the transfer, and the number of pipes equals the number of
    // successful opens.
    if (outcome.IsSuccess()) pipes.push_back(outcome.GetResult().GetPipe());
    return TranslateGetQueryResultStreamSdkOutcome(std::move(outcome));
  }
  std::unique_ptr<Nvx::OmbrelResultStream::OmbrelResultStreamClient> client;
  std::string mode;
  std::vector<std::shared_ptr<Nvx::Utils::Stream::ResponsePipeBuf>> pipes;
};

// A million rows (n = 0..999 in each batch of 1000, s NULL) under the fixture's schema.
std::string MillionRowStream() {
  const std::string fixture = ArrowFixture("rows.arrows");
  std::uint32_t schema_length = 0;
  std::memcpy(&schema_length, fixture.data() + 4, 4);
  // Keeps the marker, the length and the schema metadata, and drops the fixture's own batches.
  std::string out = fixture.substr(0, 8 + schema_length);
  constexpr std::int64_t kRows = 1000;
  std::vector<std::int32_t> values(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) values[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
  // Three parts, 8136 bytes in all: 4000 bytes of integers; a validity bitmap of 125 bytes padded
  // to 128, all zero so that every s is null; and 1001 offsets of 4 bytes, 4004 padded to 4008.
  const std::string body = ombrel_arrow_test::Bytes(values) + std::string(128, '\0') + std::string(4008, '\0');
  // The first node has no nulls and the second has only nulls. The buffers are, for n, an empty
  // validity and the values; for s, the bitmap at 4000, the offsets at 4128 and an empty text
  // buffer at 8136.
  const std::string batch = ombrel_arrow_test::RecordBatchMessage(
      kRows, {{kRows, 0}, {kRows, kRows}}, {{0, 0}, {0, 4000}, {4000, 128}, {4128, 4004}, {8136, 0}}, body);
  for (int i = 0; i < 1000; ++i) out += batch;
  return out + ombrel_arrow_test::EndOfStream();
}

// The same fetch path, but with the bytes coming over HTTP from a local process through the real
// result-stream client, so that transfer, pipe and resume are exercised too.
class ArrowOverHttpTest : public ArrowFetchTest {
 protected:
  Nvx::SDKOptions options_;
  HttpArrowResults http;
  std::unique_ptr<StreamServer> server;
  std::string file;

  void SetUp() override {
    // The SDK is initialized before any of its other objects is made, and TearDown shuts it down
    // only after the client and the pipes are gone.
    Nvx::InitAPI(options_);
    std::string dir = OmbrelTest::TempPattern("ombrel-arrow-");
    // mkdtemp writes the final name into `dir` itself, so the path below can only be built after
    // this call.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    file = std::string(dir) + "/million.arrows";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the server starts.
    std::ofstream(file, std::ios::binary) << MillionRowStream();
    server = std::make_unique<StreamServer>(file);
    Nvx::Client::ClientConfiguration configuration(true, "legacy", true);
    configuration.region = "us-east-1";
    configuration.endpointOverride = "http://127.0.0.1:" + std::to_string(server->Port());
    http.client = std::make_unique<Nvx::OmbrelResultStream::OmbrelResultStreamClient>(
        std::make_shared<Nvx::Auth::SimpleNVXCredentialsProvider>(Nvx::Auth::NVXCredentials("AKTEST", "secret")),
        configuration);
    ArrowFetchTest::SetUp();
  }
  void TearDown() override {
    // Runs first, while the client and the server still exist. The later steps go in dependency
    // order too: the server ends before its file is removed, and the file goes before the
    // directory, since rmdir takes only an empty one.
    ArrowFetchTest::TearDown();
    http.pipes.clear();
    http.client.reset();
    server.reset();
    std::remove(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
    Nvx::ShutdownAPI(options_);
  }
  void InstallServices() override {
    FakeQueryService* query = service.get();
    HttpArrowResults* results = &http;
    ombrel::client::InstallServicesFactory([query, results](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) {
      return std::make_unique<ArrowServices>(query, results);
    });
  }

  // Every row in rowsets of 1000: rows seen, and whether each batch held 0..999.
  std::pair<std::size_t, bool> FetchAll() {
    constexpr SQLULEN kRowset = 1000;
    std::vector<SQLINTEGER> ints(kRowset);
    std::vector<SQLLEN> ind(kRowset);
    SQLULEN fetched = 0;
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    EXPECT_EQ(Exec(), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ints.data(), sizeof(SQLINTEGER), ind.data()), SQL_SUCCESS);
    std::size_t rows = 0;
    bool ordered = true;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
      // `rows` is raised only after the loop, so rows + i is the row's index in the whole stream;
      // row 1005 must hold 5. One flag replaces a million separate checks.
      for (SQLULEN i = 0; i < fetched; ++i) ordered = ordered && ints[i] == static_cast<SQLINTEGER>((rows + i) % 1000);
      rows += fetched;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    return {rows, ordered};
  }
};

TEST_F(ArrowOverHttpTest, AMillionRowsPassThroughABoundedPipe) {
  http.mode = "whole";
  EXPECT_EQ(FetchAll(), (std::pair<std::size_t, bool>{1000000, true}));
  EXPECT_EQ(server->ReadLine(), "REQ whole -");
  ASSERT_EQ(http.pipes.size(), 1u);
  // The 1000 batch bodies alone come to 8,136,000 bytes, so passing 8,000,000 shows that the
  // stream really went through this pipe.
  EXPECT_GT(http.pipes[0]->BytesWritten(), 8u * 1000 * 1000);
  // At its fullest the pipe held no more than 1 MiB, about an eighth of the stream, so the
  // transfer must have waited for the reader.
  EXPECT_LE(http.pipes[0]->PeakBytesHeld(), 1024u * 1024);
}

// A transfer that breaks is not sent again by the SDK: the stream asks for the
// rest by range.
TEST_F(ArrowOverHttpTest, ACutTransferIsResumedByRange) {
  http.mode = "cut";
  EXPECT_EQ(FetchAll(), (std::pair<std::size_t, bool>{1000000, true}));
  EXPECT_EQ(server->ReadLine(), "REQ cut -");
  // The resumed request starts at the first byte not yet received: bytes 0 to 4095 had arrived. A
  // repeat by the SDK would have shown up as a second "REQ cut -" instead.
  EXPECT_EQ(server->ReadLine(), "REQ cut bytes=4096-");
  EXPECT_EQ(http.pipes.size(), 2u);
}

}  // namespace
}  // namespace ombrel::testing
