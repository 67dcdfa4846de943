/* Fetches a whole result through unixODBC (loaded at run time, so the iODBC
   headers serve for the declarations) with every column bound column-wise,
   1000 rows per SQLFetch: as text, or with "typed" as a third argument into
   arrays of each column's own C type (the benchmark's eight columns: bigint,
   int, double, decimal as text, varchar, date, timestamp, boolean). With
   "getdata" nothing is bound: one row per SQLFetch, each cell read by
   SQLGetData into its column's own C type. With "first" the first row is
   read as text and the statement and the connection are then closed, as a
   user who looks at the head of a large result and goes away.
   Prints {"rows": N, "seconds": S, "cpu_seconds": C, "max_rss_kb": K,
   "idle_rss_kb": I}: the time from SQLExecDirect to the end of the result,
   the process's user and system CPU over the same span, its peak resident
   size, and its resident size once connected, before the query; or an error
   line. */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#define ROWSET 1000
#define WIDTH 64
#define MAX_COLUMNS 32

typedef SQLRETURN (*AllocHandleFn)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*SetEnvAttrFn)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnectFn)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLUSMALLINT);
typedef SQLRETURN (*SetStmtAttrFn)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*ExecDirectFn)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
typedef SQLRETURN (*NumResultColsFn)(SQLHSTMT, SQLSMALLINT*);
typedef SQLRETURN (*BindColFn)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
typedef SQLRETURN (*FetchFn)(SQLHSTMT);
typedef SQLRETURN (*GetDataFn)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
typedef SQLRETURN (*CloseCursorFn)(SQLHSTMT);
typedef SQLRETURN (*FreeHandleFn)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*DisconnectFn)(SQLHDBC);
typedef SQLRETURN (*GetDiagRecFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);

static void* Need(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (f == NULL) {
    printf("error missing %s\n", name);
    exit(2);
  }
  return f;
}

static double CpuSeconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

static int Fail(GetDiagRecFn diag, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  diag(type, handle, 1, state, &native, message, sizeof message, &length);
  printf("error %s %s\n", state, message);
  return 1;
}

