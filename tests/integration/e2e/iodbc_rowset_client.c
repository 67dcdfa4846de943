/* Column-wise rowsets through the iODBC driver manager: connects with the
   connection string of its first argument, runs the query of its second and
   fetches rowsets of the size of its third, binding column 1 as SQL_C_SLONG
   and column 2 as SQL_C_CHAR. Prints one line per fetch:
   "fetch rc=<rc> rows=<n> statuses=<s,...> first=<int>|<text> last=<int>|<text>",
   or on failure "error state=<sqlstate> message=<text>". */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>

static int Fail(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  printf("error state=%s message=%s\n", (char*)state, (char*)message);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const SQLULEN rowset = (SQLULEN)atoi(argv[3]);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 3;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 4;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    return Fail(SQL_HANDLE_DBC, dbc);
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLINTEGER* ints = calloc(rowset, sizeof(SQLINTEGER));
  char* texts = calloc(rowset, 32);
  SQLLEN* int_ind = calloc(rowset, sizeof(SQLLEN));
  SQLLEN* text_ind = calloc(rowset, sizeof(SQLLEN));
  SQLUSMALLINT* statuses = calloc(rowset, sizeof(SQLUSMALLINT));
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)argv[2], SQL_NTS))) return Fail(SQL_HANDLE_STMT, stmt);
  SQLBindCol(stmt, 1, SQL_C_SLONG, ints, sizeof(SQLINTEGER), int_ind);
  SQLBindCol(stmt, 2, SQL_C_CHAR, texts, 32, text_ind);
  for (;;) {
    fetched = 0;
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) {
      printf("fetch rc=100\n");
      break;
    }
    if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, stmt);
    printf("fetch rc=%d rows=%lu statuses=", (int)rc, (unsigned long)fetched);
    for (SQLULEN i = 0; i < fetched; ++i) printf(i ? ",%u" : "%u", (unsigned)statuses[i]);
    if (fetched > 0) {
      printf(" first=%d|%s last=%d|%s", (int)ints[0], texts, (int)ints[fetched - 1], texts + 32 * (fetched - 1));
    }
    printf("\n");
  }
  return 0;
}
