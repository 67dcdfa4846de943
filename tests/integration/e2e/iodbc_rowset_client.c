/* Column-wise rowsets through the iODBC driver manager: connects with the
   connection string of its first argument, runs the query of its second and
   fetches rowsets of the size of its third, binding column 1 as SQL_C_SLONG
   and column 2 as SQL_C_CHAR. Prints one line per fetch:
   "fetch rc=<rc> rows=<n> statuses=<s,...> first=<int>|<text> last=<int>|<text>",
   or on failure "error state=<sqlstate> message=<text>".
   With "typed" as a fourth argument the query's eight columns (int, bigint,
   double, decimal, varchar, date, timestamp, boolean) are bound into their
   natural C types, the decimal as text of the width of the fifth argument,
   column-wise, or row-wise when the sixth is "rows"; each fetch prints its
   return code, statuses, diagnostics (state, row, column) and every row's
   values and indicators, so the two bindings can be compared. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iodbc_client_util.h"

/* Runs one query through block cursors and prints what every fetch returned. The entry point
   connects, then takes one of two paths: the plain one binds two columns, prints the first and
   last row of each rowset and finishes there, while the typed one hands the executed statement to
   a routine that binds eight columns in either layout. That routine turns each fetched row into
   the same struct whichever layout was bound, so one printer serves both and their output can be
   compared line by line. The driver writes into the bound arrays, statuses and row count during
   SQLFetch, so these must stay allocated until the last fetch. */
static int Fail(SQLSMALLINT type, SQLHANDLE handle) { return PrintDiagnostic(type, handle, 0); }

/* Serves both as the row-wise bind target and as the common form in which rows are printed. Each
   value has its own indicator inside the struct, because row-wise binding steps values and
   indicators by the same stride. */
typedef struct {
  SQLINTEGER i;
  SQLLEN i_ind;
  SQLBIGINT b;
  SQLLEN b_ind;
  SQLDOUBLE d;
  SQLLEN d_ind;
  char num[64];
  SQLLEN num_ind;
  char text[64];
  SQLLEN text_ind;
  SQL_DATE_STRUCT day;
  SQLLEN day_ind;
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN ts_ind;
  unsigned char flag;
  SQLLEN flag_ind;
} TypedRow;

/* Prints each column as indicator:value. A negative indicator prints a zero or an empty text, so a
   null integer (SQL_NULL_DATA is -1) comes out as "-1:0" whatever its buffer holds. */
static void PrintTypedRow(const TypedRow* given) {
  /* What a buffer holds under a NULL is not part of the result. */
  TypedRow copy = *given;
  const TypedRow* r = &copy;
  /* These two are printed field by field, so clearing the copied struct replaces a test per field;
     a null date prints as 0000-00-00. */
  if (copy.day_ind < 0) memset(&copy.day, 0, sizeof copy.day);
  if (copy.ts_ind < 0) memset(&copy.ts, 0, sizeof copy.ts);
  printf(" [%ld:%d %ld:%lld %ld:%.17g %ld:%s %ld:%s %ld:%04d-%02u-%02u %ld:%04d-%02u-%02u %02u:%02u:%02u.%u %ld:%u]",
         (long)r->i_ind, r->i_ind < 0 ? 0 : (int)r->i, (long)r->b_ind, r->b_ind < 0 ? 0 : (long long)r->b,
         (long)r->d_ind, r->d_ind < 0 ? 0 : r->d, (long)r->num_ind, r->num_ind < 0 ? "" : r->num, (long)r->text_ind,
         r->text_ind < 0 ? "" : r->text, (long)r->day_ind, (int)r->day.year, (unsigned)r->day.month,
         (unsigned)r->day.day, (long)r->ts_ind, (int)r->ts.year, (unsigned)r->ts.month, (unsigned)r->ts.day,
         (unsigned)r->ts.hour, (unsigned)r->ts.minute, (unsigned)r->ts.second, (unsigned)r->ts.fraction,
         (long)r->flag_ind, r->flag_ind < 0 ? 0 : (unsigned)r->flag);
}

/* Binds the eight typed columns column-wise (one array per column) or
   row-wise (one TypedRow per row) and prints every fetch. */
