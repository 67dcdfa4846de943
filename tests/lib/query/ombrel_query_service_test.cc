// The query service: the start request (checked by python's json and uuid),
// its failures, and the poll loop with its back-off, deadlines and
// cancellation, on a scripted client, a fake steady clock and a recording
// sleep.

#include "query/ombrel_query_service.h"

#include <gtest/gtest.h>

#include <nvx/core/http/RequestDeadline.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "../engine/fake_ombrel_api_client.h"
#include "../settings/test_support.h"
#include "connection_settings.h"
#include "log_capture.h"
#include "outside_check.h"
#include "query/query_context.h"

namespace {

using namespace std::chrono_literals;
using ombrel::testing::Answer;
using ombrel::testing::ExpectSqlException;
using ombrel::testing::Failure;
using ombrel::testing::FakeOmbrelApiClient;
using ombrel::testing::FakeSteadyClock;
using ombrel::testing::State;

// Drives OmbrelQueryService through whole queries without a network or real waiting. A test
// scripts the client's replies, calls ExecuteQuery, and then looks at the requests the client
// kept, the recorded sleeps, the context or the exception. The sleep function moves the same fake
// clock that the service reads, so deadlines and back-off can be checked to the millisecond. The
// client and the context live for the whole test, so tests that run several queries compare
// request counts before and after. The last two tests need no service and check the back-off
// intervals and the engine warning directly.
class QueryServiceTest : public ::testing::Test {
 protected:
  ConnectionSettings settings;
  FakeOmbrelApiClient client;
  FakeSteadyClock clock;
  std::vector<std::int64_t> sleeps;
  std::function<void(std::int64_t)> on_sleep;
  // Members are initialised in the order they are declared, so clock must stay above this line and
  // above service. Tests that run several queries set begin again before each one.
  std::chrono::steady_clock::time_point begin = clock.Now();
  OmbrelQueryService service{client, settings,
                             [this](std::int64_t ms) {
                               // The sleep is recorded and the clock moved before on_sleep runs,
                               // so a hook that asks for sleeps.size() already counts the current
                               // sleep.
                               sleeps.push_back(ms);
                               clock.Advance(std::chrono::milliseconds(ms));
                               if (on_sleep) on_sleep(ms);
                             },
                             clock.Function()};
  QueryContext context;

  void SetUp() override {
    // Tests change settings after service has been built, and expect the next ExecuteQuery to
    // follow the change.
    settings.SetDefaultValues();
    settings.SetOdbcVersion(3);
    // The resolved engine is what the mismatch warning compares with the engine that the service
    // reports.
    settings.SetResolvedEngine(ombrel::engine::EngineVersion::V3);
    context.query = "SELECT 1";
  }
  std::int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - begin).count();
  }
};

