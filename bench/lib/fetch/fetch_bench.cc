// Row delivery through the exports: one page of 100,000 rows of ten typed
// columns (1M cells), read once by SQLGetData per cell and once by SQLFetch
// into column-wise arrays of 1,000 rows; both are compared with a memcpy of
// the bytes they deliver.

#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "client/connection_seams.h"
#include "query/query_context.h"
#include "query/query_service.h"
#include "ratio_reporter.h"
#include "result_set_fetcher/result_service.h"

namespace {

// Measures how long the driver takes to hand rows over through the ODBC calls, with stub services
// in place of the remote ones. Session installs factories that put the stubs behind a real
// connection, so execution and fetching run against one page built in memory. The two fetch
// benchmarks share that session and its single statement, so each sets the rowset size and
// bindings it needs before its loop. Each of their iterations executes again outside the timed
// part and then reads to the end. A memcpy of the same number of bytes gives the floor, and main
// prints the ratios between the three.
constexpr int kRows = 100000;
constexpr int kColumns = 10;
// 100,000 rows take 100 full fetches of this size, then one more that returns SQL_NO_DATA.
constexpr int kRowset = 1000;
constexpr int kTextLength = 32;

struct ColumnSpec {
  const char* type;
  SQLSMALLINT c_type;
  // For the text columns this is the whole 32-byte slot, not the length of the text. The bound
  // benchmark uses it as buffer length and as the distance between two rows' values, so for the
  // other columns it must equal the size of the C type.
  SQLLEN size;  // bytes of one delivered value
};

const ColumnSpec kSpecs[kColumns] = {
    {"integer", SQL_C_SLONG, 4},       {"bigint", SQL_C_SBIGINT, 8},
    {"double", SQL_C_DOUBLE, 8},       {"varchar", SQL_C_CHAR, kTextLength},
    {"date", SQL_C_TYPE_DATE, 6},      {"timestamp", SQL_C_TYPE_TIMESTAMP, 16},
    {"decimal(10,2)", SQL_C_CHAR, kTextLength}, {"boolean", SQL_C_BIT, 1},
    {"smallint", SQL_C_SSHORT, 2},     {"varchar", SQL_C_CHAR, kTextLength},
};

// Derives each value from the row number alone, so every run reads the same data. BuildPage pastes
// the result into JSON unescaped, so no text here may hold a quote or a backslash.
std::string CellText(int row, int column) {
  switch (column) {
    case 0: return std::to_string(row);
    // The LL suffix makes this a 64-bit product: row 99,999 gives 99,999,299,997, which an int
    // cannot hold.
    case 1: return std::to_string(row * 1000003LL);
    case 2: return std::to_string(row) + ".25";
    case 3: return "name-" + std::to_string(row);
    // The remainders keep month and day valid and two digits wide: row 12 gives month 1 + 3 and
    // day 1 followed by 2, so 2024-04-12.
    case 4: return "2024-0" + std::to_string(1 + row % 9) + "-1" + std::to_string(row % 10);
    // Seconds run from 10 to 59, so they need no zero padding.
    case 5: return "2024-03-15 10:11:" + std::to_string(10 + row % 50) + ".123";
    case 6: return std::to_string(row % 100000) + ".75";
    case 7: return row % 2 ? "true" : "false";
    // The remainder stays at 29,999 or below, within the 32,767 a smallint can hold.
    case 8: return std::to_string(row % 30000);
    default: return "city " + std::to_string(row % 977);
  }
}

// The one page every execution reads.
std::shared_ptr<Nvx::Ombrel::Model::GetQueryResultsResult> BuildPage() {
  std::string json = R"({"ResultSet":{"ResultSetMetadata":{"ColumnInfo":[)";
  for (int c = 0; c < kColumns; ++c) {
    if (c) json += ",";
    // Column 0 becomes {"Name":"c0","Type":"integer"}; the quotes around name and type come from
    // the raw string pieces.
    json += R"({"Name":"c)" + std::to_string(c) + R"(","Type":")" + kSpecs[c].type + R"("})";
  }
  json += R"(]},"Rows":[)";
  for (int r = 0; r < kRows; ++r) {
    if (r) json += ",";
    json += R"({"Data":[)";
    for (int c = 0; c < kColumns; ++c) {
      if (c) json += ",";
      json += R"({"VarCharValue":")" + CellText(r, c) + "\"}";
    }
    json += "]}";
  }
  json += "]}}";
  const Nvx::Utils::Json::JsonValue document(json);
  return std::make_shared<Nvx::Ombrel::Model::GetQueryResultsResult>(document.View());
}

