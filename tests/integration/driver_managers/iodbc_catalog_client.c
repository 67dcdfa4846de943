/* An application of the iODBC driver manager for catalog calls:
     iodbc_catalog_client <odbc version 2|3> <connection string> tables|columns <a> <b> <c> <d>
   runs SQLTables or SQLColumns with the four names ("NULL" for a null
   pointer) and prints "columns=" with the result's column names, one "row="
   line per row (cells joined by "|", NULL for SQL NULL), and "rc=" with the
   first failing call's code and diagnostic. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

static SQLCHAR* Name(char* text) { return strcmp(text, "NULL") == 0 ? NULL : (SQLCHAR*)text; }

static int Fail(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  printf("rc=%d state=%s message=%s\n", (int)rc, (char*)state, (char*)message);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(strcmp(argv[1], "2") == 0 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_DBC, dbc, rc);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  if (strcmp(argv[3], "tables") == 0) {
    rc = SQLTables(stmt, Name(argv[4]), SQL_NTS, Name(argv[5]), SQL_NTS, Name(argv[6]), SQL_NTS, Name(argv[7]), SQL_NTS);
  } else {
    rc = SQLColumns(stmt, Name(argv[4]), SQL_NTS, Name(argv[5]), SQL_NTS, Name(argv[6]), SQL_NTS, Name(argv[7]), SQL_NTS);
  }
  if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, stmt, rc);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  printf("columns=");
  for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
    SQLCHAR name[128] = {0};
    SQLSMALLINT length = 0;
    SQLDescribeCol(stmt, c, name, sizeof name, &length, NULL, NULL, NULL, NULL);
    printf("%s%s", c > 1 ? "," : "", (char*)name);
  }
  printf("\n");
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    printf("row=");
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
      char cell[512] = {0};
      SQLLEN length = 0;
      SQLGetData(stmt, c, SQL_C_CHAR, cell, sizeof cell, &length);
      printf("%s%s", c > 1 ? "|" : "", length == SQL_NULL_DATA ? "NULL" : cell);
    }
    printf("\n");
  }
  if (rc != SQL_NO_DATA) return Fail(SQL_HANDLE_STMT, stmt, rc);
  printf("rc=%d\n", (int)rc);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