TEST_F(QueryServiceTest, StartBodiesAsPythonReadsThem) {
  // No status replies are queued in this test, so this answer ends each query at its first poll.
  client.status_default = State("SUCCEEDED");
  std::vector<std::pair<std::string, std::string>> cases;  // expected, actual
  const auto run = [&](const std::string& expected) {
    const std::size_t before = client.Requests("StartQueryExecution").size();
    service.ExecuteQuery(context);
    const auto starts = client.Requests("StartQueryExecution");
    // A failed ASSERT leaves only the lambda, not the test. It also keeps back() from being used
    // when no new start request was made.
    ASSERT_EQ(starts.size(), before + 1);
    cases.emplace_back(expected, starts.back().body);
  };
  run(R"({"QueryString":"SELECT 1","ClientRequestToken":"*","QueryExecutionContext":{"Database":"default"},)"
      R"("ResultConfiguration":{},"WorkGroup":"primary"})");
  // The same context is used again, now holding the query id of the first run. The body must come
  // out the same, so nothing left by an earlier query may leak into it.
  run(R"({"QueryString":"SELECT 1","ClientRequestToken":"*","QueryExecutionContext":{"Database":"default"},)"
      R"("ResultConfiguration":{},"WorkGroup":"primary"})");
  // The option is accepted in lower case and sent in upper case. SSE_KMS sends KmsKey even when no
  // key is set, as an empty string.
  settings.SetParameter("ZibOutputEncOption", "sse_kms");
  run(R"({"QueryString":"SELECT 1","ClientRequestToken":"*","QueryExecutionContext":{"Database":"default"},)"
      R"("ResultConfiguration":{"EncryptionConfiguration":{"EncryptionOption":"SSE_KMS","KmsKey":""}},)"
      R"("WorkGroup":"primary"})");
  settings.SetParameter("ZibOutputEncOption", "SSE_ZIB");
  // The key belongs to the KMS options, so with SSE_ZIB it must be left out of the body although
  // it is set.
  settings.SetParameter("ZibOutputEncKMSKey", "never-sent");
  settings.SetParameter("ZibOutputLocation", "zib://bucket/out/");
  settings.SetParameter("Catalog", "lake");
  // An empty schema or workgroup is sent as an empty string. It is neither dropped nor replaced by
  // the default that the first runs show.
  settings.SetParameter("Schema", "");
  settings.SetParameter("Workgroup", "");
  settings.SetParameter("EnableResultReuse", "1");
  settings.SetParameter("ReusedResultMaxAgeInMinutes", "15");
  settings.SetParameter("EngineVersion", "DuckDB");
  // Parameters are already SQL literals at this point, so the quotes inside them must arrive
  // unchanged, as 'a''b'.
  context.execution_parameters = {"1", "'a''b'"};
  context.query = "SELECT ?, \"x\" WHERE y = '\\'";
  run(R"({"QueryString":"SELECT ?, \"x\" WHERE y = '\\'","ClientRequestToken":"*",)"
      R"("QueryExecutionContext":{"Database":"","Catalog":"lake"},)"
      R"("ResultConfiguration":{"OutputLocation":"zib://bucket/out/","EncryptionConfiguration":)"
      R"({"EncryptionOption":"SSE_ZIB"}},"WorkGroup":"","ExecutionParameters":["1","'a''b'"],)"
      R"("ResultReuseConfiguration":{"ResultReuseByAgeConfiguration":{"Enabled":true,"MaxAgeInMinutes":15}},)"
      R"("EngineVersion":"DuckDB"})");
  // Only "1" turns reuse on; the service's default catalog is left out in any case.
  settings.SetParameter("EnableResultReuse", "yes");
  // Settings stay from run to run, so each optional one is emptied here. Empty engine, encryption
  // and location values remove their keys, while Schema, still empty from above, keeps sending
  // "Database":"".
  settings.SetParameter("EngineVersion", "");
  settings.SetParameter("ZibOutputEncOption", "");
  settings.SetParameter("ZibOutputLocation", "");
  settings.SetParameter("Catalog", "nvxDATAcatalog");
  settings.SetParameter("Workgroup", "primary");
  context.execution_parameters.clear();
  context.query = "SELECT 1";
  run(R"({"QueryString":"SELECT 1","ClientRequestToken":"*","QueryExecutionContext":{"Database":""},)"
      R"("ResultConfiguration":{},"WorkGroup":"primary"})");
  // A listing statement runs in its own catalog and schema, whatever they are.
  context.use_own_catalog_and_schema = true;
  // The same catalog name was left out when it came from the settings. Here it comes from the
  // context and has to be sent.
  context.catalog = "NvxDataCatalog";
  context.schema = "s";
  run(R"({"QueryString":"SELECT 1","ClientRequestToken":"*","QueryExecutionContext":)"
      R"({"Database":"s","Catalog":"NvxDataCatalog"},"ResultConfiguration":{},"WorkGroup":"primary"})");

  std::string lines;
  for (const auto& [expected, actual] : cases) {
    // Both bodies are embedded as JSON strings, not as objects, so Python receives the exact text
    // the service produced and parses it itself.
    lines += "{\"expected\": " + ombrel::testing::JsonString(expected) +
             ", \"actual\": " + ombrel::testing::JsonString(actual) + "}\n";
  }
  const ombrel::testing::OracleVerdict verdict = ombrel::testing::RunOracle(
      "/usr/bin/python3 '" + std::string(OMBREL_QUERY_TEST_DIR) + "/check_start_body.py' < {cases}", lines);
  EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
  EXPECT_EQ(context.query_id, "q-1");
}