class BenchQueryService : public IQueryService {
 public:
  // Fills the context as a finished SELECT would leave it, without running anything; the statement
  // text is not looked at.
  void ExecuteQuery(QueryContext& context) override {
    context.query_id = "bench";
    context.statement_type = "SELECT";
    context.service_statement_type = QueryContext::kStatementTypeDml;
    context.output_location = "zib://bench/result.txt";  // no repeated header row
  }
};

class BenchResultService : public IResultService {
 public:
  explicit BenchResultService(std::shared_ptr<Nvx::Ombrel::Model::GetQueryResultsResult> page)
      : page_(std::move(page)) {}
  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context, unsigned long) override {
    // An empty token marks this page as the last, so the fetch loops can come to an end after its
    // 100,000 rows.
    context.paging_token.clear();
    // Returned by value, so each call copies the whole page and the shared original stays intact
    // for the next execution.
    return *page_;
  }
  Nvx::Ombrel::Model::GetQueryResultsResult FetchResultBlock(QueryContext& context) override {
    return FetchResultBlock(context, 0);
  }

 private:
  std::shared_ptr<Nvx::Ombrel::Model::GetQueryResultsResult> page_;
};

// Only the connect asks it, for the work group; queries and pages come from
// the two services above.
class NoServiceClient : public IOmbrelApiClient {
 public:
  // One body serves all the outcome types, because each can be built from the error it returns.
  template <typename Outcome>
  static Outcome Refused() {
    return Nvx::Ombrel::OmbrelError(Nvx::Ombrel::OmbrelErrors::UNKNOWN, "Bench", "not used in the benchmark", false);
  }
  Nvx::Ombrel::Model::StartQueryExecutionOutcome StartQueryExecution(
      const Nvx::Ombrel::Model::StartQueryExecutionRequest&) override {
    return Refused<Nvx::Ombrel::Model::StartQueryExecutionOutcome>();
  }
  Nvx::Ombrel::Model::GetQueryExecutionOutcome GetQueryExecution(
      const Nvx::Ombrel::Model::GetQueryExecutionRequest&) override {
    return Refused<Nvx::Ombrel::Model::GetQueryExecutionOutcome>();
  }
  Nvx::Ombrel::Model::StopQueryExecutionOutcome StopQueryExecution(
      const Nvx::Ombrel::Model::StopQueryExecutionRequest&) override {
    return Refused<Nvx::Ombrel::Model::StopQueryExecutionOutcome>();
  }
  // The one call answered with success. The engine version matches the EngineVersion in Session's
  // connection string.
  Nvx::Ombrel::Model::GetWorkGroupOutcome GetWorkGroup(const Nvx::Ombrel::Model::GetWorkGroupRequest&) override {
    const Nvx::Utils::Json::JsonValue answer(std::string(
        R"({"WorkGroup":{"Name":"wg","Configuration":{"EngineVersion":)"
        R"({"EffectiveEngineVersion":"Ombrel engine version 3"}}}})"));
    return Nvx::Ombrel::Model::GetWorkGroupResult(answer.View());
  }
  Nvx::Ombrel::Model::ListDataCatalogsOutcome ListDataCatalogs(
      const Nvx::Ombrel::Model::ListDataCatalogsRequest&) override {
    return Refused<Nvx::Ombrel::Model::ListDataCatalogsOutcome>();
  }
  Nvx::Ombrel::Model::ListDatabasesOutcome ListDatabases(const Nvx::Ombrel::Model::ListDatabasesRequest&) override {
    return Refused<Nvx::Ombrel::Model::ListDatabasesOutcome>();
  }
  Nvx::Ombrel::Model::ListTableMetadataOutcome ListTableMetadata(
      const Nvx::Ombrel::Model::ListTableMetadataRequest&) override {
    return Refused<Nvx::Ombrel::Model::ListTableMetadataOutcome>();
  }
  Nvx::Ombrel::Model::GetTableMetadataOutcome GetTableMetadata(
      const Nvx::Ombrel::Model::GetTableMetadataRequest&) override {
    return Refused<Nvx::Ombrel::Model::GetTableMetadataOutcome>();
  }
  Nvx::Ombrel::Model::GetQueryResultsOutcome GetQueryResults(
      const Nvx::Ombrel::Model::GetQueryResultsRequest&) override {
    return Refused<Nvx::Ombrel::Model::GetQueryResultsOutcome>();
  }
  Nvx::Ombrel::Model::GetQueryResultsStreamOutcome GetQueryResultsStream(
      const Nvx::Ombrel::Model::GetQueryResultsStreamRequest&) override {
    return Refused<Nvx::Ombrel::Model::GetQueryResultsStreamOutcome>();
  }
};

