#pragma once
// Statements over a connected connection whose query service and result
// transports are in-process fakes. The fake query service records what it is
// sent and can hold a query until the statement's cancel flag is raised or the
// test releases it; the fake transports describe a configurable result in the
// statement's IRD, or fail the way an object-store read fails.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../connection/connection_fixture.h"
#include "engine/result_transport_registry.h"
#include "odbc_handles/descriptor.h"
#include "odbc_handles/statement_handle.h"
#include "query/query_context.h"
#include "query/query_service.h"
#include "result_set_fetcher/result_set_fetcher_base.h"
#include "zib_client.h"

// An ODBC 3.8 call the driver manager headers in use do not declare.
extern "C" SQLRETURN SQL_API SQLCancelHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle);

namespace ombrel::testing {

inline SQLCHAR* Sql(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

class FakeQueryService : public IQueryService {
 public:
  enum class Mode {
    Finish,                   // the query succeeds at once
    WaitForCancel,            // waits for the cancel flag, then fails as cancelled
    WaitForCancelThenFinish,  // waits for the cancel flag, then succeeds anyway
    WaitForRelease,           // waits until the test calls Release
  };

  struct Sent {
    std::string query;
    std::vector<std::string> literals;
    bool preflight = false;
    std::uint64_t timeout = 0;
    bool cancelled = false;  // the cancel flag was raised when the query arrived
  };

  // What a finished query reports.
  std::uint32_t statement_type = QueryContext::kStatementTypeDml;
  // The statement type word the service reports (as its substatement type).
  std::string statement_word = "SELECT";
  std::string output_location;
  std::uint32_t encryption_option = 0;
  std::string cancel_state = "HY008";
  // Fails the next query with this state when not empty.
  std::string fail_state;

  void SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
  }

  void ExecuteQuery(QueryContext& context) override {
    Mode mode;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back({context.query, context.execution_parameters, context.metadata_preflight, context.query_timeout,
                       context.cancel_flag != nullptr && context.cancel_flag->load()});
      mode = mode_;
      ++entered_;
      if (!fail_state.empty()) {
        const std::string state = fail_state;
        fail_state.clear();
        throw SqlException("the service refused the query", state, SQL_ERROR, 0);
      }
    }
    entered_changed_.notify_all();
    if (mode == Mode::WaitForCancel || mode == Mode::WaitForCancelThenFinish) {
      context.cancel_flag->wait(false);
      if (mode == Mode::WaitForCancel) throw SqlException("Operation canceled", cancel_state, SQL_ERROR, 0);
    } else if (mode == Mode::WaitForRelease) {
      std::unique_lock<std::mutex> lock(mutex_);
      released_changed_.wait(lock, [&] { return released_; });
      released_ = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    context.query_id = "q-" + std::to_string(sent_.size());
    context.service_statement_type = statement_type;
    context.statement_type = statement_word;
    context.service_substatement_type = statement_word;
    context.output_location = output_location;
    context.encryption_option = encryption_option;
  }

  // Blocks until `count` queries have reached the service.
  void AwaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_changed_.wait(lock, [&] { return entered_ >= count; });
  }

  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }

  std::vector<Sent> SentQueries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_changed_;
  std::condition_variable released_changed_;
  Mode mode_ = Mode::Finish;
  int entered_ = 0;
  bool released_ = false;
  std::vector<Sent> sent_;
};

// What the fake transports do; one per test, reached through a global because
// transport openers are plain functions.
struct FakeResults {
  std::vector<ColumnDescription> columns;  // empty: an update count only
  std::int64_t update_count = 0;
  bool throw_on_finalize = false;
  // The object-store transport fails with this error when set.
  std::unique_ptr<ZibObjectReadError> zib_failure;
  std::vector<ombrel::engine::ResultTransport> opened;
  std::atomic<int> finalized{0};
};

inline FakeResults*& CurrentResults() {
  static FakeResults* results = nullptr;
  return results;
}

