// A host whose own clean-up uses the driver while the process ends, through a driver manager:
//
//   host_exit_cleanup_client CONNECTION-STRING ROWS WHEN [busy]
//
// An object owns an environment and a connection. main connects, runs the query below for ROWS rows
// and checks every row, and then ends the process; the object's clean-up then runs the same query
// again, checks every row, frees the statement, disconnects and frees the connection and the
// environment. WHEN says where that clean-up runs:
//   global   the destructor of a global object, after main returns;
//   atexit   a handler registered with atexit before the first connection, after main calls exit(0).
// With "busy", another thread, on an environment and a connection of its own, fetches a long result
// (400,000 rows) one row at a time and is still inside the driver when the process ends; main ends
// the process once that thread has read its first rows.
//
// The clean-up prints one line per call, "late NAME RC", and "late rows N" for the query; then
// "late done" when every call returned SQL_SUCCESS and every row was right. Any other outcome prints
// "late failed ..." and ends the process with the status 3 at once, so that a failure cannot pass
// for a normal exit. A connection that fails prints "failed STATE MESSAGE" and exits 2.
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Numbers, texts and NULLs, so that every column's conversion is read: row i is i, "row i" padded
// by i % 7 'x's, and NULL on every fifth row for the third column.
std::string Query(long rows) {
  return "SELECT i, 'row ' || i || repeat('x', CAST(i % 7 AS INTEGER)) AS label, "
         "CASE WHEN i % 5 = 0 THEN NULL ELSE i * 2 END AS twice FROM range(" +
         std::to_string(rows) + ") t(i) ORDER BY i";
}

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = "?";
  SQLCHAR message[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle == nullptr || !SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message,
                                                        sizeof message, &length))) {
    return "no record";
  }
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

// Runs the query on a new statement of `dbc`, checks every row and frees the statement. Returns the
// rows read, or -1 with `what` telling the first thing that went wrong.
long QueryAndCheck(SQLHDBC dbc, long rows, std::string& what) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (rc != SQL_SUCCESS) {
    what = "alloc statement " + std::to_string(rc) + " " + Diagnostic(SQL_HANDLE_DBC, dbc);
    return -1;
  }
  const std::string query = Query(rows);
  rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS);
  if (rc != SQL_SUCCESS) {
    what = "execute " + std::to_string(rc) + " " + Diagnostic(SQL_HANDLE_STMT, stmt);
    return -1;
  }
  long seen = 0;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    SQLBIGINT number = -1;
    SQLBIGINT twice = -1;
    char label[64] = "";
    SQLLEN n1 = 0, n2 = 0, n3 = 0;
    if (SQLGetData(stmt, 1, SQL_C_SBIGINT, &number, 0, &n1) != SQL_SUCCESS ||
        SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &n2) != SQL_SUCCESS ||
        SQLGetData(stmt, 3, SQL_C_SBIGINT, &twice, 0, &n3) != SQL_SUCCESS) {
      what = "get data at row " + std::to_string(seen) + " " + Diagnostic(SQL_HANDLE_STMT, stmt);
      return -1;
    }
    const std::string expected = "row " + std::to_string(seen) + std::string(seen % 7, 'x');
    const bool null_expected = seen % 5 == 0;
    if (number != seen || expected != label || (null_expected ? n3 != SQL_NULL_DATA : twice != 2 * seen)) {
      what = "row " + std::to_string(seen) + " reads " + std::to_string(number) + " '" + label + "' " +
             (n3 == SQL_NULL_DATA ? std::string("NULL") : std::to_string(twice));
      return -1;
    }
    ++seen;
  }
  if (rc != SQL_NO_DATA) {
    what = "fetch " + std::to_string(rc) + " " + Diagnostic(SQL_HANDLE_STMT, stmt);
    return -1;
  }
  rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (rc != SQL_SUCCESS) {
    what = "free statement " + std::to_string(rc);
    return -1;
  }
  return seen;
}