static int FetchTyped(SQLHSTMT stmt, SQLULEN rowset, SQLLEN num_width, int row_wise) {
  TypedRow* rows = calloc(rowset, sizeof(TypedRow));
  SQLUSMALLINT* statuses = calloc(rowset, sizeof(SQLUSMALLINT));
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLINTEGER* ints = calloc(rowset, sizeof(SQLINTEGER));
  SQLBIGINT* bigs = calloc(rowset, sizeof(SQLBIGINT));
  SQLDOUBLE* doubles = calloc(rowset, sizeof(SQLDOUBLE));
  char* nums = calloc(rowset, (size_t)num_width);
  char* texts = calloc(rowset, 64);
  SQL_DATE_STRUCT* days = calloc(rowset, sizeof(SQL_DATE_STRUCT));
  SQL_TIMESTAMP_STRUCT* stamps = calloc(rowset, sizeof(SQL_TIMESTAMP_STRUCT));
  unsigned char* flags = calloc(rowset, 1);
  /* One block holds eight runs of rowset indicators: column c (from 1) of row r (from 0) is at
     ind[(c - 1) * rowset + r]. With a rowset of 3, column 4 of row 1 is ind[10]. */
  SQLLEN* ind = calloc(rowset * 8, sizeof(SQLLEN));
  if (row_wise) {
    /* The stride is the whole struct: for row r the driver adds r * sizeof(TypedRow) to each
       address bound below, values and indicators alike, so only row 0 is named. */
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(TypedRow), 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].i, 0, &rows[0].i_ind);
    SQLBindCol(stmt, 2, SQL_C_SBIGINT, &rows[0].b, 0, &rows[0].b_ind);
    SQLBindCol(stmt, 3, SQL_C_DOUBLE, &rows[0].d, 0, &rows[0].d_ind);
    /* The width counts the terminating null, so 5 leaves room for four characters. Both layouts
       pass the same width and so truncate alike. */
    SQLBindCol(stmt, 4, SQL_C_CHAR, rows[0].num, num_width, &rows[0].num_ind);
    SQLBindCol(stmt, 5, SQL_C_CHAR, rows[0].text, 64, &rows[0].text_ind);
    SQLBindCol(stmt, 6, SQL_C_TYPE_DATE, &rows[0].day, 0, &rows[0].day_ind);
    SQLBindCol(stmt, 7, SQL_C_TYPE_TIMESTAMP, &rows[0].ts, 0, &rows[0].ts_ind);
    SQLBindCol(stmt, 8, SQL_C_BIT, &rows[0].flag, 0, &rows[0].flag_ind);
  } else {
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLBindCol(stmt, 1, SQL_C_SLONG, ints, sizeof *ints, ind);
    SQLBindCol(stmt, 2, SQL_C_SBIGINT, bigs, sizeof *bigs, ind + rowset);
    SQLBindCol(stmt, 3, SQL_C_DOUBLE, doubles, sizeof *doubles, ind + 2 * rowset);
    /* In column-wise binding the buffer length of a character column is also the distance between
       its rows, so it must match the stride used when the rows are read back. */
    SQLBindCol(stmt, 4, SQL_C_CHAR, nums, num_width, ind + 3 * rowset);
    SQLBindCol(stmt, 5, SQL_C_CHAR, texts, 64, ind + 4 * rowset);
    SQLBindCol(stmt, 6, SQL_C_TYPE_DATE, days, sizeof *days, ind + 5 * rowset);
    SQLBindCol(stmt, 7, SQL_C_TYPE_TIMESTAMP, stamps, sizeof *stamps, ind + 6 * rowset);
    SQLBindCol(stmt, 8, SQL_C_BIT, flags, 1, ind + 7 * rowset);
  }
  for (;;) {
    /* Cleared each time so that a fetch that leaves the count unwritten does not print the
       previous rowset's rows again. */
    fetched = 0;
    const SQLRETURN rc = SQLFetch(stmt);
    printf("fetch rc=%d", (int)rc);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) {
      printf("\n");
      break;
    }
    printf(" rows=%lu statuses=", (unsigned long)fetched);
    for (SQLULEN i = 0; i < fetched; ++i) printf(i ? ",%u" : "%u", (unsigned)statuses[i]);
    /* Record 0 is the diagnostic header, which holds the number of records; the records themselves
       count from 1. */
    SQLINTEGER records = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &records, 0, NULL);
    for (SQLINTEGER k = 1; k <= records; ++k) {
      SQLCHAR state[6] = {0};
      /* The row field is an SQLLEN and the column field an SQLINTEGER; the variables must have
         those widths because the driver writes through their addresses. A truncation in the
         rowset's second row, column 4, prints as "diag=01004@2:4". */
      SQLLEN row = 0;
      SQLINTEGER column = 0;
      SQLCHAR message[512] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, (SQLSMALLINT)k, state, &native, message, sizeof message, &length);
      SQLGetDiagField(SQL_HANDLE_STMT, stmt, (SQLSMALLINT)k, SQL_DIAG_ROW_NUMBER, &row, 0, NULL);
      SQLGetDiagField(SQL_HANDLE_STMT, stmt, (SQLSMALLINT)k, SQL_DIAG_COLUMN_NUMBER, &column, 0, NULL);
      printf(" diag=%s@%ld:%d", (char*)state, (long)row, (int)column);
    }
    for (SQLULEN r = 0; r < fetched; ++r) {
      TypedRow row;
      if (row_wise) {
        row = rows[r];
      } else {
        /* Gathers the row from the column arrays into the form row-wise binding delivers directly. */
        memset(&row, 0, sizeof row);
        row.i = ints[r];
        row.i_ind = ind[r];
        row.b = bigs[r];
        row.b_ind = ind[rowset + r];
        row.d = doubles[r];
        row.d_ind = ind[2 * rowset + r];
        memcpy(row.num, nums + r * (SQLULEN)num_width, (size_t)num_width);
        row.num_ind = ind[3 * rowset + r];
        memcpy(row.text, texts + r * 64, 64);
        row.text_ind = ind[4 * rowset + r];
        row.day = days[r];
        row.day_ind = ind[5 * rowset + r];
        row.ts = stamps[r];
        row.ts_ind = ind[6 * rowset + r];
        row.flag = flags[r];
        row.flag_ind = ind[7 * rowset + r];
      }
      PrintTypedRow(&row);
    }
    printf("\n");
    /* Tested only after printing, so a failed fetch still shows its statuses and diagnostics.
       SQL_SUCCESS_WITH_INFO goes on to the next rowset. */
    if (!SQL_SUCCEEDED(rc)) break;
  }
  /* The result is 0 even after a failed fetch; the printed return code carries the failure. */
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const SQLULEN rowset = (SQLULEN)atoi(argv[3]);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return 3;
  /* The ODBC version must be set before a connection handle is allocated from the environment. */
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 4;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT))) {
    return Fail(SQL_HANDLE_DBC, dbc);
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  /* Typed mode also needs the width argument; without it the plain path runs. */
  if (argc > 5 && strcmp(argv[4], "typed") == 0) {
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)argv[2], SQL_NTS))) return Fail(SQL_HANDLE_STMT, stmt);
    return FetchTyped(stmt, rowset, (SQLLEN)atoi(argv[5]), argc > 6 && strcmp(argv[6], "rows") == 0);
  }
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
    /* The last rowset may be short: ten rows in rowsets of 4 print counts of 4, 4 and 2, then this
       line. */
    if (rc == SQL_NO_DATA) {
      printf("fetch rc=100\n");
      break;
    }
    if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, stmt);
    printf("fetch rc=%d rows=%lu statuses=", (int)rc, (unsigned long)fetched);
    for (SQLULEN i = 0; i < fetched; ++i) printf(i ? ",%u" : "%u", (unsigned)statuses[i]);
    /* With no rows, fetched - 1 would wrap around, being unsigned. Texts lie 32 bytes apart, so
       with three rows the last starts at byte 64. */
    if (fetched > 0) {
      printf(" first=%d|%s last=%d|%s", (int)ints[0], texts, (int)ints[fetched - 1], texts + 32 * (fetched - 1));
    }
    printf("\n");
  }
  return 0;
}