class FakeFetcher : public ResultSetFetcherBase {
 public:
  FakeFetcher(Statement& statement, const FakeResults& results) : results_(results) {
    if (!results.columns.empty()) {
      statement.GetDescriptor(SQL_ATTR_IMP_ROW_DESC)
          ->SetupIrdResultSetInformation(results.columns, DatetimeMetadataPolicy::TypeDefaults);
      result_set_exist_ = true;
    } else {
      update_count_ = results.update_count;
    }
  }
  void FinalizeFetching() override {
    const_cast<FakeResults&>(results_).finalized++;
    if (results_.throw_on_finalize) throw std::runtime_error("finalize failed");
  }

 private:
  const FakeResults& results_;
};

template <ombrel::engine::ResultTransport kTransport>
std::unique_ptr<ResultSetFetcherBase> OpenFake(QueryContext&, Statement& statement, IResultService&) {
  FakeResults& results = *CurrentResults();
  results.opened.push_back(kTransport);
  if (kTransport == ombrel::engine::ResultTransport::Zib && results.zib_failure) throw *results.zib_failure;
  return std::make_unique<FakeFetcher>(statement, results);
}

class StatementServices : public ConnectionServices {
 public:
  explicit StatementServices(IQueryService* query) : query_(query) {}
  IQueryService* GetQueryService() override { return query_; }

 private:
  IQueryService* query_;
};

inline ColumnDescription VarcharColumn(const std::string& name) {
  ColumnDescription column;
  column.name = name;
  column.label = name;
  column.sql_type = SQL_VARCHAR;
  column.type_name = "varchar";
  column.precision = 10;
  return column;
}

class StatementTest : public ConnectionTest {
 protected:
  std::shared_ptr<FakeQueryService> service = std::make_shared<FakeQueryService>();
  FakeResults results;
  ombrel::engine::ResultTransportRegistry registry;
  const ombrel::engine::ResultTransportRegistry* previous_registry = nullptr;
  SQLHSTMT stmt = SQL_NULL_HSTMT;

  // The engine of the connection; DuckDB unless a test says otherwise.
  virtual const char* ConnectString() const { return "DSN=mydsn;EngineVersion=DuckDB"; }

  void SetUp() override {
    ConnectionTest::SetUp();
    using ombrel::engine::ResultTransport;
    registry.Register(ResultTransport::GetQueryResults, &OpenFake<ResultTransport::GetQueryResults>);
    registry.Register(ResultTransport::GetQueryResultsStream, &OpenFake<ResultTransport::GetQueryResultsStream>);
    registry.Register(ResultTransport::Zib, &OpenFake<ResultTransport::Zib>);
    registry.Register(ResultTransport::GetQueryResultStream, &OpenFake<ResultTransport::GetQueryResultStream>);
    previous_registry = ombrel::engine::InstallResultTransportRegistry(&registry);
    CurrentResults() = &results;
    InstallServices();
    ASSERT_EQ(DriverConnect(ConnectString()), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << DiagRec(SQL_HANDLE_DBC, dbc).message;
  }

  void TearDown() override {
    FreeOdbc2();
    ConnectionTest::TearDown();
    ombrel::engine::InstallResultTransportRegistry(previous_registry);
    CurrentResults() = nullptr;
  }

  virtual void InstallServices() {
    FakeQueryService* query = service.get();
    ombrel::client::InstallServicesFactory([query](IOmbrelApiClient*, IDrevoApiClient*, ConnectionSettings&) {
      return std::make_unique<StatementServices>(query);
    });
  }

  Statement& Stmt(SQLHSTMT handle = nullptr) { return *static_cast<Statement*>(handle ? handle : stmt); }

  // A statement of a second connection whose environment declared ODBC 2.
  SQLHSTMT Odbc2Statement() {
    SQLHENV env2 = SQL_NULL_HENV;
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    SQLHSTMT stmt2 = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
    odbc2_env = env2;
    EXPECT_EQ(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env2, &dbc2), SQL_SUCCESS);
    std::string text = ConnectString();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc2, nullptr, Sql(text.c_str()), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc2, &stmt2), SQL_SUCCESS);
    return stmt2;
  }
  SQLHENV odbc2_env = SQL_NULL_HENV;

  void FreeOdbc2() {
    if (odbc2_env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, odbc2_env);
    odbc2_env = SQL_NULL_HENV;
  }
};

}  // namespace ombrel::testing
