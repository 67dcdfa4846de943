// Statements through the exported functions: text handed to the query service,
// execution outcomes, describe before execute, result-transport choice,
// attributes, cursor names, cancellation and freeing while a call runs.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "driver.h"

#include "../query/log_capture.h"
#include "../query/syntax/escape_texts.h"
#include "statement_fixture.h"

namespace ombrel::testing {
namespace {

using ombrel::engine::ResultTransport;
using Mode = FakeQueryService::Mode;

std::string Last(FakeQueryService& service) {
  const auto sent = service.SentQueries();
  return sent.empty() ? std::string("<none>") : sent.back().query;
}

// Runs five direct executions on one statement and compares the recorded text after each, then
// adds one whose text holds a NUL byte. The update count set below matters because an open result
// would make the next execution fail with 24000.
TEST_F(StatementTest, DirectTextReachesTheServiceAsGiven) {
  // An update count only, so that every execution leaves no open cursor.
  results.update_count = 1;
  // One call of SQLExecDirect: the text and length passed in, and in sent the exact text the
  // service must record.
  struct Case {
    const char* text;
    SQLINTEGER length;
    std::string sent;
  };
  // The length 10 covers SELECT, the space, two quotes and the NUL between them. Built without a
  // length, the string would end at the NUL after 8 characters.
  const std::string with_nul("SELECT '\0'", 10);
  // A length of 6 cuts "SELECT 1" to "SELECT". A null text, a length of 0 and a negative length
  // other than SQL_NTS each succeed and send an empty text.
  for (const Case& c : {Case{"SELECT 1", SQL_NTS, "SELECT 1"}, Case{"SELECT 1", 6, "SELECT"},
                        Case{nullptr, SQL_NTS, ""}, Case{"SELECT 1", -5, ""}, Case{"SELECT 1", 0, ""}}) {
    EXPECT_EQ(SQLExecDirect(stmt, Sql(c.text), c.length), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(Last(*service), c.sent) << (c.text ? c.text : "null") << " " << c.length;
  }
  // Five entries for five calls show that the three empty texts were really sent; comparing only
  // the last text could not show that when two empty ones follow each other.
  EXPECT_EQ(service->SentQueries().size(), 5u);
  // The length is passed explicitly because SQL_NTS would stop at the embedded NUL and drop the
  // closing quote.
  EXPECT_EQ(SQLExecDirect(stmt, Sql(with_nul.data()), 10), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), with_nul);
}

// Checks how the statement type, the presence of columns and the update count decide the return
// code. Only DML that changed 0 rows gives SQL_NO_DATA; DDL with a count of 0 and a result with
// columns both give SQL_SUCCESS.
TEST_F(StatementTest, ExecutionOutcomes) {
  struct Case {
    std::uint32_t statement_type;
    bool rows;
    std::int64_t update_count;
    SQLRETURN expected;
  };
  for (const Case& c : {Case{QueryContext::kStatementTypeDml, false, 0, SQL_NO_DATA},
                        Case{QueryContext::kStatementTypeDml, false, 3, SQL_SUCCESS},
                        Case{QueryContext::kStatementTypeDdl, false, 0, SQL_SUCCESS},
                        Case{QueryContext::kStatementTypeNotSet, true, 0, SQL_SUCCESS}}) {
    // The SQL text below is the same UPDATE in all four cases, so the outcome has to follow the
    // type the service reports and not the words of the text.
    service->statement_type = c.statement_type;
    results.columns = c.rows ? std::vector<ColumnDescription>{VarcharColumn("a")} : std::vector<ColumnDescription>{};
    results.update_count = c.update_count;
    EXPECT_EQ(SQLExecDirect(stmt, Sql("UPDATE t SET a = 1"), SQL_NTS), c.expected) << c.statement_type;
    // Drops the result of a case that has columns. Left open, it would make an execution after it
    // fail with 24000 whatever that case was meant to show.
    Stmt().ResetFetcher();
  }
}

// Follows one statement through open, refused, closed and reopened. The fetcher is what counts as
// the open cursor here: ResetFetcher is enough to make the statement executable again.
TEST_F(StatementTest, OpenResultRefusesAnotherExecutionUntilClosed) {
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "24000");
  EXPECT_EQ(d.message, "Invalid cursor state");
  // Still 1, so the second execution was refused before its text went to the service.
  EXPECT_EQ(service->SentQueries().size(), 1u);
  Stmt().ResetFetcher();
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  // A prepared text runs again after the cursor closes, without a new prepare.
  Stmt().ResetFetcher();
  // SubmitQuery takes no text: it runs the one the statement still holds from the last
  // SQLExecDirect.
  EXPECT_EQ(Stmt().SubmitQuery(), SQL_SUCCESS);
  // Three queries for four attempts: the first execution, the one after the first reset and this
  // SubmitQuery. The refused attempt left none.
  EXPECT_EQ(service->SentQueries().size(), 3u);
}

// Covers the two ways an application can ask for parameter arrays. The attribute is checked when
// it is set, but the same size written as a descriptor field is accepted and only refused when a
// text with a parameter marker is executed.
TEST_F(StatementTest, ParameterArraysAreRefused) {
  results.update_count = 1;
  // Asked for through the attribute: refused at once, the size stays 1.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HYC00");
  EXPECT_EQ(d.message, "Optional feature not implemented: SQL_ATTR_PARAMSET_SIZE (22)");
  // Starts at 0 so that the 1 read back must have been written by the call.
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  // Written into the APD directly: refused by an execution with markers.
  SQLHDESC apd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  // Record number 0 addresses the descriptor header. SQL_DESC_ARRAY_SIZE there is the field behind
  // SQL_ATTR_PARAMSET_SIZE, and this route does not meet the attribute's check.
  ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a FROM t WHERE b = ?"), SQL_NTS), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HYC00");
  EXPECT_EQ(d.message, "Parameter arrays (SQL_ATTR_PARAMSET_SIZE greater than 1) are not supported");
  // The refusal comes before sending, so no query ran with only one of the two parameter sets.
  EXPECT_TRUE(service->SentQueries().empty());
  // The APD still says 2 here, yet a text without markers runs, because the array size has no
  // meaning for it.
  EXPECT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
}

