/* An application of the iODBC driver manager that binds date, time and
   timestamp parameters as C structures or as text. Arguments: the connection
   string, the query, then one parameter each, written
     KIND:SQLTYPE:DIGITS:VALUE   or   @KIND:SQLTYPE:DIGITS:VALUE
   where KIND is "date" (Y-M-D), "time" (H:M:S), "ts" (Y-M-D H:M:S.F with F in
   nanoseconds) or "char" (the text itself), SQLTYPE the parameter's SQL type
   code and DIGITS its decimal digits; a leading "@" sends the value at
   execution through SQLParamData and SQLPutData. The structures are filled
   field by field, so values no calendar has reach the driver as written.
   Prints each row as its column texts joined by '|', or on failure
   "error state=<sqlstate> message=<text>"; then "status=<n>" with the
   parameter set's status (SQL_ATTR_PARAM_STATUS_PTR).
   With the arguments CONNECTION --cases, it runs a table of such cases read from standard input
   (see RunCases), each on a connection of its own, in one process. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iodbc_client_util.h"

#define MAX_PARAMETERS 8

typedef struct {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  SQLSMALLINT digits;
  int at_execution;
  SQLLEN indicator;
  SQLLEN length;
  union {
    DATE_STRUCT date;
    TIME_STRUCT time;
    TIMESTAMP_STRUCT timestamp;
    char text[256];
  } value;
} Parameter;

static void PrintError(SQLSMALLINT type, SQLHANDLE handle) { PrintDiagnostic(type, handle, 0); }

static int Parse(const char* spec, Parameter* p) {
  memset(p, 0, sizeof *p);
  if (*spec == '@') {
    p->at_execution = 1;
    ++spec;
  }
  char kind[8] = {0};
  int sql_type = 0;
  int digits = 0;
  int used = 0;
  if (sscanf(spec, "%7[a-z]:%d:%d:%n", kind, &sql_type, &digits, &used) != 3) return 0;
  const char* text = spec + used;
  unsigned a = 0, b = 0, c = 0, d = 0, e = 0;
  unsigned long fraction = 0;
  int year = 0;
  p->sql_type = (SQLSMALLINT)sql_type;
  p->digits = (SQLSMALLINT)digits;
  if (strcmp(kind, "date") == 0) {
    if (sscanf(text, "%d-%u-%u", &year, &a, &b) != 3) return 0;
    p->c_type = SQL_C_TYPE_DATE;
    p->value.date.year = (SQLSMALLINT)year;
    p->value.date.month = (SQLUSMALLINT)a;
    p->value.date.day = (SQLUSMALLINT)b;
    p->length = sizeof(DATE_STRUCT);
  } else if (strcmp(kind, "time") == 0) {
    if (sscanf(text, "%u:%u:%u", &a, &b, &c) != 3) return 0;
    p->c_type = SQL_C_TYPE_TIME;
    p->value.time.hour = (SQLUSMALLINT)a;
    p->value.time.minute = (SQLUSMALLINT)b;
    p->value.time.second = (SQLUSMALLINT)c;
    p->length = sizeof(TIME_STRUCT);
  } else if (strcmp(kind, "ts") == 0) {
    if (sscanf(text, "%d-%u-%u %u:%u:%u.%lu", &year, &a, &b, &c, &d, &e, &fraction) != 7) return 0;
    p->c_type = SQL_C_TYPE_TIMESTAMP;
    p->value.timestamp.year = (SQLSMALLINT)year;
    p->value.timestamp.month = (SQLUSMALLINT)a;
    p->value.timestamp.day = (SQLUSMALLINT)b;
    p->value.timestamp.hour = (SQLUSMALLINT)c;
    p->value.timestamp.minute = (SQLUSMALLINT)d;
    p->value.timestamp.second = (SQLUSMALLINT)e;
    p->value.timestamp.fraction = (SQLUINTEGER)fraction;
    p->length = sizeof(TIMESTAMP_STRUCT);
  } else if (strcmp(kind, "char") == 0) {
    if (strlen(text) >= sizeof p->value.text) return 0;
    p->c_type = SQL_C_CHAR;
    strcpy(p->value.text, text);
    p->length = (SQLLEN)strlen(text);
  } else {
    return 0;
  }
  p->indicator = p->at_execution ? SQL_DATA_AT_EXEC : p->length;
  return 1;
}

static void PrintRows(SQLHSTMT stmt) {
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  if (columns == 0) return;
  if (PrintRowsAsText(stmt, columns) != SQL_NO_DATA) PrintError(SQL_HANDLE_STMT, stmt);
}

/* One query with its parameters on a connection of its own: prints its rows or error line, then
   "status=<n>". Returns 0, or 1 when a call failed. */
