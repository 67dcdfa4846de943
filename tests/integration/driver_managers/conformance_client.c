/* An application of either driver manager (built once against each) for the
   cursor and parameter calls:
     conformance_client <odbc version 2|3> <connection string> <scenario>
   Scenarios:
     extended   SQL_ROWSET_SIZE 3, SQLExtendedFetch until it stops; one line
                per call: "extended rc=<rc> count=<rows> status=<s1>,<s2>,<s3>
                values=<v1>,<v2>,<v3>"
     getdata    SQL_ATTR_ROW_ARRAY_SIZE 3; SQLGetData of column 1 before the
                first fetch, after it, and after the end: "getdata <when>
                rc=<rc> state=<state> value=<text>"
     describe   SQLDescribeCol past the last column and SQLColAttribute of
                column 0: "<call> rc=<rc> state=<state>"
     dataatexec two data-at-execution parameters; "STALE" sent for the first,
                then the cycle ends by SQLCancel or by a piece of length -2,
                then SQLExecute runs a fresh cycle: "<step> rc=<rc>
                state=<state> token=<1|2>"
   Every call that fails prints its first diagnostic's SQLSTATE. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

/* Fills out with the SQLSTATE of the statement's first diagnostic record, so out needs room for
   six bytes: five characters and the closing zero. It is emptied first, so SQL_SUCCESS,
   SQL_NO_DATA and SQL_NEED_DATA print as an empty state, while SQL_SUCCESS_WITH_INFO still has its
   record read. */
static void State(SQLHSTMT stmt, SQLRETURN rc, char* out) {
  SQLINTEGER native = 0;
  SQLCHAR message[512];
  SQLSMALLINT length = 0;
  out[0] = 0;
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return;
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, (SQLCHAR*)out, &native, message, sizeof message, &length);
}

static int Extended(SQLHSTMT stmt, int odbc2) {
  /* SQL_ROWSET_SIZE sizes the rowset of SQLExtendedFetch; SQLFetch goes by SQL_ATTR_ROW_ARRAY_SIZE
     instead. The ODBC 2 form takes the 3 as an integer, the ODBC 3 form inside a pointer. */
  SQLRETURN rc = odbc2 ? SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 3)
                       : SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, (SQLPOINTER)3, 0);
  if (!SQL_SUCCEEDED(rc)) return printf("set rowset size rc=%d\n", (int)rc), 1;
  rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM range(4)", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return printf("execute rc=%d\n", (int)rc), 1;
  char values[3][16];
  SQLLEN lengths[3];
  /* Column-wise binding: row i of a rowset lands in values[i], 16 bytes after the row before it,
     and its length in lengths[i]. */
  SQLBindCol(stmt, 1, SQL_C_CHAR, values, sizeof values[0], lengths);
  /* Four rows in rowsets of three give three rows, then one, then SQL_NO_DATA, which breaks the
     loop; the bound of four ends the run if that code never comes. */
  for (int call = 0; call < 4; ++call) {
    SQLULEN count = 99;
    /* 9 is no ODBC row status and 99 exceeds the rowset, so either one in the output shows an
       element the call left unwritten. */
    SQLUSMALLINT status[3] = {9, 9, 9};
    /* Without this, the short second rowset would print the text of rows two and three of the
       first one again. */
    memset(values, 0, sizeof values);
    rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, status);
    char state[6];
    State(stmt, rc, state);
    printf("extended rc=%d state=%s count=%lu status=%u,%u,%u values=%s,%s,%s\n", (int)rc, state,
           (unsigned long)count, status[0], status[1], status[2], values[0], values[1], values[2]);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
  }
  return 0;
}

/* Prints "-" when the call fails, and also when it succeeds without writing to the buffer. */
static void GetData(SQLHSTMT stmt, const char* when) {
  char value[16] = "-";
  SQLLEN length = 0;
  char state[6];
  SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length);
  State(stmt, rc, state);
  printf("getdata %s rc=%d state=%s value=%s\n", when, (int)rc, state, SQL_SUCCEEDED(rc) ? value : "-");
}

static int GetDataScenario(SQLHSTMT stmt) {
  /* All three rows fit into one rowset, so the second SQLFetch below already meets the end of the
     result. */
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM (VALUES ('x'), ('y'), ('z'))", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return printf("execute rc=%d\n", (int)rc), 1;
  GetData(stmt, "before");
  rc = SQLFetch(stmt);
  printf("fetch rc=%d\n", (int)rc);
  GetData(stmt, "first");
  rc = SQLFetch(stmt);
  printf("fetch rc=%d\n", (int)rc);
  GetData(stmt, "end");
  return 0;
}