// Sends the same date escape twice, before and after SQL_ATTR_NOSCAN is switched on. The first
// arrives as DATE '2024-01-31', the second with its braces untouched.
TEST_F(StatementTest, EscapesAreRewrittenUnlessNoScan) {
  results.update_count = 1;
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT {d '2024-01-31'}"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), "SELECT DATE '2024-01-31'");
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT {d '2024-01-31'}"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), "SELECT {d '2024-01-31'}");
}

// A text the escape translation refuses fails SQLPrepare and SQLExecDirect with
// a record, whatever bytes it holds; nothing reaches the service.
TEST_F(StatementTest, EscapeErrorsOnAnyBytesCarryARecord) {
  results.update_count = 1;
  // Each known text goes through SQLPrepare and then SQLExecDirect, since both translate escapes
  // and must report the same record.
  for (const auto& known : kKnownEscapeErrors) {
    SCOPED_TRACE(known.text);
    for (const bool direct : {false, true}) {
      const SQLRETURN rc = direct ? SQLExecDirect(stmt, Sql(known.text), SQL_NTS) : SQLPrepare(stmt, Sql(known.text), SQL_NTS);
      EXPECT_EQ(rc, SQL_ERROR);
      const std::string record = RecordAfter(rc, SQL_HANDLE_STMT, stmt);
      // rfind with position 0 matches only at the start, so this is a prefix test: the record must
      // begin with the known text and may go on after it.
      EXPECT_EQ(record.rfind(known.record, 0), 0u) << record;
    }
  }
  EXPECT_TRUE(service->SentQueries().empty());
  // These texts may be valid or not, so no return code is expected. RecordAfter gets the code
  // together with the handle and does the checking.
  for (const std::string& text : RandomEscapeTexts(2000)) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // The size is passed instead of SQL_NTS so that the whole string is handed over even if it
    // were to contain a NUL.
    RecordAfter(SQLPrepare(stmt, Sql(text.c_str()), static_cast<SQLINTEGER>(text.size())), SQL_HANDLE_STMT, stmt);
    // Stops at the first text that fails, which keeps the output to one trace instead of up to
    // 2000.
    if (HasFailure()) break;
  }
}

// The translated text must outlive a failed execution, or the statement could not be run again
// without another prepare. The text read from the query context is already the rewritten one, so
// the retry does not translate again.
TEST_F(StatementTest, FailedExecutionKeepsThePreparedText) {
  results.update_count = 1;
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT {d '2024-01-31'}"), SQL_NTS), SQL_SUCCESS);
  EXPECT_TRUE(service->SentQueries().empty());  // preparing sends nothing
  // The fake fails one call with this state and then recovers: the second SubmitQuery below
  // succeeds without the field being cleared here.
  service->fail_state = "42000";
  // SubmitQuery is called directly and not through an exported function, so the error arrives as
  // an exception instead of a return code.
  EXPECT_THROW(Stmt().SubmitQuery(), SqlException);
  EXPECT_EQ(Stmt().GetQueryContext().query, "SELECT DATE '2024-01-31'");
  EXPECT_EQ(Stmt().SubmitQuery(), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), "SELECT DATE '2024-01-31'");
}

// ---- Describe before execute ----

TEST_F(StatementTest, DescribeRunsOnePreflightWithNullParameters) {
  // The second name has 10 characters so that it cannot fit the 5-byte buffer used further down.
  results.columns = {VarcharColumn("a"), VarcharColumn("abcdefghij")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t WHERE b = ?"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR name[32];
  SQLSMALLINT length = 0, type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  // The first request for column data after the prepare is what sends the preflight; the later
  // requests in this test are answered without another one.
  ASSERT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_STREQ(reinterpret_cast<char*>(name), "a");
  EXPECT_EQ(length, 1);
  EXPECT_EQ(type, SQL_VARCHAR);
  auto sent = service->SentQueries();
  ASSERT_EQ(sent.size(), 1u);
  // The prepared text is wrapped in a subquery with LIMIT 0, which yields the columns and no rows.
  // The newline before the closing parenthesis matters: without it a line comment at the end of
  // the text would swallow the parenthesis.
  EXPECT_EQ(sent[0].query,
            "-- Ombrel ODBC driver prepared statement metadata\nSELECT * FROM (SELECT a FROM t WHERE b = ?\n) LIMIT 0;");
  // The one marker has no bound value yet, so it is filled with the literal NULL.
  EXPECT_EQ(sent[0].literals, std::vector<std::string>{"NULL"});
  EXPECT_TRUE(sent[0].preflight);

  // The second column and the one past the last are answered from the IRD.
  SQLCHAR small[5];
  // Cleared first, so that the SQL_VARCHAR checked after the next call cannot be left over from
  // column 1.
  type = 0;
  EXPECT_EQ(SQLDescribeCol(stmt, 2, small, sizeof small, &length, &type, &size, &digits, &nullable),
            SQL_SUCCESS_WITH_INFO);
  // Five bytes hold four characters and the terminating NUL. The length still reports the full 10,
  // which tells the application how large a buffer it needs.
  EXPECT_STREQ(reinterpret_cast<char*>(small), "abcd");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(type, SQL_VARCHAR);  // filled before the name was cut
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "01004");
  EXPECT_EQ(SQLDescribeCol(stmt, 3, name, sizeof name, &length, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "07009");
  // Without a name buffer there is nothing to cut, so asking for the length alone is a plain
  // success and not a 01004 warning.
  EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 1);
  // Still one query after four describe calls, including the truncated one and the one past the
  // last column.
  EXPECT_EQ(service->SentQueries().size(), 1u);
}

