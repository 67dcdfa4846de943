// The engine router: the decision rules and the error table on their own, and
// through real connects (the connection fixture with the driver's own engine
// layer and a scripted query-service client).

#include "engine/engine_router.h"

#include <gtest/gtest.h>

#include <string>

#include "../connection/connection_fixture.h"
#include "client/ombrel_api_client.h"
#include "connection_settings.h"
#include "engine/driver_engine_access.h"
#include "engine/result_transport_registry.h"
#include "fake_ombrel_api_client.h"
#include "query/syntax/sql_dialect.h"
#include "../query/syntax/escape_texts.h"

namespace ombrel::engine {
namespace {

using ombrel::testing::Answer;
using ombrel::testing::ExpectSqlException;
using ombrel::testing::Failure;
using ombrel::testing::FakeOmbrelApiClient;

std::string WorkGroupAnswer(const std::string& members) {
  return R"({"WorkGroup":{"Configuration":{)" + members + "}}}";
}

class Router : public ::testing::Test {
 protected:
  ConnectionSettings settings;
  FakeOmbrelApiClient client;
  void SetUp() override { settings.SetDefaultValues(); }
};

TEST_F(Router, SettingWinsButTheWorkGroupIsStillReadForItsStorage) {
  settings.SetParameter("EngineVersion", "DuckDB");
  client.workgroup_replies.push_back(Answer(WorkGroupAnswer(
      R"("EngineVersion":{"EffectiveEngineVersion":"Ombrel engine version 3"},"ManagedQueryResultsConfiguration":{"Enabled":true})")));
  const EngineResolution r = EngineRouter::Resolve(settings, client);
  EXPECT_EQ(r.engine_profile.version, EngineVersion::V4);
  EXPECT_EQ(r.engine_profile.name, "DuckDB");
  EXPECT_EQ(r.storage, ResultStorage::Managed);
  EXPECT_EQ(settings.GetResolvedEngine(), EngineVersion::V4);
  ASSERT_EQ(client.Requests().size(), 1u);
  EXPECT_EQ(client.Requests()[0].target, "NorvexOmbrel.GetWorkGroup");
  EXPECT_EQ(client.Requests()[0].body, R"({"WorkGroup":"primary"})");

  // With the setting, a work group without a known engine is accepted.
  client.workgroup_replies.push_back(Answer(WorkGroupAnswer("")));
  EXPECT_EQ(EngineRouter::Resolve(settings, client).storage, ResultStorage::CustomerBucket);
}

TEST_F(Router, TheWorkGroupEngineMustNameAProfile) {
  client.workgroup_replies.push_back(Answer(WorkGroupAnswer("")));
  ExpectSqlException([&] { EngineRouter::Resolve(settings, client); }, "HY000",
                     "Unrecognized engine version '' reported by workgroup 'primary'. Accepted values are 'Ombrel "
                     "engine version 3' and 'DuckDB'.");
  EXPECT_FALSE(settings.TryGetResolvedEngine());
  settings.SetParameter("Workgroup", "");
  ExpectSqlException([&] { EngineRouter::Resolve(settings, client); }, "HY000",
                     "Workgroup is not configured. Set the Workgroup DSN parameter before connecting.");
  EXPECT_EQ(client.Requests().size(), 1u);
}

TEST_F(Router, ServiceErrorsAreClassified) {
  struct Case {
    int kind;
    const char* name;
    const char* state;
    const char* detail;
  } cases[] = {
      {15, "AccessDeniedException", "28000", "permission denied: m"},
      {23, "InvalidAccessKeyId", "28000", "permission denied: m"},
      {13, "ThrottlingException", "08001", "network failure: m"},
      {99, "", "08001", "network failure: m"},
      {16, "ResourceNotFoundException", "08001", "workgroup not found: m"},
      {24, "RequestTimeout", "HYT00", "request timed out: m"},
      {130, "InvalidRequestException", "08001", "invalid request (workgroup may not exist): m"},
      {100, "ExpiredTokenException", "28000", "service error (ExpiredTokenException): m"},
      {129, "InternalServerException", "08001", "service error (InternalServerException): m"},
  };
  for (const Case& c : cases) {
    client.workgroup_replies.push_back(Failure(c.kind, c.name, "m"));
    ExpectSqlException([&] { EngineRouter::Resolve(settings, client); }, c.state,
                       std::string("Failed to retrieve the configuration of workgroup 'primary': ") + c.detail);
  }
}

TEST_F(Router, CachedReadsShareOneCallPerKeyAndFailuresAreNotKept) {
  ombrel::testing::FakeSteadyClock clock;
  WorkGroupCache cache(300000, clock.Function());
  client.workgroup_replies.push_back(Failure(15, "AccessDeniedException", "no"));
  EXPECT_THROW(EngineRouter::Resolve(settings, client, cache, "key"), SqlException);
  EngineRouter::Resolve(settings, client, cache, "key");
  EngineRouter::Resolve(settings, client, cache, "key");
  EXPECT_EQ(client.Requests().size(), 2u);
  clock.Advance(std::chrono::milliseconds(300000));
  EngineRouter::Resolve(settings, client, cache, "key");
  EXPECT_EQ(client.Requests().size(), 3u);
}

// Connects through the exported functions with the driver's own engine layer.
class RouterConnect : public ombrel::testing::ConnectionTest {
 protected:
  std::shared_ptr<FakeOmbrelApiClient> client = std::make_shared<FakeOmbrelApiClient>();