static int Describe(SQLHSTMT stmt) {
  SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT * FROM range(4)", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return printf("execute rc=%d\n", (int)rc), 1;
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  SQLCHAR name[32];
  SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  char state[6];
  /* The column number comes from the result itself: with one column this asks for column 2. */
  rc = SQLDescribeCol(stmt, (SQLUSMALLINT)(columns + 1), name, sizeof name, &name_length, &type, &size, &digits,
                      &nullable);
  State(stmt, rc, state);
  printf("describecol rc=%d state=%s\n", (int)rc, state);
  SQLLEN numeric = -5;
  /* Column 0 is the bookmark column in ODBC. */
  rc = SQLColAttribute(stmt, 0, SQL_DESC_TYPE, NULL, 0, NULL, &numeric);
  State(stmt, rc, state);
  printf("colattribute rc=%d state=%s\n", (int)rc, state);
  return 0;
}

/* The token prints as 1 for the address of tokens[0] and 2 for any other non-null pointer, but
   only with SQL_NEED_DATA; otherwise it is 0. State must read the diagnostics before another call
   on the statement replaces them. */
static void Step(SQLHSTMT stmt, const char* name, SQLRETURN rc, SQLPOINTER token, int* tokens) {
  char state[6];
  State(stmt, rc, state);
  printf("%s rc=%d state=%s token=%d\n", name, (int)rc, state,
         rc == SQL_NEED_DATA && token != NULL ? (token == (SQLPOINTER)&tokens[0] ? 1 : 2) : 0);
}

static int DataAtExecution(SQLHSTMT stmt) {
  /* Only the addresses matter: SQLParamData hands back the pointer given to SQLBindParameter,
     which tells which parameter wants data. */
  static int tokens[2];
  /* Bound by address and read at each SQLExecute, so it has to outlive both passes of the loop. */
  SQLLEN dae = SQL_DATA_AT_EXEC;
  SQLRETURN rc = SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO t VALUES (?, ?)", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return printf("prepare rc=%d\n", (int)rc), 1;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &tokens[0], 0, &dae);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &tokens[1], 0, &dae);
  for (int ending = 0; ending < 2; ++ending) {
    SQLPOINTER token = NULL;
    Step(stmt, "execute", SQLExecute(stmt), NULL, tokens);
    /* Kept apart from Step: C leaves the order of argument evaluation open, so token could
       otherwise be read before SQLParamData sets it. */
    rc = SQLParamData(stmt, &token);
    Step(stmt, "paramdata", rc, token, tokens);
    Step(stmt, "putdata", SQLPutData(stmt, (SQLPOINTER) "STALE", SQL_NTS), NULL, tokens);
    if (ending == 0) {
      Step(stmt, "cancel", SQLCancel(stmt), NULL, tokens);
    } else {
      /* -2 is neither SQL_NULL_DATA (-1) nor SQL_NTS (-3), so it is not a valid length. */
      Step(stmt, "badpiece", SQLPutData(stmt, (SQLPOINTER) "x", -2), NULL, tokens);
    }
    /* The same prepared statement starts over, which should ask for parameter 1 again. Only codes
       are printed here; whether "STALE" got into the data shows in the rows of t. */
    Step(stmt, "execute", SQLExecute(stmt), NULL, tokens);
    token = NULL;
    rc = SQLParamData(stmt, &token);
    Step(stmt, "paramdata", rc, token, tokens);
    Step(stmt, "putdata", SQLPutData(stmt, (SQLPOINTER) "NEW1", SQL_NTS), NULL, tokens);
    token = NULL;
    rc = SQLParamData(stmt, &token);
    Step(stmt, "paramdata", rc, token, tokens);
    Step(stmt, "putdata", SQLPutData(stmt, (SQLPOINTER) "NEW2", SQL_NTS), NULL, tokens);
    token = NULL;
    /* With both parameters sent, this third call has none left to ask for and returns the outcome
       of the insert itself. */
    rc = SQLParamData(stmt, &token);
    Step(stmt, "paramdata", rc, token, tokens);
  }
  return 0;
}

/* Exits with 2 for missing arguments or an unknown scenario, 1 when connecting or a scenario's
   setup fails, and 0 once the scenario has run, whatever codes its calls printed. */
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int odbc2 = strcmp(argv[1], "2") == 0;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  /* The version has to be set before a connection can be allocated on the environment. */
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(odbc2 ? SQL_OV_ODBC2 : SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[2], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return printf("connect rc=%d\n", (int)rc), 1;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  int status = 2;
  if (strcmp(argv[3], "extended") == 0) status = Extended(stmt, odbc2);
  if (strcmp(argv[3], "getdata") == 0) status = GetDataScenario(stmt);
  if (strcmp(argv[3], "describe") == 0) status = Describe(stmt);
  if (strcmp(argv[3], "dataatexec") == 0) status = DataAtExecution(stmt);
  /* Handles go in reverse order of creation, and the connection must be closed before its handle
     can be freed. */
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return status;
}