class BenchServices : public ConnectionServices {
 public:
  // Keeps only a reference: the result service, and with it the page, belongs to Session and must
  // outlive the connection's services.
  explicit BenchServices(BenchResultService& results) : results_(results) {}
  IQueryService* GetQueryService() override { return &query_; }
  IResultService* GetResultService() override { return &results_; }

 private:
  BenchQueryService query_;
  BenchResultService& results_;
};

struct Session {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Members are initialized before the constructor body runs, so the page is complete before the
  // services factory below captures this.
  BenchResultService results{BuildPage()};

  Session() {
    // Both factories must be in place before SQLDriverConnect, or the connection would not be made
    // with the stubs.
    ombrel::client::InstallClientsFactory([](ConnectionSettings&) {
      ConnectionClients clients;
      clients.ombrel_client = std::make_shared<NoServiceClient>();
      clients.credential_identity = [] { return std::string("bench\n1"); };
      return clients;
    });
    ombrel::client::InstallServicesFactory(
        [this](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) { return std::make_unique<BenchServices>(results); });
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC wants the version set on the environment before a connection handle is allocated from
    // it. The number itself travels in the pointer argument.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const char* text =
        "NvxRegion=eu-1;Workgroup=wg;UID=u;PWD=p;EngineVersion=Ombrel engine version 3;ResultFetcher=GetQueryResults";
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
      Report(SQL_HANDLE_DBC, dbc);
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  }
  ~Session() { SQLFreeHandle(SQL_HANDLE_ENV, env); }

  static void Report(SQLSMALLINT type, SQLHANDLE handle) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
      std::fprintf(stderr, "%s %s\n", reinterpret_cast<char*>(state), reinterpret_cast<char*>(message));
    }
  }

  // Starts a new result set on the shared statement; on failure it prints the first diagnostic
  // record and returns false.
  bool Execute() {
    // An open cursor from the previous iteration would make SQLExecDirect fail. SQL_CLOSE leaves
    // column bindings alone, which the bound benchmark relies on, since it binds once before its
    // loop.
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS))) {
      return true;
    }
    Report(SQL_HANDLE_STMT, stmt);
    return false;
  }
};

// Built on the first call and then shared, so the page and the connection are made once, before
// the caller's timed loop.
Session& TheSession() {
  static Session session;
  return session;
}

// Adds up to 4 + 8 + 8 + 32 + 6 + 16 + 32 + 1 + 2 + 32 = 141 bytes, with text columns counted as
// full slots.
std::int64_t DeliveredBytesPerRow() {
  std::int64_t total = 0;
  for (const ColumnSpec& spec : kSpecs) total += spec.size;
  return total;
}