TEST_F(QueryServiceTest, FailedStarts) {
  // An InvalidRequestException becomes 42000, the state for a syntax error or access violation.
  // The AccessDeniedException below stays with the general HY000.
  client.start_replies.push_back(Failure(130, "InvalidRequestException", "bad"));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "42000",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: InvalidRequestException, ErrorType: 130, "
                     "ExceptionMessage: bad");
  client.start_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY000",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: AccessDeniedException, ErrorType: 15, "
                     "ExceptionMessage: no");
  // An encryption option the driver does not know never starts the query unencrypted.
  settings.SetParameter("ZibOutputEncOption", "SSE-KMS");
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY000",
                     "Unsupported ZibOutputEncOption value 'SSE-KMS'. Supported values: NOT_SET, SSE_ZIB, SSE_KMS, "
                     "CSE_KMS.");
  // Only the two refused starts reached the client, because the unknown encryption option throws
  // before any request is made.
  EXPECT_EQ(client.Requests("StartQueryExecution").size(), 2u);
  EXPECT_TRUE(client.Requests("GetQueryExecution").empty());
  EXPECT_TRUE(client.Requests("StopQueryExecution").empty());
  // The id is filled in only by a start that succeeds, and none did here.
  EXPECT_TRUE(context.query_id.empty());
}

TEST_F(QueryServiceTest, ALostServiceIsALostLinkWhileStartingAndPolling) {
  // A call that got no answer at all (refused, reset, timed out) is 08S01,
  // whether it started the query or polled it; an answer keeps its state.
  const std::string lost = "curlCode: 7, Couldn't connect to server";
  // The empty exception name is the mark of a call without an answer. The ServiceUnavailable reply
  // further down has a name, so it counts as an answer and gives HY000.
  client.start_replies.push_back(Failure(99, "", lost));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "08S01",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: , ErrorType: 99, ExceptionMessage: " + lost);
  // One RUNNING answer comes first, so that the link is lost in the middle of polling and not at
  // the first poll.
  client.status_replies.push_back(State("RUNNING"));
  client.status_replies.push_back(Failure(99, "", lost));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "08S01",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: , ErrorType: 99, ExceptionMessage: " + lost);
  client.status_replies.push_back(Failure(12, "ServiceUnavailable", "down"));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY000",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: ServiceUnavailable, ErrorType: 12, "
                     "ExceptionMessage: down");
}

TEST_F(QueryServiceTest, PollsWithAGrowingIntervalInSlices) {
  // Five RUNNING answers mean five waits, followed by a sixth poll that ends the query.
  for (int i = 0; i < 5; ++i) client.status_replies.push_back(State("RUNNING"));
  client.status_replies.push_back(State("SUCCEEDED"));
  ombrel::testing::LogCapture log;
  service.ExecuteQuery(context);
  const auto polls = client.Requests("GetQueryExecution");
  ASSERT_EQ(polls.size(), 6u);
  EXPECT_EQ(polls[0].body, R"({"QueryExecutionId":"q-1"})");
  // The waits are 100, 125, 156, 195 and 244 ms, each cut into slices of at most 100 ms: 125 is
  // 100 + 25, and 244 is 100 + 100 + 44. The slices let a cancel be noticed before a long wait is
  // over.
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{100, 100, 25, 100, 56, 100, 95, 100, 100, 44}));
  for (const char* period : {"100", "125", "156", "195", "244"}) {
    // The line is written once for each wait, not once for each slice.
    EXPECT_EQ(log.Count(std::string("poll_period: ") + period + " ms"), 1u) << period;
  }
  EXPECT_TRUE(client.Requests("StopQueryExecution").empty());
}