// Separates two reasons for having no columns: a statement with no text at all is a sequence
// error, while a prepared INSERT is known to give no result set and is refused without asking the
// service.
TEST_F(StatementTest, DescribeWithoutResultColumns) {
  SQLCHAR name[16];
  SQLSMALLINT length = 0;
  // Nothing prepared or executed yet.
  EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.message, "Function sequence error");
  // A prepared statement without a result set sends nothing.
  ASSERT_EQ(SQLPrepare(stmt, Sql("INSERT INTO t VALUES (1)"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "07005");
  EXPECT_EQ(d.message, "Prepared statement not a cursor-specification");
  EXPECT_TRUE(service->SentQueries().empty());
}

// EXPLAIN ANALYZE runs the statement it explains: describing it before it runs
// sends its plain EXPLAIN, so the statement runs once, at SQLExecute.
TEST_F(StatementTest, DescribingExplainAnalyzeRunsNothing) {
  results.columns = {VarcharColumn("explain_key"), VarcharColumn("explain_value")};
  const struct {
    // The text given to SQLPrepare. SQLExecute must send it unchanged, whatever was sent to
    // describe it.
    const char* prepared;
    const char* described;  // null: nothing is sent and no column is known before the execution
  } cases[] = {
      {"EXPLAIN ANALYZE INSERT INTO t VALUES (1)", "EXPLAIN INSERT INTO t VALUES (1)"},
      {"explain analyse verbose DELETE FROM t", "explain DELETE FROM t"},
      {"/* c */ EXPLAIN -- x\n ANALYZE\tUPDATE t SET a = 1", "/* c */ EXPLAIN -- x\n UPDATE t SET a = 1"},
      {"EXPLAIN SELECT analyze FROM t", "EXPLAIN SELECT analyze FROM t"},
      {"EXPLAIN (ANALYZE) INSERT INTO t VALUES (1)", nullptr},
  };
  // The cases share one statement and one growing list of sent queries, so each compares against
  // the count taken before it starts. Note the second case: both "analyse" and "verbose" are
  // removed, while a column named analyze in a plain EXPLAIN stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prepared);
    const std::size_t before = service->SentQueries().size();
    ASSERT_EQ(SQLPrepare(stmt, Sql(c.prepared), SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT count = -1;
    // Asking for the column count triggers the describe step, as SQLDescribeCol does.
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    if (c.described != nullptr) {
      EXPECT_EQ(count, 2);
      // An ASSERT, because the next two lines index the list at this position and would read past
      // its end if nothing had been sent.
      ASSERT_EQ(service->SentQueries().size(), before + 1);
      EXPECT_EQ(service->SentQueries()[before].query, c.described);
      EXPECT_TRUE(service->SentQueries()[before].preflight);
    } else {
      // For the parenthesised option form the call still succeeds but reports 0 columns, the same
      // answer as for a statement without a result.
      EXPECT_EQ(count, 0);
      EXPECT_EQ(service->SentQueries().size(), before);
    }
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
    EXPECT_EQ(Last(*service), c.prepared);
    // Now the count comes from the executed result, so it is 2 in the last case as well, where the
    // describe step knew nothing.
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    // The next case executes the same statement, which an open cursor would refuse.
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  }
}

// A described result stays described when the cursor closes: reading the
// IRD afterwards sends nothing until the text is prepared again.
TEST_F(StatementTest, ClosingTheCursorKeepsTheDescription) {
  // Two columns now and one column later in the test make it visible which description an answer
  // comes from.
  results.columns = {VarcharColumn("a"), VarcharColumn("b")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a, b FROM t"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
  // One preflight from SQLNumResultCols and one real execution. The reads after the close must not
  // raise this number.
  EXPECT_EQ(service->SentQueries().size(), 2u);
  SQLHDESC ird = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  // Reset so that the 2 checked below is written by the descriptor read and not left from the call
  // before the execution.
  count = 0;
  EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  char name[8] = {0};
  EXPECT_EQ(SQLDescribeCol(stmt, 2, reinterpret_cast<SQLCHAR*>(name), sizeof name, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(service->SentQueries().size(), 2u);
  // A statement executed without a description first keeps its result's too.
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  // Changed before the execution: a count of 1 afterwards can only come from this execution's
  // result, since the old description had two columns.
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  // Only one query was added, the execution itself. Its result described the columns, so neither
  // the execution nor the count after SQL_CLOSE needed a preflight.
  EXPECT_EQ(service->SentQueries().size(), 3u);
}

// A preflight that fails must leave the description due and not be remembered as an empty result.
// The failure is reported once, and the next request sends the preflight again.
TEST_F(StatementTest, FailedPreflightIsRetriedByTheNextRequest) {
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  service->fail_state = "08S01";
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "08S01");
  EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // The failed preflight and its successful repeat.
  EXPECT_EQ(service->SentQueries().size(), 2u);
  // The real execution afterwards sends the query itself.
  EXPECT_EQ(Stmt().SubmitQuery(), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), "SELECT a FROM t");
}

// Reaches the description through the descriptor handle instead of SQLDescribeCol. A connection
// failure during the describe step must neither withhold the handle nor leave the descriptor
// permanently empty.
TEST_F(StatementTest, ImplementationRowDescriptorHandleRunsThePreflight) {
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  service->fail_state = "08S01";
  SQLHDESC ird = nullptr;
  // The failure is deferred: the handle comes back, its first read reports it.
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  ASSERT_NE(ird, nullptr);
  // Starts at -1, a value no column count has, so an unwritten result would show.
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS)
      << DiagRec(SQL_HANDLE_DESC, ird).message;
  EXPECT_EQ(count, 1);
  // Two queries, the one that failed and its repeat, and the count read above comes from the
  // repeat.
  EXPECT_EQ(service->SentQueries().size(), 2u);
}

// The describe step is a service call like any other, so SQLCancel from another thread has to end
// it, and the cancelled attempt must not count as a description.
TEST_F(StatementTest, PreflightCanBeCancelled) {
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  service->SetMode(Mode::WaitForCancel);
  SQLSMALLINT length = 0;
  // Runs on its own thread because the call blocks inside the service until it is cancelled.
  auto describing = std::async(std::launch::async, [&] {
    return SQLDescribeCol(stmt, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr);
  });
  // Waits until the call is inside the service. A cancel sent earlier could meet an idle
  // statement, where it leaves no flag behind, and the describe call would then wait forever.
  service->AwaitEntered(1);
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  // get also joins the call, so the diagnostics read next are complete.
  EXPECT_EQ(describing.get(), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY008");
  // Still due: the next request describes.
  service->SetMode(Mode::Finish);
  EXPECT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 1);
}

// ---- Result-transport choice ----

class StatementV3Test : public StatementTest {
 protected:
  // Selects another engine version for the fixture's connection. With it the fallback transport,
  // the errors that allow a fallback and the preflight text differ from those in StatementTest.
  const char* ConnectString() const override { return "DSN=mydsn;EngineVersion=Ombrel engine version 3"; }
};

// An output location alone would make the object read the first choice, as the next test shows.
// With client-side encryption reported, the object is not tried at all and GetQueryResults is the
// only transport opened.
TEST_F(StatementTest, ClientSideEncryptionReadsThroughTheFallback) {
  results.update_count = 1;
  service->output_location = "zib://results/";
  service->encryption_option = QueryContext::kEncryptionCseKms;
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(results.opened, std::vector<ResultTransport>{ResultTransport::GetQueryResults});
}

// Three object-read errors on one statement: one that falls back silently and two that reach the
// application. The opened list records transports in the order they were tried, which is how a
// fallback becomes visible.
TEST_F(StatementTest, ObjectReadFailuresFallBackByErrorKind) {
  results.update_count = 1;
  service->output_location = "zib://results/";
  const ZibContext where{"B", "K", "", 0, 0, 0, false};
  // Access denied falls back; no such key does not on this engine's route.
  results.zib_failure = std::make_unique<ZibObjectReadError>(where, "GetObject", "denied", 403, 15, false);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(results.opened, (std::vector<ResultTransport>{ResultTransport::Zib, ResultTransport::GetQueryResults}));

  // The list grows over executions; without clearing it the next comparison would still hold the
  // two entries of the first case.
  results.opened.clear();
  results.zib_failure = std::make_unique<ZibObjectReadError>(where, "GetObject", "NoSuchKey: gone", 404, 142, false);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY000");
  // The query ID is appended to the error's own message. It ends in 2 because this is the second
  // query sent, and the third case below ends in 3.
  EXPECT_EQ(d.message, "Cannot read the result object zib://B/K (GetObject, HTTP 404): NoSuchKey: gone [Query ID: q-2]");
  EXPECT_EQ(d.native, 0);
  EXPECT_EQ(results.opened, std::vector<ResultTransport>{ResultTransport::Zib});

  // Built without an operation or HTTP status. Such an error carries the state 08S01 instead of
  // HY000 and has no parenthesised part in its message.
  results.zib_failure = std::make_unique<ZibObjectReadError>(where, "throttled");
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "08S01");
  EXPECT_EQ(d.message, "Cannot read the result object zib://B/K: throttled [Query ID: q-3]");
}

// Checks the three ways to build the error, without a statement: with operation and HTTP status,
// with a text only, and with an explicit state, kind, status and retry flag.
TEST(ZibObjectReadErrorTest, MessagesAndFields) {
  const ZibContext where{"bucket", "dir/key.csv", "", 0, 0, 0, false};
  const ZibObjectReadError refused(where, "HeadObject", "NotFound: gone", 404, 16, false);
  EXPECT_EQ(refused.GetSqlState(), "HY000");
  EXPECT_STREQ(refused.what(),
               "Cannot read the result object zib://bucket/dir/key.csv (HeadObject, HTTP 404): NotFound: gone");
  // The detail is the part of the message after the object's address, including its leading space,
  // so address and detail join without a separator.
  EXPECT_EQ(refused.GetDetail(), " (HeadObject, HTTP 404): NotFound: gone");
  EXPECT_EQ(refused.GetErrorKind(), 16);
  EXPECT_EQ(refused.GetHttpStatus(), 404);
  EXPECT_EQ(refused.GetNativeError(), 0);
  EXPECT_EQ(refused.GetReturnCode(), SQL_ERROR);
  // The short form fills in defaults: state 08S01, kind 100, HTTP status 0 and not retryable. It
  // also puts ": " between the address and the text.
  const ZibObjectReadError found(where, "short read");
  EXPECT_EQ(found.GetSqlState(), "08S01");
  EXPECT_STREQ(found.what(), "Cannot read the result object zib://bucket/dir/key.csv: short read");
  EXPECT_EQ(found.GetErrorKind(), 100);
  EXPECT_EQ(found.GetHttpStatus(), 0);
  EXPECT_FALSE(found.IsRetryable());
  EXPECT_EQ(found.GetNativeError(), 0);
  // This form adds its text as given, which is why the argument brings its own ": ". The retry
  // flag passed last is what IsRetryable returns.
  const ZibObjectReadError throttled(where, ": SlowDown", ZibObjectReadError::SqlState("HY000"), 100, 503, true);
  EXPECT_TRUE(throttled.IsRetryable());
  EXPECT_STREQ(throttled.what(), "Cannot read the result object zib://bucket/dir/key.csv: SlowDown");
}

// The same kind 142 and status 404 that end in an error in ObjectReadFailuresFallBackByErrorKind
// lead to a second transport here, and that transport is GetQueryResultsStream instead of
// GetQueryResults.
TEST_F(StatementV3Test, NotFoundFallsBackWhereTheRouteAllowsIt) {
  results.update_count = 1;
  service->output_location = "zib://results/";
  const ZibContext where{"B", "K", "", 0, 0, 0, false};
  results.zib_failure = std::make_unique<ZibObjectReadError>(where, "GetObject", "NoSuchKey",
                                                             404, 142, false);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT 1"), SQL_NTS), SQL_SUCCESS) << DiagRec(SQL_HANDLE_STMT, stmt).message;
  EXPECT_EQ(results.opened,
            (std::vector<ResultTransport>{ResultTransport::Zib, ResultTransport::GetQueryResultsStream}));
  // The engine's preflight has no comment in front.
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLPrepare(stmt, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  // Despite its name, count receives the length of the column's name here. The call is made only
  // to trigger the preflight.
  ASSERT_EQ(SQLDescribeCol(stmt, 1, nullptr, 0, &count, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Last(*service), "SELECT * FROM (SELECT a FROM t\n) LIMIT 0;");
}

// ---- Attributes ----

TEST_F(StatementTest, AttributeSettings) {
  struct Case {
    SQLINTEGER attribute;
    // Integer attributes travel in the pointer argument itself, so the value is kept as an integer
    // of pointer size and cast in the call.
    std::uintptr_t value;
    SQLRETURN rc;
    // Empty means that no diagnostic record may be present after the call.
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {SQL_ATTR_CURSOR_TYPE, 3, SQL_SUCCESS_WITH_INFO, "01S02", "Option value changed: SQL_ATTR_CURSOR_TYPE (6)"},
      {SQL_ATTR_CURSOR_TYPE, 7, SQL_ERROR, "HY024", "Invalid attribute value: SQL_ATTR_CURSOR_TYPE (6)"},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "", ""},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_ERROR, "HYC00", ""},
      {SQL_ATTR_USE_BOOKMARKS, 3, SQL_ERROR, "HY024", ""},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_ERROR, "HYC00", ""},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_SUCCESS, "", ""},
      {SQL_ATTR_KEYSET_SIZE, 1, SQL_ERROR, "HYC00", ""},
      {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY017", "Invalid use of an automatically allocated descriptor handle"},
      {SQL_ATTR_APP_ROW_DESC, 0, SQL_SUCCESS, "", ""},
      {29, 0, SQL_ERROR, "S1118", ""},
      {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "HY092", ""},
      {20000, 0, SQL_ERROR, "HYC00", ""},
      {5000, 0, SQL_ERROR, "HY092", "Invalid attribute/option identifier: UNKNOWN (5000)"},
      {SQL_ATTR_METADATA_ID, 2, SQL_ERROR, "HY024", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SQLSetStmtAttr(stmt, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc) << c.attribute;
    Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, c.state) << c.attribute;
    // An empty message means that the text is not compared; the state above is compared in each
    // case.
    if (!c.message.empty()) {
      EXPECT_EQ(d.message, c.message) << c.attribute;
    }
  }
  SQLULEN value = 99;
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &value, 0, &length), SQL_SUCCESS);
  // Asking for type 3 only gave a warning, and this shows what 01S02 meant: the driver put
  // forward-only in its place and kept that.
  EXPECT_EQ(value, SQL_CURSOR_FORWARD_ONLY);
  // The attribute is an SQLULEN, 8 bytes on a 64-bit platform, and the length reports that size
  // even though the buffer length passed in was 0.
  EXPECT_EQ(length, 8);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, SQL_INSENSITIVE);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Reading the keyset size is an unknown identifier, HY092, while setting it in the table above
  // was an unsupported feature, HYC00.
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_KEYSET_SIZE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY092");
  // A row number exists only while a cursor is open, and nothing has been executed in this test,
  // hence the cursor state error.
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_NUMBER, &value, 0, nullptr), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "24000");
  EXPECT_EQ(d.message, "Invalid cursor state");
}