// Reports the time per cell delivered.
void CountCells(benchmark::State& state) {
  // kIsRate divides the cells by the elapsed seconds and kInvert turns that over into seconds per
  // cell: 1,000,000 cells in 0.05 s give 5e-8, or 50 ns. Call it after the loop, when the
  // iteration count is final.
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(kRows) * kColumns * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs the query again outside the measured time.
bool Reexecute(benchmark::State& state, Session& s) {
  state.PauseTiming();
  const bool ok = s.Execute();
  state.ResumeTiming();
  // The caller must leave its loop when this returns false.
  if (!ok) state.SkipWithError("execution failed");
  return ok;
}

void BM_GetDataPerCell(benchmark::State& state) {
  Session& s = TheSession();
  // Aligned for the widest C type, as one buffer takes all ten columns in turn.
  alignas(16) unsigned char buffer[kTextLength + 16];
  SQLLEN length = 0;
  // Drops bindings left on the shared statement, so that SQLFetch only moves the cursor and
  // SQLGetData does the delivery.
  SQLFreeStmt(s.stmt, SQL_UNBIND);
  // SQLGetData reads from a single current row, so the rowset must be one row.
  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  for (auto _ : state) {
    if (!Reexecute(state, s)) return;
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
      for (int c = 0; c < kColumns; ++c) {
        // ODBC numbers columns from 1. The buffer length matters for the text columns; fixed-size
        // C types ignore it.
        SQLGetData(s.stmt, static_cast<SQLUSMALLINT>(c + 1), kSpecs[c].c_type, buffer, kTextLength, &length);
      }
      benchmark::DoNotOptimize(buffer);
    }
  }
  CountCells(state);
}
BENCHMARK(BM_GetDataPerCell)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_BoundColumnArrays(benchmark::State& state) {
  Session& s = TheSession();
  std::vector<std::vector<unsigned char>> arrays(kColumns);
  std::vector<std::vector<SQLLEN>> lengths(kColumns, std::vector<SQLLEN>(kRowset));
  SQLFreeStmt(s.stmt, SQL_UNBIND);
  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
  for (int c = 0; c < kColumns; ++c) {
    // A varchar column takes 32 * 1,000 = 32,000 bytes. The driver keeps these addresses, so
    // neither vector may be resized once bound.
    arrays[c].resize(static_cast<std::size_t>(kSpecs[c].size) * kRowset);
    SQLBindCol(s.stmt, static_cast<SQLUSMALLINT>(c + 1), kSpecs[c].c_type, arrays[c].data(), kSpecs[c].size,
               lengths[c].data());
  }
  for (auto _ : state) {
    if (!Reexecute(state, s)) return;
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) benchmark::DoNotOptimize(arrays[0].data());
  }
  // The arrays die with this function while the statement lives on, so their addresses must not
  // stay bound.
  SQLFreeStmt(s.stmt, SQL_UNBIND);
  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  CountCells(state);
}
BENCHMARK(BM_BoundColumnArrays)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The baseline: copying the bytes both roads deliver.
void BM_MemcpyOfDeliveredBytes(benchmark::State& state) {
  // 141 * 100,000 = 14,100,000 bytes per copy.
  const std::size_t bytes = static_cast<std::size_t>(DeliveredBytesPerRow()) * kRows;
  std::vector<unsigned char> source(bytes, 7);
  std::vector<unsigned char> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}
// All three benchmarks use the same time unit because the reporter divides times already converted
// to each run's unit.
BENCHMARK(BM_MemcpyOfDeliveredBytes)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The bound road must cost at most half of SQLGetData's per cell; both are
  // shown against the copy of the bytes they deliver.
  ombrel::bench::RatioReporter reporter({{"BM_GetDataPerCell", "BM_MemcpyOfDeliveredBytes", 1e9},
                                         {"BM_BoundColumnArrays", "BM_MemcpyOfDeliveredBytes", 1e9},
                                         {"BM_BoundColumnArrays", "BM_GetDataPerCell", 0.5}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