  void SetUp() override {
    ConnectionTest::SetUp();
    ombrel::client::InstallEngineAccess(DriverEngineAccess());
    auto shared = client;
    ombrel::client::InstallClientsFactory([shared](ConnectionSettings& s) {
      ConnectionClients clients;
      clients.ombrel_client = shared;
      clients.credential_identity = [id = s.GetParameter("UID")] { return id + "\n42"; };
      return clients;
    });
  }
};

TEST_F(RouterConnect, ConfiguredDuckDbOnAVersion3WorkGroup) {
  ASSERT_EQ(DriverConnect("DSN=mydsn;Workgroup=primary;EngineVersion=DuckDB"), SQL_SUCCESS)
      << ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc).message;
  ASSERT_EQ(client->Requests().size(), 1u);
  EXPECT_EQ(client->Requests()[0].body, R"({"WorkGroup":"primary"})");
  // SQLNativeSql rewrites with the resolved engine's dialect.
  std::string query;
  std::string duckdb;
  for (const char* candidate : {"SELECT {fn LENGTH('ab  ')}", "SELECT {fn DAYOFWEEK({d '2024-01-01'})}",
                                "SELECT {fn TRUNCATE(1.256, 2)}", "SELECT {fn INSERT('abc', 2, 1, 'X')}"}) {
    duckdb = ombrel::query::syntax::DuckDbDialect().ProcessEscapeSequences(candidate, true).text;
    if (duckdb != ombrel::query::syntax::TrinoDialect().ProcessEscapeSequences(candidate, true).text) {
      query = candidate;
      break;
    }
  }
  ASSERT_FALSE(query.empty()) << "no escape that the two dialects rewrite differently";
  SQLCHAR out[512];
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS, out, sizeof out,
                         &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), duckdb);
}

TEST_F(RouterConnect, FailuresOfTheConnect) {
  struct Case {
    const char* connection;
    std::optional<ombrel::testing::ScriptedReply> reply;
    const char* state;
    const char* message;
    std::size_t calls;
  } cases[] = {
      {"DSN=mydsn;Workgroup=primary;EngineVersion=3", std::nullopt, "HY000",
       "Unrecognized engine version '3' configured by the EngineVersion connection parameter. Accepted values are "
       "'Ombrel engine version 3' and 'DuckDB'.",
       0},
      {"DSN=mydsn;Workgroup=primary", Failure(15, "AccessDeniedException", "no"), "28000",
       "Failed to retrieve the configuration of workgroup 'primary': permission denied: no", 1},
  };
  for (const Case& c : cases) {
    SQLDisconnect(dbc);  // forget the previous attempt's settings
    const std::size_t before = client->Requests().size();
    if (c.reply) client->workgroup_replies.push_back(*c.reply);
    EXPECT_EQ(DriverConnect(c.connection), SQL_ERROR) << c.connection;
    const ombrel::testing::Diagnostic d = ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(client->Requests().size() - before, c.calls);
  }
}

// Never called: connecting only asks whether a transport has an opener.
std::unique_ptr<ResultSetFetcherBase> NeverOpened(QueryContext&, Statement&, IResultService&) {
  throw std::logic_error("not a row source");
}