/* The process's resident size now (VmRSS), in kB; 0 when unknown. */
static long ResidentKb(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return 0;
  char line[256];
  long kb = 0;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) {
      kb = strtol(line + 6, NULL, 10);
      break;
    }
  }
  fclose(status);
  return kb;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* odbc = dlopen("libodbc.so.2", RTLD_NOW);
  if (odbc == NULL) {
    printf("error %s\n", dlerror());
    return 2;
  }
  AllocHandleFn alloc = (AllocHandleFn)Need(odbc, "SQLAllocHandle");
  SetEnvAttrFn set_env = (SetEnvAttrFn)Need(odbc, "SQLSetEnvAttr");
  DriverConnectFn connect = (DriverConnectFn)Need(odbc, "SQLDriverConnect");
  SetStmtAttrFn set_stmt = (SetStmtAttrFn)Need(odbc, "SQLSetStmtAttr");
  ExecDirectFn exec = (ExecDirectFn)Need(odbc, "SQLExecDirect");
  NumResultColsFn num_cols = (NumResultColsFn)Need(odbc, "SQLNumResultCols");
  BindColFn bind = (BindColFn)Need(odbc, "SQLBindCol");
  FetchFn fetch = (FetchFn)Need(odbc, "SQLFetch");
  GetDataFn get_data = (GetDataFn)Need(odbc, "SQLGetData");
  GetDiagRecFn diag = (GetDiagRecFn)Need(odbc, "SQLGetDiagRec");
  CloseCursorFn close_cursor = (CloseCursorFn)Need(odbc, "SQLCloseCursor");
  FreeHandleFn free_handle = (FreeHandleFn)Need(odbc, "SQLFreeHandle");
  DisconnectFn disconnect = (DisconnectFn)Need(odbc, "SQLDisconnect");

  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  set_env(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  alloc(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(connect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    return Fail(diag, SQL_HANDLE_DBC, dbc);
  }
  alloc(SQL_HANDLE_STMT, dbc, &stmt);
  const long idle_kb = ResidentKb();
  SQLULEN fetched = 0;
  const int by_cell = argc > 3 && strcmp(argv[3], "getdata") == 0;
  const int first_only = argc > 3 && strcmp(argv[3], "first") == 0;
  set_stmt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)(by_cell || first_only ? 1 : ROWSET), 0);
  set_stmt(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  const double start = Now();
  const double cpu_start = CpuSeconds();
  if (!SQL_SUCCEEDED(exec(stmt, (SQLCHAR*)argv[2], SQL_NTS))) return Fail(diag, SQL_HANDLE_STMT, stmt);
  SQLSMALLINT columns = 0;
  num_cols(stmt, &columns);
  if (columns > MAX_COLUMNS) columns = MAX_COLUMNS;
  static char data[MAX_COLUMNS][ROWSET][WIDTH];
  static SQLLEN lengths[MAX_COLUMNS][ROWSET];
  const int typed = argc > 3 && (strcmp(argv[3], "typed") == 0 || by_cell);
  if (typed && columns != 8) {
    printf("error typed binding expects 8 columns, the result has %d\n", (int)columns);
    return 2;
  }
  static SQLBIGINT ids[ROWSET];
  static SQLINTEGER ints[ROWSET];
  static SQLDOUBLE doubles[ROWSET];
  static DATE_STRUCT days[ROWSET];
  static TIMESTAMP_STRUCT stamps[ROWSET];
  static unsigned char flags[ROWSET];
  SQLSMALLINT types[MAX_COLUMNS];
  SQLPOINTER targets[MAX_COLUMNS];
  SQLLEN widths[MAX_COLUMNS];
  for (SQLSMALLINT c = 0; c < columns; ++c) {
    SQLSMALLINT type = SQL_C_CHAR;
    SQLPOINTER target = data[c];
    SQLLEN width = WIDTH;
    if (typed) {
      switch (c) {
        case 0: type = SQL_C_SBIGINT; target = ids; width = sizeof ids[0]; break;
        case 1: type = SQL_C_SLONG; target = ints; width = sizeof ints[0]; break;
        case 2: type = SQL_C_DOUBLE; target = doubles; width = sizeof doubles[0]; break;
        case 5: type = SQL_C_TYPE_DATE; target = days; width = sizeof days[0]; break;
        case 6: type = SQL_C_TYPE_TIMESTAMP; target = stamps; width = sizeof stamps[0]; break;
        case 7: type = SQL_C_BIT; target = flags; width = sizeof flags[0]; break;
        default: break;
      }
    }
    types[c] = type;
    targets[c] = target;
    widths[c] = width;
    if (!by_cell) bind(stmt, (SQLUSMALLINT)(c + 1), type, target, width, lengths[c]);
  }
  long long rows = 0;
  SQLRETURN rc;
  while ((rc = fetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    rows += (long long)fetched;
    if (first_only) {
      if (!SQL_SUCCEEDED(close_cursor(stmt))) return Fail(diag, SQL_HANDLE_STMT, stmt);
      free_handle(SQL_HANDLE_STMT, stmt);
      if (!SQL_SUCCEEDED(disconnect(dbc))) return Fail(diag, SQL_HANDLE_DBC, dbc);
      free_handle(SQL_HANDLE_DBC, dbc);
      free_handle(SQL_HANDLE_ENV, env);
      rc = SQL_NO_DATA;
      break;
    }
    for (SQLSMALLINT c = 0; by_cell && c < columns; ++c) {
      const SQLRETURN got = get_data(stmt, (SQLUSMALLINT)(c + 1), types[c], targets[c], widths[c], lengths[c]);
      if (!SQL_SUCCEEDED(got)) return Fail(diag, SQL_HANDLE_STMT, stmt);
    }
  }
  const double seconds = Now() - start;
  const double cpu = CpuSeconds() - cpu_start;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  if (rc != SQL_NO_DATA) {
    printf("error fetch %d\n", (int)rc);
    return 1;
  }
  printf("{\"rows\": %lld, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"max_rss_kb\": %ld, \"idle_rss_kb\": %ld}\n",
         rows, seconds, cpu, (long)usage.ru_maxrss, idle_kb);
  return 0;
}