// The rowset attributes have no storage of their own to drift apart: what is set through the
// statement is read back through the row descriptor as well.
TEST_F(StatementTest, RowsetAttributesAreDescriptorFields) {
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(50), 0), SQL_SUCCESS);
  SQLULEN size = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 50u);
  SQLHDESC ard = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  SQLULEN field = 0;
  // Reads the 50 set through SQL_ATTR_ROW_ARRAY_SIZE from the header of the application row
  // descriptor.
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &field, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(field, 50u);
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &processed, 0), SQL_SUCCESS);
  SQLPOINTER pointer = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &pointer, 0, nullptr), SQL_SUCCESS);
  // The address itself is kept and returned, not the number behind it, so an application has to
  // keep the variable alive while it is set.
  EXPECT_EQ(pointer, &processed);
  SQLULEN bind_type = 99;
  // A value other than 0 selects row-wise binding and is the byte size of one row structure, here
  // 24. Nothing is fetched, so only storing and reading it back is checked.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(24), 0), SQL_SUCCESS);
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, &bind_type, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(bind_type, 24u);
  EXPECT_EQ(length, 8);
}

TEST_F(StatementTest, MetadataIdFollowsTheConnection) {
  SQLHSTMT second = SQL_NULL_HSTMT;
  // Set between the two allocations on purpose: the fixture's statement already exists and the
  // second one does not. Both must read 1, so the value is passed on to existing statements and
  // inherited by new ones.
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
  for (SQLHSTMT s : {stmt, second}) {
    SQLULEN value = 0;
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_METADATA_ID, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, 1u);
  }
}