TEST_F(QueryServiceTest, AQuerySucceededAtOnceCostsOnePollAndNoSleep) {
  client.status_replies.push_back(State("SUCCEEDED"));
  service.ExecuteQuery(context);
  EXPECT_EQ(client.Requests("GetQueryExecution").size(), 1u);
  // The first poll comes straight after the start, and sleeping begins only after an answer that
  // does not end the query.
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(QueryServiceTest, AnswersWithoutAKnownStateKeepThePollGoing) {
  for (const char* body :
       {"{}", "not json", R"({"QueryExecution":[]})", R"({"QueryExecution":{"Status":{}}})",
        R"({"QueryExecution":{"Status":{"State":5}}})", R"({"QueryExecution":{"Status":{"State":"PAUSED"}}})"}) {
    // Malformed, incomplete and unknown answers are all treated like a running query, so six of
    // them and the final success make seven polls.
    client.status_replies.push_back(Answer(body));
  }
  client.status_replies.push_back(State("SUCCEEDED"));
  service.ExecuteQuery(context);
  EXPECT_EQ(client.Requests("GetQueryExecution").size(), 7u);
  EXPECT_EQ(context.statement_type, "SELECT");  // no substatement type: the text's classification
}

TEST_F(QueryServiceTest, QueriesThatFailOnTheService) {
  // The message is ErrorMessage, or StateChangeReason when that is empty or OmbrelError is
  // missing. The native error is ErrorType, or 0 without an OmbrelError. Of these cases only error
  // type 1006 gives 42000.
  struct Case {
    std::string reply;
    const char* state;
    const char* message;
    std::int32_t native;
  } cases[] = {
      {"FAILED\",\"OmbrelError\":{\"ErrorType\":1006,\"ErrorMessage\":\"x\"},\"StateChangeReason\":\"r", "42000",
       "[NorvexOmbrel][OmbrelClientError]: ErrorType: 1006, ExceptionMessage: x", 1006},
      {"FAILED\",\"StateChangeReason\":\"no room", "HY000",
       "[NorvexOmbrel][OmbrelClientError]: ErrorType: 0, ExceptionMessage: no room", 0},
      {"CANCELLED\",\"OmbrelError\":{\"ErrorType\":5,\"ErrorMessage\":\"\"},\"StateChangeReason\":\"stopped", "HY000",
       "[NorvexOmbrel][OmbrelClientError]: ErrorType: 5, ExceptionMessage: stopped", 5},
  };
  for (const Case& c : cases) {
    // Each reply starts inside the quotes of the state value and leaves its last string open, so
    // that the quote State adds after it closes that string.
    client.status_replies.push_back(State(c.reply));
    try {
      service.ExecuteQuery(context);
      // Reaching this line means ExecuteQuery returned normally for a query that had failed.
      ADD_FAILURE() << c.reply;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), c.state);
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.GetNativeError(), c.native);
    }
  }
  // These queries had already ended on the service, so there was nothing left to stop.
  EXPECT_TRUE(client.Requests("StopQueryExecution").empty());
  // A failed status call ends the wait at once, without a stop.
  client.status_replies.push_back(Failure(13, "ThrottlingException", "slow"));
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY000",
                     "[NorvexOmbrel][OmbrelClientError]: ExceptionName: ThrottlingException, ErrorType: 13, "
                     "ExceptionMessage: slow");
  EXPECT_TRUE(client.Requests("StopQueryExecution").empty());
}

TEST_F(QueryServiceTest, TheQueryTimeoutCountsTheStartAndStopsTheQuery) {
  for (const std::int64_t odbc : {3, 2}) {
    settings.SetOdbcVersion(odbc);
    // The clock is never set back, so the second round begins where the first one ended and needs
    // its own starting point.
    begin = clock.Now();
    client.on_start = [this] { clock.Advance(4000ms); };
    // The timeout is in seconds, while the clock and the sleeps count milliseconds.
    context.query_timeout = 10;
    const std::size_t stops = client.Requests("StopQueryExecution").size();
    ExpectSqlException([&] { service.ExecuteQuery(context); }, odbc == 2 ? "S1T00" : "HYT00", "Timeout expired");
    // Twelve full waits, 100 to 1164 ms, add up to 5419 ms. The next would be 1455 ms, so it has
    // to be cut to the remaining 581 ms for the total to be exactly 10000.
    EXPECT_EQ(ElapsedMs(), 10000);  // 4000 ms starting, then 6000 ms of polling
    const auto stop_requests = client.Requests("StopQueryExecution");
    ASSERT_EQ(stop_requests.size(), stops + 1);
    EXPECT_EQ(stop_requests.back().body, R"({"QueryExecutionId":"q-1"})");
  }
}