void Fail(const std::string& what) {
  std::printf("late failed %s\n", what.c_str());
  std::fflush(stdout);
  _exit(3);
}

void Report(const char* name, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  std::printf("late %s %d\n", name, static_cast<int>(rc));
  if (rc != SQL_SUCCESS) Fail(std::string(name) + " " + std::to_string(rc) + " " + Diagnostic(type, handle));
}

class Session {
 public:
  // Nothing is done before main: the driver manager is first called from main.
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (armed_) CleanUp();
  }

  // Connects and runs the query once; 0 or the process's exit status.
  int Start(const char* connection, long rows) {
    rows_ = rows;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection)),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::printf("failed %s\n", Diagnostic(SQL_HANDLE_DBC, dbc_).c_str());
      return 2;
    }
    std::string what;
    const long seen = QueryAndCheck(dbc_, rows_, what);
    if (seen != rows_) {
      std::printf("main query failed %s (%ld rows)\n", what.c_str(), seen);
      return 4;
    }
    std::printf("main rows %ld\n", seen);
    std::fflush(stdout);
    armed_ = true;
    return 0;
  }

  void CleanUp() {
    armed_ = false;
    std::string what;
    const long seen = QueryAndCheck(dbc_, rows_, what);
    std::printf("late rows %ld\n", seen);
    if (seen != rows_) Fail("query " + what);
    Report("disconnect", SQLDisconnect(dbc_), SQL_HANDLE_DBC, dbc_);
    Report("free-connection", SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_HANDLE_DBC, nullptr);
    Report("free-environment", SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_HANDLE_ENV, nullptr);
    std::printf("late done\n");
    std::fflush(stdout);
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  long rows_ = 0;
  bool armed_ = false;
};

Session g_global;
Session* g_by_handler = nullptr;

void CleanUpFromHandler() {
  if (g_by_handler != nullptr) g_by_handler->CleanUp();
}

std::atomic<long> g_busy_rows{0};

// Fetches a long result one row at a time until the process ends under it.
void Busy(const char* connection) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection)),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) ||
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    g_busy_rows.store(-1);
    return;
  }
  const std::string query = Query(400000);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS))) {
    g_busy_rows.store(-1);
    return;
  }
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    char label[64];
    SQLLEN length = 0;
    SQLGetData(stmt, 2, SQL_C_CHAR, label, sizeof label, &length);
    g_busy_rows.fetch_add(1);
  }
  // The result ran out before the process ended: the case did not happen.
  g_busy_rows.store(-2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[3], "global") != 0 && std::strcmp(argv[3], "atexit") != 0)) {
    std::fprintf(stderr, "usage: %s CONNECTION-STRING ROWS global|atexit [busy]\n", argv[0]);
    return 64;
  }
  const char* connection = argv[1];
  const long rows = std::strtol(argv[2], nullptr, 10);
  const bool by_handler = std::strcmp(argv[3], "atexit") == 0;
  const bool busy = argc > 4 && std::strcmp(argv[4], "busy") == 0;

  static Session by_handler_session;  // cleaned up by the handler, before its own destructor runs
  if (by_handler) {
    g_by_handler = &by_handler_session;
    std::atexit(CleanUpFromHandler);
  }
  Session& session = by_handler ? by_handler_session : g_global;
  if (const int status = session.Start(connection, rows); status != 0) return status;

  if (busy) {
    std::thread(Busy, connection).detach();
    // The process ends once the other thread is reading its result (the case's own step, not a wait
    // for time): with most of its rows left, it is inside the driver when the clean-up runs.
    while (g_busy_rows.load() >= 0 && g_busy_rows.load() < 100) std::this_thread::yield();
    const long read = g_busy_rows.load();
    if (read < 0) {
      std::printf("busy failed %ld\n", read);
      return 5;
    }
    std::printf("busy reading\n");
    std::fflush(stdout);
  }
  if (by_handler) std::exit(0);
  return 0;
}
