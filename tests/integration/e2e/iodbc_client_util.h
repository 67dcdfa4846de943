/* What the iODBC test clients print, in the line formats the end-to-end suites parse. */
#ifndef OMBREL_E2E_IODBC_CLIENT_UTIL_H
#define OMBREL_E2E_IODBC_CLIENT_UTIL_H

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

/* The first diagnostic record: "error state=<sqlstate>[ native=<code>] message=<text>". Returns 1,
   the clients' exit status for a failed call. */
static int PrintDiagnostic(SQLSMALLINT type, SQLHANDLE handle, int with_native) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[2048] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  if (with_native) {
    printf("error state=%s native=%d message=%s\n", (char*)state, (int)native, (char*)message);
  } else {
    printf("error state=%s message=%s\n", (char*)state, (char*)message);
  }
  return 1;
}

/* Every row of the statement's result as its column texts joined by '|' ("NULL" for a null).
   Returns the fetch's last return code: SQL_NO_DATA when the result was read to its end. */
static SQLRETURN PrintRowsAsText(SQLHSTMT stmt, SQLSMALLINT columns) {
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      char text[4096];
      SQLLEN indicator = 0;
      SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_CHAR, text, sizeof text, &indicator);
      printf("%s%s", c > 1 ? "|" : "", indicator == SQL_NULL_DATA ? "NULL" : text);
    }
    printf("\n");
  }
  return rc;
}

#endif