static int RunCase(SQLHENV env, const char* connection, const char* query, int count, char** specs) {
  static Parameter parameters[MAX_PARAMETERS];
  if (count > MAX_PARAMETERS) {
    fprintf(stderr, "too many parameters: %d\n", count);
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    if (!Parse(specs[i], &parameters[i])) {
      fprintf(stderr, "bad parameter: %s\n", specs[i]);
      return 2;
    }
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 4;
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    PrintError(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return 1;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  SQLUSMALLINT status = 0xffff;
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, &status, 0);
  rc = SQLPrepare(stmt, (SQLCHAR*)query, SQL_NTS);
  for (int i = 0; SQL_SUCCEEDED(rc) && i < count; ++i) {
    Parameter* p = &parameters[i];
    const SQLULEN size = p->sql_type == SQL_TYPE_DATE ? 10 : p->sql_type == SQL_TYPE_TIME ? 8 : 20 + p->digits;
    rc = SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, p->c_type, p->sql_type, size, p->digits,
                          p->at_execution ? (SQLPOINTER)p : (SQLPOINTER)&p->value, (SQLLEN)sizeof p->value,
                          &p->indicator);
  }
  if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = NULL;
    rc = SQLParamData(stmt, &token);
    if (rc == SQL_NEED_DATA) {
      Parameter* p = (Parameter*)token;
      SQLRETURN put = SQLPutData(stmt, &p->value, p->length);
      if (!SQL_SUCCEEDED(put)) {
        rc = put;
        break;
      }
    }
  }
  int result = 0;
  if (SQL_SUCCEEDED(rc)) {
    PrintRows(stmt);
  } else {
    PrintError(SQL_HANDLE_STMT, stmt);
    result = 1;
  }
  printf("status=%u\n", (unsigned)status);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return result;
}

/* The cases of a table read from standard input, one a line: the query, then each parameter, split
   by tabs. Each runs on a connection of its own as RunCase does, and its output ends with a line
   "end", so one process (one load of the driver) serves them all. Returns the first failure's code. */
static int RunCases(SQLHENV env, const char* connection) {
  static char line[8192];
  int result = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length == 0) continue;
    char* fields[MAX_PARAMETERS + 1];
    int count = 0;
    char* field = line;
    for (; field != NULL && count < MAX_PARAMETERS + 1; ++count) {
      fields[count] = field;
      char* tab = strchr(field, '\t');
      if (tab != NULL) *tab++ = '\0';
      field = tab;
    }
    if (field != NULL || length + 1 == sizeof line) {
      fprintf(stderr, "case too long or with too many parameters: %s\n", line);
      return 2;
    }
    const int outcome = RunCase(env, connection, fields[0], count - 1, fields + 1);
    if (outcome == 2) return 2;  /* a malformed table: nothing after it can be trusted */
    if (result == 0) result = outcome;
    printf("end\n");
    fflush(stdout);
  }
  return result;
}

int main(int argc, char** argv) {
  const int batch = argc == 3 && strcmp(argv[2], "--cases") == 0;
  if (argc < 3 || (!batch && argc - 3 > MAX_PARAMETERS)) return 2;
  SQLHENV env = SQL_NULL_HENV;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 3;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  const int result = batch ? RunCases(env, argv[1]) : RunCase(env, argv[1], argv[2], argc - 3, argv + 3);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return result;
}