class StatementTimeoutTest : public StatementTest {
 protected:
  // Adds a query timeout of 30 to the connection, which new statements take as their starting
  // value.
  const char* ConnectString() const override { return "DSN=mydsn;EngineVersion=DuckDB;QueryTimeout=30"; }
};

// The timeout is read when a query is sent, not when the statement is created: the first execution
// carries the connection's 30, the second the 5 set on the statement in between.
TEST_F(StatementTimeoutTest, QueryTimeoutStartsFromTheConnection) {
  results.update_count = 1;
  SQLULEN timeout = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(timeout, 30u);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
  const auto sent = service->SentQueries();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].timeout, 30u);
  EXPECT_EQ(sent[1].timeout, 5u);
}

// Uses the plain connection fixture, which connects without a query service installed. Connecting
// still works; creating a statement is the step that fails.
TEST_F(ConnectionTest, StatementsNeedAQueryService) {
  ASSERT_EQ(DriverConnect("DSN=mydsn;EngineVersion=DuckDB"), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_ERROR);
  // No statement handle came out of the failed allocation, so the record is on the connection.
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "The query service is not available in this driver build; statements cannot be created.");
}

// ---- Cursor names ----

TEST_F(StatementTest, CursorNames) {
  SQLHSTMT second = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
  SQLCHAR name[16];
  SQLSMALLINT length = 0;
  for (SQLHSTMT s : {stmt, second}) {
    ASSERT_EQ(SQLGetCursorName(s, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "ACURSOR");
    EXPECT_EQ(length, 7);
  }
  // Four bytes hold "ACU" and the NUL, while the length reports all 7 characters of the name.
  EXPECT_EQ(SQLGetCursorName(stmt, name, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ACU");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "01004");
  EXPECT_EQ(SQLGetCursorName(stmt, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(SQLGetCursorName(stmt, name, -1, &length), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY090");

  EXPECT_EQ(SQLSetCursorName(stmt, nullptr, SQL_NTS), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY009");
  EXPECT_EQ(d.message, "Invalid use of null pointer.");
  // SQL_NTS is -3, so -1 is just an invalid length here. SQLExecDirect is more lenient and treats
  // such a length as an empty text.
  EXPECT_EQ(SQLSetCursorName(stmt, Sql("mine"), -1), SQL_ERROR);
  d = DiagRec(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.state, "HY090");
  EXPECT_EQ(d.message, "Invalid string or buffer length.");
  ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ACURSOR");  // the failures kept the old name

  // The length 3 takes only "ACU" from "ACURSORX", even though more characters follow.
  EXPECT_EQ(SQLSetCursorName(stmt, Sql("ACURSORX"), 3), SQL_SUCCESS);
  ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "ACU");
  EXPECT_EQ(SQLSetCursorName(second, Sql("ACU"), SQL_NTS), SQL_SUCCESS);  // names may repeat
  // A length of 0 is valid and sets an empty name, unlike the null pointer refused above.
  EXPECT_EQ(SQLSetCursorName(stmt, Sql("x"), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetCursorName(stmt, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
}

TEST_F(StatementTest, DescriptorKinds) {
  // One past SQL_ATTR_IMP_PARAM_DESC, the highest of the four valid kinds.
  EXPECT_THROW(Stmt().GetDescriptor(10014), std::runtime_error);
  for (int kind : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC}) {
    ASSERT_NE(Stmt().GetDescriptor(kind), nullptr);
    // A descriptor's kind is the number of the statement attribute that returns it, so one value
    // serves for both lookup and comparison.
    EXPECT_EQ(Stmt().GetDescriptor(kind)->GetKind(), kind);
  }
  // The implicit descriptors belong to the statement.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, Stmt().GetDescriptor(SQL_ATTR_APP_ROW_DESC)->GetHandle()), SQL_ERROR);
}

// ---- Cancellation ----

TEST_F(StatementTest, CancelFromAnotherThreadEndsTheExecution) {
  results.columns = {VarcharColumn("a")};
  for (bool by_handle : {false, true}) {
    service->SetMode(Mode::WaitForCancel);
    auto running = std::async(std::launch::async, [&] { return SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS); });
    // The service counts entered calls over the whole test, so the second round has to wait for 2.
    // Waiting for 1 again would return at once and cancel too early.
    service->AwaitEntered(by_handle ? 2 : 1);
    EXPECT_EQ(by_handle ? SQLCancelHandle(SQL_HANDLE_STMT, stmt) : SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(running.get(), SQL_ERROR);
    Diagnostic d = DiagRec(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(d.state, "HY008");
    EXPECT_EQ(d.message, "Operation canceled");
  }
  // The flag went with the cancelled call: the next execution runs clean.
  service->SetMode(Mode::Finish);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
  // A connection handle is accepted even with nothing running on it, while an environment handle
  // cannot be cancelled.
  EXPECT_EQ(SQLCancelHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLCancelHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
}

// Under ODBC 3 a cancel on an idle statement changes nothing: the open result, the diagnostics and
// the next execution all stay as they were.
TEST_F(StatementTest, IdleCancelLeavesAnOdbc3ResultOpen) {
  results.columns = {VarcharColumn("a")};
  ASSERT_EQ(SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
  SQLSetCursorName(stmt, nullptr, 0);  // leaves a record
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "HY009");  // SQLCancel left the diagnostics alone
  // Refused with 24000, which proves that the result is still open after the cancel.
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(DiagRec(SQL_HANDLE_STMT, stmt).state, "24000");
  EXPECT_EQ(results.finalized, 0);
  // No flag was left behind: the next execution is not cancelled.
  Stmt().ResetFetcher();
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
  EXPECT_FALSE(service->SentQueries().back().cancelled);
}

// Under ODBC 2 the same idle cancel does the work of closing the cursor, so the result is
// finalized once and the next execution is accepted. The second half cancels a running query
// instead.
TEST_F(StatementTest, Odbc2CancelClosesTheCursor) {
  results.columns = {VarcharColumn("a")};
  SQLHSTMT old = Odbc2Statement();
  EXPECT_EQ(Stmt(old).GetOdbcVersion(), 2u);
  ASSERT_EQ(SQLExecDirect(old, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(old), SQL_SUCCESS);
  EXPECT_EQ(results.finalized, 1);
  EXPECT_EQ(SQLExecDirect(old, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);  // no open cursor any more
  EXPECT_FALSE(service->SentQueries().back().cancelled);                  // and no flag left raised

  // A query that finishes with rows although cancelled: S1008, result dropped.
  Stmt(old).ResetFetcher();
  // The fake waits for the cancel and then finishes successfully anyway, as when a cancel arrives
  // too late to stop the query.
  service->SetMode(Mode::WaitForCancelThenFinish);
  auto running = std::async(std::launch::async, [&] { return SQLExecDirect(old, Sql("SELECT a"), SQL_NTS); });
  // Two executions have already gone through the service in this test, so the running one is the
  // third.
  service->AwaitEntered(3);
  EXPECT_EQ(SQLCancel(old), SQL_SUCCESS);
  EXPECT_EQ(running.get(), SQL_ERROR);
  Diagnostic d = DiagRec(SQL_HANDLE_STMT, old);
  EXPECT_EQ(d.state, "S1008");
  EXPECT_EQ(d.message, "Operation canceled");
  // The rows that did arrive are dropped and no cursor is left open.
  EXPECT_EQ(Stmt(old).GetCurrentFetcher(), nullptr);
}

// Closing the cursor in an ODBC 2 cancel can itself fail. The failure is only logged: SQLCancel
// reports success and the fetcher is removed all the same.
TEST_F(StatementTest, FailedFinalizeAfterOdbc2CancelLeavesTheStatementUsable) {
  LogCapture log;
  results.columns = {VarcharColumn("a")};
  results.throw_on_finalize = true;
  SQLHSTMT old = Odbc2Statement();
  ASSERT_EQ(SQLExecDirect(old, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(old), SQL_SUCCESS);
  EXPECT_EQ(Stmt(old).GetCurrentFetcher(), nullptr);
  EXPECT_EQ(log.Count("Failed to finalize the cancelled statement result"), 1u);
  results.throw_on_finalize = false;
  EXPECT_EQ(SQLExecDirect(old, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);  // the mutex is free
}

// ---- Freeing and disconnecting while a call runs ----

TEST_F(StatementTest, FreeingAStatementWhileACallRunsOnItIsRefusedAndTheCallGoesOn) {
  // The running call is an execution, or a read of the implementation row descriptor that describes
  // the prepared result (a call on the statement too); the free gets the application's sequence error.
  struct Case {
    bool odbc2;
    // Chooses the running call: true reads the column count from the descriptor and so runs the
    // preflight, false executes a DELETE.
    bool describe;
    const char* state;
  };
  for (const Case& c : {Case{false, false, "HY010"}, Case{true, false, "S1010"}, Case{false, true, "HY010"},
                        Case{true, true, "S1010"}}) {
    SCOPED_TRACE(std::string(c.odbc2 ? "ODBC 2" : "ODBC 3") + (c.describe ? ", describing" : ", executing"));
    results.columns = {VarcharColumn("a")};
    results.update_count = 1;
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (c.odbc2) {
      s = Odbc2Statement();
    } else {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    }
    SQLHDESC ird = nullptr;
    // Taken before the prepare. On a prepared statement this call could already run the preflight,
    // and the read on the other thread would then have nothing left to wait for.
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    if (c.describe) {
      ASSERT_EQ(SQLPrepare(s, Sql("SELECT a FROM t"), SQL_NTS), SQL_SUCCESS);
    }
    // Queries from earlier cases are still counted by the service, so the call started below is
    // number sent + 1.
    const int sent = static_cast<int>(service->SentQueries().size());
    service->SetMode(Mode::WaitForRelease);
    auto running = std::async(std::launch::async, [&]() -> SQLRETURN {
      if (!c.describe) return SQLExecDirect(s, Sql("DELETE FROM t"), SQL_NTS);
      SQLSMALLINT count = 0;
      const SQLRETURN rc = SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr);
      // Turns a wrong column count into SQL_ERROR, so the single value from the future checks both
      // the call and what it read.
      return rc == SQL_SUCCESS && count != 1 ? SQL_ERROR : rc;
    });
    service->AwaitEntered(sent + 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
    Diagnostic d = DiagRec(SQL_HANDLE_STMT, s);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.message, "Function sequence error");
    // Only now may the held call finish. Its success below shows that the refused free took
    // nothing away from it.
    service->Release();
    EXPECT_EQ(running.get(), SQL_SUCCESS);
    // Nothing was released: the statement still runs, and once idle it is freed.
    service->SetMode(Mode::Finish);
    Stmt(s).ResetFetcher();
    EXPECT_EQ(SQLExecDirect(s, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    // The freed handle is recognised as invalid, so the call is answered with a return code.
    EXPECT_EQ(SQLExecDirect(s, Sql("DELETE FROM t"), SQL_NTS), SQL_INVALID_HANDLE);
    FreeOdbc2();
  }
}

TEST_F(StatementTest, ASequenceErrorOfAStatementIsS1010ToAnOdbc2Application) {
  // A fetch with no cursor: none yet, one that SQLCancel closed (an ODBC 2 cancel closes the cursor of
  // an idle statement), or one that SQLFreeStmt closed.
  enum class Before { Nothing, Cancel, Close };
  struct Case {
    bool odbc2;
    Before before;
    const char* state;
  };
  // There is no ODBC 3 case with Cancel: under ODBC 3 an idle cancel leaves the cursor open, so
  // the fetch would not be out of sequence.
  for (const Case& c : {Case{false, Before::Nothing, "HY010"}, Case{true, Before::Nothing, "S1010"},
                        Case{true, Before::Cancel, "S1010"}, Case{false, Before::Close, "HY010"},
                        Case{true, Before::Close, "S1010"}}) {
    // The trace prints the enumerator as a number: 0 is Nothing, 1 is Cancel and 2 is Close.
    SCOPED_TRACE(std::string(c.odbc2 ? "ODBC 2" : "ODBC 3") + ", before: " + std::to_string(static_cast<int>(c.before)));
    results.columns = {VarcharColumn("a")};
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (c.odbc2) {
      s = Odbc2Statement();
    } else {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    }
    if (c.before != Before::Nothing) {
      ASSERT_EQ(SQLExecDirect(s, Sql("SELECT a"), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(c.before == Before::Cancel ? SQLCancel(s) : SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFetch(s), SQL_ERROR);
    Diagnostic d = DiagRec(SQL_HANDLE_STMT, s);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.message, "Function sequence error");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    FreeOdbc2();
  }
}

// The threadsafe style starts the test program again for the child, so the fixture is set up anew
// there, and the statement and connection used inside are the child's own.
TEST_F(StatementTest, CallsAfterTheDriversExitStepsAreServedAsBeforeThem) {
  // In a child of its own: the exit steps close the process's log for good.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 when all checks held, otherwise the sum of the
  // failed bits, so 12 means that the disconnect check (4) and the new statement check (8) failed.
  // The bits end at 128 because an exit status carries only eight. The mode changes to Finish
  // before Release, which lets the second statement run while the first is still held.
  EXPECT_EXIT(
      {
        results.update_count = 1;
        service->SetMode(Mode::WaitForRelease);
        auto running =
            std::async(std::launch::async, [&] { return SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS); });
        service->AwaitEntered(1);
        // What the process's end runs, after the host's own exit handlers and static destructors; a
        // host's clean-up that runs later still (or a call on another thread) gets what it would get
        // before: the statement at work and its connection are busy, a new statement on the
        // connection works, and once the running call ended its statement works and everything is
        // freed.
        Driver::RunExitSteps();
        int failed = 0;
        const auto expect = [&failed](bool holds, int bit) { failed |= holds ? 0 : bit; };
        expect(SQLFreeHandle(SQL_HANDLE_STMT, stmt) == SQL_ERROR && DiagRec(SQL_HANDLE_STMT, stmt).state == "HY010",
               1);
        expect(SQLDisconnect(dbc) == SQL_ERROR && DiagRec(SQL_HANDLE_DBC, dbc).state == "HY010", 4);
        service->SetMode(Mode::Finish);
        SQLHSTMT other = SQL_NULL_HSTMT;
        expect(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other) == SQL_SUCCESS &&
                   SQLExecDirect(other, Sql("DELETE FROM t"), SQL_NTS) == SQL_SUCCESS &&
                   SQLFreeHandle(SQL_HANDLE_STMT, other) == SQL_SUCCESS,
               8);
        service->Release();
        expect(running.get() == SQL_SUCCESS, 16);
        expect(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS) == SQL_SUCCESS, 32);
        expect(SQLFreeHandle(SQL_HANDLE_STMT, stmt) == SQL_SUCCESS, 64);
        expect(SQLDisconnect(dbc) == SQL_SUCCESS && SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS &&
                   SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS,
               128);
        // Each bit a call that did not get its answer. _Exit runs no destructor: the fixture's ini
        // file, made again by this child, goes first.
        std::error_code removed;
        std::filesystem::remove(ini.path(), removed);
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// Freeing the connection is not refused like freeing a statement or disconnecting: it cancels what
// is running and succeeds. The fake ends this call only on a cancel, so the future would never
// become ready if the free did not send one.
TEST_F(StatementTest, FreeingTheConnectionMidCallCancelsItsStatements) {
  service->SetMode(Mode::WaitForCancel);
  auto running = std::async(std::launch::async, [&] { return SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS); });
  service->AwaitEntered(1);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(running.get(), SQL_ERROR);
  // The statement went away with its connection, so its handle is no longer valid.
  EXPECT_EQ(SQLExecDirect(stmt, Sql("SELECT a"), SQL_NTS), SQL_INVALID_HANDLE);
}

// The counterpart for SQLDisconnect: with a call in progress it is refused with a sequence error,
// and the connection and its statement remain usable.
TEST_F(StatementTest, DisconnectWhileAStatementRunsIsRefused) {
  results.update_count = 1;
  service->SetMode(Mode::WaitForRelease);
  auto running = std::async(std::launch::async, [&] { return SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS); });
  service->AwaitEntered(1);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  // The record is read from the connection, the handle the refused call was made on.
  Diagnostic d = DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY010");
  EXPECT_EQ(d.message, "Function sequence error");
  service->Release();
  EXPECT_EQ(running.get(), SQL_SUCCESS);
  // Nothing was released: the statement still works, then the disconnect does.
  service->SetMode(Mode::Finish);
  EXPECT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // Once the disconnect succeeds it takes the connection's statements with it, so the old handle
  // is rejected.
  EXPECT_EQ(SQLExecDirect(stmt, Sql("DELETE FROM t"), SQL_NTS), SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace ombrel::testing