// The connect checks the ResultFetcher setting against the transports the
// build can open: what it lacks is refused before any query is sent, and "auto"
// passes over its rows.
TEST_F(RouterConnect, TheFetcherCheckKnowsOnlyTransportsThatOpen) {
  const std::string managed = WorkGroupAnswer(
      R"("EngineVersion":{"EffectiveEngineVersion":"DuckDB"},"ManagedQueryResultsConfiguration":{"Enabled":true})");
  const std::string bucket = WorkGroupAnswer(R"("EngineVersion":{"EffectiveEngineVersion":"DuckDB"})");
  ResultTransportRegistry paged_only;
  paged_only.Register(ResultTransport::GetQueryResults, &NeverOpened);
  ResultTransportRegistry with_arrow;
  with_arrow.Register(ResultTransport::GetQueryResults, &NeverOpened);
  with_arrow.Register(ResultTransport::GetQueryResultStream, &NeverOpened);
  struct Case {
    const ResultTransportRegistry* registry;
    std::string workgroup;
    const char* fetcher;
    const char* message;  // null: the connect succeeds
  } cases[] = {
      {&paged_only, managed, "", nullptr},
      {&paged_only, managed, "GetQueryResults", nullptr},
      {&paged_only, managed, "GetQueryResultStream",
       "Option 'ResultFetcher' value 'GetQueryResultStream' is not supported on DuckDB for workgroup 'primary' "
       "(managed storage). Supported values are: auto, GetQueryResults."},
      {&paged_only, bucket, "",
       "Option 'ResultFetcher' value 'auto' is not supported on DuckDB for workgroup 'primary' (customer-bucket "
       "storage). Supported values are: GetQueryResults."},
      {&paged_only, bucket, "GetQueryResults", nullptr},
      {&with_arrow, managed, "GetQueryResultStream", nullptr},
      {&with_arrow, managed, "Foo",
       "Option 'ResultFetcher' value 'Foo' is not supported on DuckDB for workgroup 'primary' (managed storage). "
       "Supported values are: auto, GetQueryResultStream, GetQueryResults."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fetcher) + (c.workgroup == managed ? " managed" : " bucket"));
    const ResultTransportRegistry* own = InstallResultTransportRegistry(c.registry);
    SQLDisconnect(dbc);
    client->workgroup_replies.push_back(Answer(c.workgroup));
    const std::string connection =
        std::string("DSN=mydsn;Workgroup=primary") + (*c.fetcher ? std::string(";ResultFetcher=") + c.fetcher : "");
    const SQLRETURN rc = DriverConnect(connection);
    InstallResultTransportRegistry(own);
    if (c.message == nullptr) {
      EXPECT_EQ(rc, SQL_SUCCESS) << ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc).message;
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      const ombrel::testing::Diagnostic d = ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(d.state, "HYC00");
      EXPECT_EQ(d.message, c.message);
    }
  }
  // Only work-group reads: no query was started.
  EXPECT_EQ(client->Requests().size(), client->Requests("GetWorkGroup").size());
}

TEST_F(RouterConnect, AnEmptyWorkgroupIsRefusedBeforeAnyCall) {
  ombrel::testing::TempOdbcIni ini("[nowg]\nNvxRegion = eu-1\nUID = u\nPWD = p\nWorkgroup =\n");
  EXPECT_EQ(DriverConnect("DSN=nowg;Workgroup="), SQL_ERROR);
  const ombrel::testing::Diagnostic d = ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(d.state, "HY000");
  EXPECT_EQ(d.message, "Workgroup is not configured. Set the Workgroup DSN parameter before connecting.");
  EXPECT_TRUE(client->Requests().empty());
}

TEST_F(RouterConnect, ConnectionCachingSharesOneWorkGroupRead) {
  const std::string connection = "DSN=mydsn;Workgroup=router-cache-test;UID=cache-user;EnableConnectionCaching=1";
  ASSERT_EQ(DriverConnect(connection), SQL_SUCCESS) << ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc).message;
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(connection), SQL_SUCCESS) << ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc).message;
  EXPECT_EQ(client->Requests("GetWorkGroup").size(), 1u);
}

// Every failed or warned SQLNativeSql carries a record that both the narrow and
// the wide SQLGetDiagRec hand out, whatever bytes the text holds (bytes that
// are not UTF-8 come back as \xHH in the message).
TEST_F(RouterConnect, NativeSqlErrorsOnAnyBytesCarryARecord) {
  for (const char* engine : {"DuckDB", "Ombrel engine version 3"}) {
    SCOPED_TRACE(engine);
    ASSERT_EQ(DriverConnect(std::string("DSN=mydsn;Workgroup=primary;EngineVersion=") + engine), SQL_SUCCESS)
        << ombrel::testing::DiagRec(SQL_HANDLE_DBC, dbc).message;
    auto native_sql = [&](const std::string& text) {
      SQLCHAR out[1024];
      SQLINTEGER length = 0;
      const SQLRETURN rc = SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                        static_cast<SQLINTEGER>(text.size()), out, sizeof out, &length);
      return ombrel::testing::RecordAfter(rc, SQL_HANDLE_DBC, dbc);
    };
    for (const auto& known : ombrel::testing::kKnownEscapeErrors) {
      SCOPED_TRACE(known.text);
      const std::string record = native_sql(known.text);
      EXPECT_EQ(record.rfind(known.record, 0), 0u) << record;
    }
    std::size_t failures_on_invalid_bytes = 0;
    for (const std::string& text : ombrel::testing::RandomEscapeTexts(2000)) {
      SCOPED_TRACE(::testing::PrintToString(text));
      if (!native_sql(text).empty() && EscapeInvalidUtf8(text) != text) ++failures_on_invalid_bytes;
      if (HasFailure()) break;
    }
    EXPECT_GT(failures_on_invalid_bytes, 100u);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace ombrel::engine
