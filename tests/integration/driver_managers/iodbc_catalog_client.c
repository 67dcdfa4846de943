/* An application of the iODBC driver manager for catalog calls:
     iodbc_catalog_client <odbc version 2|3> <connection string> <call> <argument>...
   with <call> one of tables, columns (four names), primarykeys, statistics,
   procedures, tableprivileges, specialcolumns (three names), foreignkeys (six
   names), procedurecolumns, columnprivileges (four names), typeinfo (a SQL
   type) or info (information types). A name "NULL" is a null pointer. A
   catalog call prints "columns=" with the result's column names, one "row="
   line per row (cells joined by "|", NULL for SQL NULL), and "rc=" with the
   first failing call's code and diagnostic; info prints one line per type:
   "info=<type> len=<length> text=<bytes> u16=<number> u32=<number>". */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Lets a command line express both a null pointer and an empty string. ODBC treats them
   differently: a null name sets no restriction, while '' asks for objects without a catalog or
   schema. */
static SQLCHAR* Name(char* text) { return strcmp(text, "NULL") == 0 ? NULL : (SQLCHAR*)text; }

/* Reads the first diagnostic record, so it must run before another call on the same handle clears
   it. `type` must match the handle. The buffers start zeroed, so with no record the state and
   message print as empty. The result is the exit code for a failed ODBC call. */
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
  /* Exit code 2 means wrong usage. At least one argument after the call is required, and the
     caller gives as many as the chosen call takes. */
  if (argc < 5) return 2;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  /* The version has to be set before a connection handle is allocated. It decides which column
     names and type codes the application sees. Anything but "2" means ODBC 3. */
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(strcmp(argv[1], "2") == 0 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_DBC, dbc, rc);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const char* call = argv[3];
  char** a = argv + 4;
  if (strcmp(call, "info") == 0) {
    for (int i = 4; i < argc; ++i) {
      unsigned char value[2048];
      SQLSMALLINT length = 0;
      memset(value, 0, sizeof value);
      /* The size passed is one less than the buffer's, and the buffer is zeroed, so the text below
         is terminated whatever the driver writes. */
      rc = SQLGetInfo(dbc, (SQLUSMALLINT)atoi(argv[i]), value, sizeof value - 1, &length);
      if (!SQL_SUCCEEDED(rc)) {
        printf("info=%s ", argv[i]);
        Fail(SQL_HANDLE_DBC, dbc, rc);
        /* A refused type prints its own line and the loop goes on, so the exit code stays 0. */
        continue;
      }
      unsigned short u16 = 0;
      unsigned int u32 = 0;
      /* The type of the answer depends on the information type, so the same bytes are printed as
         text and as both number sizes, and the reader picks the fitting one. memcpy avoids reading
         a byte array through a pointer of another type. */
      memcpy(&u16, value, 2);
      memcpy(&u32, value, 4);
      printf("info=%s len=%d text=%s u16=%u u32=%u\n", argv[i], (int)length, (char*)value, u16, u32);
    }
    return 0;
  }
  if (strcmp(call, "tables") == 0) {
    rc = SQLTables(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, Name(a[3]), SQL_NTS);
  } else if (strcmp(call, "columns") == 0) {
    rc = SQLColumns(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, Name(a[3]), SQL_NTS);
  } else if (strcmp(call, "primarykeys") == 0) {
    rc = SQLPrimaryKeys(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS);
  } else if (strcmp(call, "statistics") == 0) {
    rc = SQLStatistics(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, SQL_INDEX_ALL,
                       SQL_QUICK);
  } else if (strcmp(call, "procedures") == 0) {
    rc = SQLProcedures(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS);
  } else if (strcmp(call, "tableprivileges") == 0) {
    rc = SQLTablePrivileges(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS);
  } else if (strcmp(call, "specialcolumns") == 0) {
    rc = SQLSpecialColumns(stmt, SQL_BEST_ROWID, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS,
                           SQL_SCOPE_SESSION, SQL_NULLABLE);
  } else if (strcmp(call, "foreignkeys") == 0) {
    rc = SQLForeignKeys(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, Name(a[3]), SQL_NTS,
                        Name(a[4]), SQL_NTS, Name(a[5]), SQL_NTS);
  } else if (strcmp(call, "procedurecolumns") == 0) {
    rc = SQLProcedureColumns(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, Name(a[3]),
                             SQL_NTS);
  } else if (strcmp(call, "columnprivileges") == 0) {
    rc = SQLColumnPrivileges(stmt, Name(a[0]), SQL_NTS, Name(a[1]), SQL_NTS, Name(a[2]), SQL_NTS, Name(a[3]),
                             SQL_NTS);
  } else if (strcmp(call, "typeinfo") == 0) {
    rc = SQLGetTypeInfo(stmt, (SQLSMALLINT)atoi(a[0]));
  } else {
    return 2;
  }
  /* Every call above leaves its result on the same statement, so one printing path serves them
     all. */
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
  /* SQL_SUCCESS_WITH_INFO also ends the loop. The check after it then reports that as a failure
     with its diagnostic, so a cell or row with a warning is not passed over. */
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    printf("row=");
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)columns; ++c) {
      char cell[512] = {0};
      SQLLEN length = 0;
      SQLGetData(stmt, c, SQL_C_CHAR, cell, sizeof cell, &length);
      /* A NULL is known by the length indicator alone, since its cell stays an empty string, the
         same as an empty value. */
      printf("%s%s", c > 1 ? "|" : "", length == SQL_NULL_DATA ? "NULL" : cell);
    }
    printf("\n");
  }
  if (rc != SQL_NO_DATA) return Fail(SQL_HANDLE_STMT, stmt, rc);
  /* Reached just at the regular end of the result, so it prints rc=100. Tests match it after the
     last row to show that no more rows came. */
  printf("rc=%d\n", (int)rc);
  /* Handles go in the reverse order of their making, and the connection must be closed before its
     handle can be freed. */
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