// The statement's query timeout also bounds each request (the thread's request
// deadline): a poll that its end cut short is the timeout, and the query is
// still stopped, by a request given a short time of its own.
TEST_F(QueryServiceTest, APollCutShortByTheQueryTimeoutStopsTheQuery) {
  context.query_timeout = 3;
  // Apart from its text this is the same failure that gives 08S01 in the lost link test. The
  // request deadline that has passed is what turns it into a timeout.
  client.status_replies.push_back(Failure(99, "", "curlCode: 28, Timeout was reached"));
  // This deadline belongs to the thread and uses its own clock. The fake clock has not moved at
  // all, so the 3 seconds of the query timeout cannot be what ends the query.
  const Nvx::Http::ScopedRequestDeadline passed(Nvx::Http::RequestDeadlineClock::now() - 1ms);
  const std::size_t stops = client.Requests("StopQueryExecution").size();
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HYT00", "Timeout expired");
  EXPECT_EQ(client.Requests("StopQueryExecution").size(), stops + 1);
  // The short time of the stop ended with it.
  EXPECT_TRUE(Nvx::Http::RequestDeadlinePassed());
  // Memory that ran out is no timeout and no lost link.
  client.status_replies.push_back(Failure(26, "", "Memory allocation failed while making the request"));
  // The timeout is off but the passed request deadline still holds, so the failed allocation must
  // be recognised by its own error and not by the deadline.
  context.query_timeout = 0;
  EXPECT_THROW(service.ExecuteQuery(context), std::bad_alloc);
}

TEST_F(QueryServiceTest, DeadlinesWithoutAStop) {
  // max_poll, start_ms and ends_at are milliseconds, timeout is seconds, and 0 means no query
  // timeout. Only a query timeout stops the query on the service; when MaxPollDuration runs out,
  // the driver just ceases to wait.
  struct Case {
    const char* max_poll;
    std::uint64_t timeout;
    std::int64_t start_ms;
    std::int64_t ends_at;
    bool stopped;
    std::size_t polls;
  } cases[] = {
      {"3000", 0, 0, 3000, false, 10},   // MaxPollDuration alone
      {"3000", 10, 0, 3000, false, 10},  // a timeout longer than MaxPollDuration
      {"0", 0, 0, 0, false, 0},          // nothing may be polled
      {"3000", 2, 2500, 2500, true, 0},  // the start used the whole timeout
  };
  // With a limit of 3000 ms the polls fall at 0, 100, 225, 381, 576, 820, 1125, 1506, 1983 and
  // 2579 ms. The next would be due at 3324, so ten are made and the last wait is cut at 3000.
  for (const Case& c : cases) {
    settings.SetParameter("MaxPollDuration", c.max_poll);
    context.query_timeout = c.timeout;
    // The start alone can use up the timeout: 2500 ms is past the 2 seconds of the last row, so
    // that query is stopped without a single poll.
    client.on_start = [&] { clock.Advance(std::chrono::milliseconds(c.start_ms)); };
    begin = clock.Now();
    const std::size_t polls = client.Requests("GetQueryExecution").size();
    const std::size_t stops = client.Requests("StopQueryExecution").size();
    ExpectSqlException([&] { service.ExecuteQuery(context); }, "HYT00", "Timeout expired");
    EXPECT_EQ(ElapsedMs(), c.ends_at) << c.max_poll << " " << c.timeout;
    EXPECT_EQ(client.Requests("StopQueryExecution").size() - stops, c.stopped ? 1u : 0u) << c.max_poll;
    EXPECT_EQ(client.Requests("GetQueryExecution").size() - polls, c.polls) << c.max_poll;
  }
}

