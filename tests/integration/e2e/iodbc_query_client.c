/* An application of the iODBC driver manager: connects with the connection
   string of its first argument (within the login timeout in seconds of an
   optional third), runs the query of its second and prints each row as its
   column texts joined by '|' ("NULL" for a null), or on failure
   "error state=<sqlstate> native=<code> message=<text>". */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>

#include "iodbc_client_util.h"

static int Fail(SQLSMALLINT type, SQLHANDLE handle) { return PrintDiagnostic(type, handle, 1); }

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 3;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 4;
  int status = 0;
  if (argc > 3) SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)(SQLULEN)strtoul(argv[3], NULL, 10), 0);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    status = Fail(SQL_HANDLE_DBC, dbc);
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    rc = SQLExecDirect(stmt, (SQLCHAR*)argv[2], SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      status = Fail(SQL_HANDLE_STMT, stmt);
    } else {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      rc = PrintRowsAsText(stmt, columns);
      if (rc != SQL_NO_DATA) status = Fail(SQL_HANDLE_STMT, stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return status;
}