TEST_F(QueryServiceTest, ACancelFromAnotherThreadEndsWithinOneSlice) {
  for (const std::int64_t odbc : {3, 2}) {
    settings.SetOdbcVersion(odbc);
    std::atomic<bool> cancel{false};
    context.cancel_flag = &cancel;
    // The hook below acts when exactly one sleep is recorded, so sleeps from the round before must
    // be gone.
    sleeps.clear();
    on_sleep = [&](std::int64_t) {
      // Joining the thread inside the sleep makes sure the flag is set before the service looks
      // again, so the result does not depend on thread timing.
      if (sleeps.size() == 1) std::thread([&] { cancel.store(true); }).join();
    };
    const std::size_t stops = client.Requests("StopQueryExecution").size();
    ExpectSqlException([&] { service.ExecuteQuery(context); }, odbc == 2 ? "S1008" : "HY008", "Operation canceled");
    // The flag is seen before a second sleep begins, and the query on the service is stopped as
    // well.
    EXPECT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(client.Requests("StopQueryExecution").size(), stops + 1);
  }
}

TEST_F(QueryServiceTest, APendingCancelWinsOverOtherEndings) {
  std::atomic<bool> cancel{true};
  context.cancel_flag = &cancel;
  // Already set when the deadline has passed.
  settings.SetParameter("MaxPollDuration", "0");
  // The query is still started, but no poll follows. The cancel wins over the poll limit of 0,
  // which by itself would give HYT00.
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY008", "Operation canceled");
  EXPECT_TRUE(client.Requests("GetQueryExecution").empty());
  // Set while a status call fails; a refused stop request only adds a WARN line.
  settings.SetParameter("MaxPollDuration", "1800000");
  cancel = false;
  // The flag goes up during the status call, so the service holds both a failed reply and a
  // cancel, and must report the cancel.
  client.on_status = [&] { cancel = true; };
  client.status_replies.push_back(Failure(13, "ThrottlingException", "slow"));
  client.stop_replies.push_back(Failure(1, "InternalFailure", "busy"));
  ombrel::testing::LogCapture log;
  ExpectSqlException([&] { service.ExecuteQuery(context); }, "HY008", "Operation canceled");
  EXPECT_EQ(log.Count("StopQueryExecution failed, Query ID: q-1 ExceptionMessage: busy"), 1u) << log.Text();
  // One stop comes from each half. The first was sent although a MaxPollDuration that runs out
  // does not stop a query by itself.
  EXPECT_EQ(client.Requests("StopQueryExecution").size(), 2u);
}

TEST_F(QueryServiceTest, SucceededQueriesDescribeTheirResults) {
  client.status_replies.push_back(State(
      "SUCCEEDED",
      R"("StatementType":"DDL","SubstatementType":"CREATE_TABLE","ResultConfiguration":{"OutputLocation":"zib://b/r.csv",)"
      R"("EncryptionConfiguration":{"EncryptionOption":"CSE_KMS","KmsKey":"k"}},)"
      R"("Statistics":{"ResultReuseInformation":{"ReusedPreviousResult":true}},)"
      R"("EngineVersion":{"EffectiveEngineVersion":"DuckDB"})"));
  ombrel::testing::LogCapture log;
  service.ExecuteQuery(context);
  // A known substatement type is taken over as the statement type, ahead of both the broader DDL
  // and the text, which is still SELECT 1.
  EXPECT_EQ(context.statement_type, "CREATE_TABLE");
  EXPECT_EQ(context.service_substatement_type, "CREATE_TABLE");
  EXPECT_EQ(context.service_statement_type, QueryContext::kStatementTypeDdl);
  EXPECT_EQ(context.output_location, "zib://b/r.csv");
  EXPECT_EQ(context.encryption_option, QueryContext::kEncryptionCseKms);
  EXPECT_TRUE(context.has_encryption_option && context.has_encryption_key);
  EXPECT_EQ(context.encryption_key, "k");
  EXPECT_TRUE(context.reused_previous_result);
  // SetUp resolved engine version 3 while the reply names DuckDB, so one warning is expected, with
  // the query id added to the text of EngineMismatchWarning.
  EXPECT_EQ(log.Count("Query ran on 'DuckDB' but the connection resolved engine 'Ombrel engine version 3'. Results are "
                      "interpreted with the resolved engine's dialect. Query ID: q-1"),
            1u);

  // An unmapped substatement type is replaced by the classification of the text.
  context.query = "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a";
  // The classification must look past the WITH clause: the statement is an INSERT, although its
  // text contains SELECT three times.
  client.status_replies.push_back(State("SUCCEEDED", R"("SubstatementType":"WEIRD")"));
  service.ExecuteQuery(context);
  EXPECT_EQ(context.service_substatement_type, "WEIRD");
  EXPECT_EQ(context.statement_type, "INSERT");
  // The context still held the first query's location, encryption option and reuse flag. A reply
  // without these fields must reset them, or the results would be read with another query's data.
  EXPECT_EQ(context.output_location, "");
  EXPECT_FALSE(context.has_encryption_option || context.reused_previous_result);
  EXPECT_EQ(context.service_statement_type, QueryContext::kStatementTypeNotSet);
}

TEST(QueryPollingBackoff, IntervalsFromTheSettings) {
  // An empty multiplier or maximum means 1.25 and 5000 ms. A minimum below 1 becomes 1, a
  // multiplier below 1 or not a number falls back to 1.25, and the maximum also limits the first
  // interval, so 9000 gives 5000.
  struct Case {
    const char* min;
    const char* multiplier;
    const char* max;
    std::vector<std::int64_t> intervals;
  } cases[] = {
      {"100", "", "", {100, 125,  156,  195,  244,  305,  381,  477,  596,  745,
                       931, 1164, 1455, 1819, 2274, 2842, 3553, 4441, 5000, 5000}},
      {"0", "", "", {1, 1, 2, 2, 2, 3, 4, 5}},
      {"-5", "2", "", {1, 2, 4, 8}},
      {"100", "0.5", "", {100, 125}},
      {"100", "abc", "", {100, 125}},
      {"100", "1", "", {100, 100, 100}},
      {"9000", "", "", {5000, 5000}},
      {"100", "3", "250", {100, 250, 250}},
  };
  for (const Case& c : cases) {
    ConnectionSettings settings;
    settings.SetDefaultValues();
    settings.SetParameter("MinQueryExecutionPollingInterval", c.min);
    settings.SetParameter("QueryExecutionPollingIntervalMultiplier", c.multiplier);
    settings.SetParameter("MaxQueryExecutionPollingInterval", c.max);
    QueryPollingBackoff backoff(settings);
    std::vector<std::int64_t> got;
    // Only the returned value is rounded, and the growth goes on from the exact one: after 381.47
    // comes 476.84, returned as 477, whereas growing from 381 would give 476.
    for (std::size_t i = 0; i < c.intervals.size(); ++i) got.push_back(backoff.NextSleepMs());
    EXPECT_EQ(got, c.intervals) << c.min << " " << c.multiplier << " " << c.max;
  }
}

TEST(EngineMismatchWarning, OnlyForAnotherEngine) {
  using ombrel::engine::EngineVersion;
  // An empty engine name means the service did not report one, so there is nothing to compare.
  EXPECT_FALSE(EngineMismatchWarning("", EngineVersion::V4));
  EXPECT_FALSE(EngineMismatchWarning("DuckDB", EngineVersion::V4));
  // The name is compared with its case, so duckdb counts as another engine than DuckDB.
  EXPECT_EQ(EngineMismatchWarning("duckdb", EngineVersion::V4),
            "Query ran on 'duckdb' but the connection resolved engine 'DuckDB'. Results are interpreted with the "
            "resolved engine's dialect.");
}

}  // namespace
