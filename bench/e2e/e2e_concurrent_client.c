/* Concurrent clients through unixODBC (loaded at run time, as in
   e2e_fetch_client.c): THREADS threads, each with its own connection, run
   QUERIES queries of ROWS rows each, every column bound column-wise into its
   own C type, ROWSET rows per SQLFetch.

     ombrel_e2e_concurrent_client CONNECTION TEMPLATE THREADS QUERIES ROWS

   TEMPLATE is the benchmark's eight-column query (bigint id, int, double,
   decimal read as text, varchar, date, timestamp, boolean) with "{start}" and
   "{end}" where its range goes; every query reads a range of its own, so no
   two queries return the same rows. Every value of every row is checked
   against the id it came with, and each query's ids must be its range exactly
   once each, so a lost, repeated or altered row is an error, not a faster
   figure. The clock runs from the moment every thread is connected to the end
   of the last result.
   Prints {"threads": T, "queries": Q, "rows": N, "seconds": S, "errors": E}
   and, when E > 0, the first error on a line of its own; exits 1 then. */
#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Control runs from main to one Client per thread, then to RunQueries, which has RowFault check
   each row. main fills the function table, the settings and the environment handle before it
   starts a thread, and they stay unchanged while threads run, so they are read without a lock.
   Connections, row buffers and duplicate maps belong to one thread each; errors meet in Report
   under a mutex. Row totals stay in each Thread until main has joined it. */
#define ROWSET 1000
/* Roomy for the expected text: "text-" with a 19-digit id takes 25 bytes including the terminator. */
#define TEXT_WIDTH 64
#define MAX_SQL 8192

/* dlsym returns an untyped pointer, so the compiler can't check these signatures against the
   driver manager's; they have to match the ODBC prototypes exactly. */
typedef SQLRETURN (*AllocHandleFn)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*SetEnvAttrFn)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnectFn)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLUSMALLINT);
typedef SQLRETURN (*SetStmtAttrFn)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*ExecDirectFn)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
typedef SQLRETURN (*NumResultColsFn)(SQLHSTMT, SQLSMALLINT*);
typedef SQLRETURN (*BindColFn)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
typedef SQLRETURN (*FetchFn)(SQLHSTMT);
typedef SQLRETURN (*CloseCursorFn)(SQLHSTMT);
typedef SQLRETURN (*FreeHandleFn)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*DisconnectFn)(SQLHDBC);
typedef SQLRETURN (*GetDiagRecFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);

static struct {
  AllocHandleFn alloc;
  SetEnvAttrFn set_env;
  DriverConnectFn connect;
  SetStmtAttrFn set_stmt;
  ExecDirectFn exec;
  NumResultColsFn num_cols;
  BindColFn bind;
  FetchFn fetch;
  CloseCursorFn close_cursor;
  FreeHandleFn free_handle;
  DisconnectFn disconnect;
  GetDiagRecFn diag;
} odbc;

static const char* connection_string;
static const char* template_sql;
static long long queries_per_thread;
static long long rows_per_query;
static SQLHENV env;
/* Sized for all client threads plus main. */
static pthread_barrier_t connected;
static pthread_mutex_t error_lock = PTHREAD_MUTEX_INITIALIZER;
/* This and first_error are written under error_lock; main reads them without it, once all threads
   are joined. */
static long long error_count;
static char first_error[1200];

/* Ends the process when a symbol is missing, so calls through the table need no null check. */
static void* Need(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (f == NULL) {
    printf("error missing %s\n", name);
    exit(2);
  }
  return f;
}

static double Now(void) {
  struct timespec t;
  /* The monotonic clock has an arbitrary zero but isn't moved by changes to the wall clock, so
     only differences between readings mean something. */
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void Report(const char* what) {
  pthread_mutex_lock(&error_lock);
  /* Every error is counted but just the first text is kept, since later ones are often
     consequences of it. */
  if (error_count++ == 0) snprintf(first_error, sizeof first_error, "%s", what);
  pthread_mutex_unlock(&error_lock);
}

static void ReportDiag(const char* step, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0}, message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  /* Reads diagnostic record 1 only. It must come before another call on the same handle, because
     ODBC discards the old diagnostics then. */
  odbc.diag(type, handle, 1, state, &native, message, sizeof message, &length);
  char text[1200];
  snprintf(text, sizeof text, "%s: %s %s", step, (const char*)state, (const char*)message);
  Report(text);
}

/* Days since 1970-01-01 of a proleptic Gregorian date, and back. */
static long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  /* Years are counted from March, which puts the leap day last; January and February belong to the
     year before. */
  y -= m <= 2;
  /* Rounds down for negative years too, where plain division would round towards zero. */
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  /* Day of the March-based year. For 2024-01-01 the year is 2023 and the month index 10, so this
     is 1532 / 5 = 306. Adding -3 relies on unsigned wraparound: March becomes 0. */
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  /* 400 years have 146097 days, and 719468 shifts day 0 from 0000-03-01 to 1970-01-01. For
     2024-01-01: 5 * 146097 + 8706 - 719468 = 19723. */
  return era * 146097 + (long long)doe - 719468;
}

static void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  /* Takes the leap days out before dividing by 365. Day 19723 gives doe 8706, so (8706 - 5) / 365
     = 23. */
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  /* Inverts the month formula: doy 306 gives 1532 / 153 = 10, which is January, so the year goes
     up by one to 2024. */
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (long long)yoe + era * 400 + (*m <= 2);
}

/* The decimal text of DECIMAL(18,4) as ten-thousandths; -1 when it is no such number. */
static long long TenThousandths(const char* text) {
  long long whole = 0, fraction = 0;
  int fraction_digits = 0, seen_point = 0, digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '.' && !seen_point) {
      seen_point = 1;
    } else if (*p >= '0' && *p <= '9') {
      ++digits;
      if (seen_point) {
        /* A fifth decimal is refused even if it is zero: "1.23450" gives -1. */
        if (fraction_digits == 4) return -1;
        fraction = fraction * 10 + (*p - '0');
        ++fraction_digits;
      } else {
        whole = whole * 10 + (*p - '0');
      }
    } else {
      /* A sign or space also ends here, so negative numbers give -1. */
      return -1;
    }
  }
  /* Catches "" and "."; ".5" and "5." both pass. */
  if (digits == 0) return -1;
  while (fraction_digits++ < 4) fraction *= 10;
  /* The fraction has been padded to four digits by now: "12.5" is 12 and 5000, which makes 125000. */
  return whole * 10000 + fraction;
}

/* Row r of a rowset is element r of each array, the layout column-wise binding expects. At about
   235 kB it is allocated on the heap, one per thread. */
struct Columns {
  SQLBIGINT id[ROWSET];
  SQLINTEGER i32[ROWSET];
  SQLDOUBLE f64[ROWSET];
  char num[ROWSET][TEXT_WIDTH];
  char txt[ROWSET][TEXT_WIDTH];
  DATE_STRUCT day[ROWSET];
  TIMESTAMP_STRUCT ts[ROWSET];
  unsigned char flag[ROWSET];
  /* One indicator array per column, in select-list order. SQL_NULL_DATA marks a NULL, and the
     matching value slot must then not be relied on. */
  SQLLEN lengths[8][ROWSET];
};

/* The first difference between row r and what the id it carries makes, into `why`; 0 when none. */
static int RowFault(const struct Columns* c, SQLULEN r, char* why, size_t size) {
  /* The comma operator drops snprintf's length and returns 1. The id goes first because every
     other expected value is computed from it. */
  if (c->lengths[0][r] == SQL_NULL_DATA) return snprintf(why, size, "a NULL id"), 1;
  const long long i = c->id[r];
  /* id 123456 must carry 23456. */
  if (c->lengths[1][r] == SQL_NULL_DATA || c->i32[r] != (SQLINTEGER)(i % 100000))
    return snprintf(why, size, "id %lld: i32 wrong", i), 1;
  const double f = (double)i / 7.0;
  /* The tolerance is relative, with 1 added so that it doesn't shrink to nothing at id 0. */
  if (c->lengths[2][r] == SQL_NULL_DATA || fabs(c->f64[r] - f) > 1e-9 * (fabs(f) + 1))
    return snprintf(why, size, "id %lld: f64 %.17g, not %.17g", i, c->f64[r], f), 1;
  /* The decimal is the id divided by 10000: id 12345 must read "1.2345". Comparing integers avoids
     rounding. */
  if (c->lengths[3][r] == SQL_NULL_DATA || TenThousandths(c->num[r]) != i)
    return snprintf(why, size, "id %lld: num \"%.40s\"", i, c->num[r]), 1;
  /* Multiples of ten must be NULL, which also shows up a stale indicator left by an earlier
     rowset. */
  if (i % 10 == 0) {
    if (c->lengths[4][r] != SQL_NULL_DATA) return snprintf(why, size, "id %lld: txt not NULL", i), 1;
  } else {
    char text[TEXT_WIDTH];
    snprintf(text, sizeof text, "text-%lld", i);
    if (c->lengths[4][r] == SQL_NULL_DATA || strcmp(c->txt[r], text) != 0)
      return snprintf(why, size, "id %lld: txt \"%.40s\"", i, c->txt[r]), 1;
  }
  long long y;
  unsigned m, d;
  const long long base = DaysFromCivil(2024, 1, 1);
  /* Dates repeat every 1000 ids from 2024-01-01; id 366 is 2025-01-01, as 2024 is a leap year. */
  CivilFromDays(base + i % 1000, &y, &m, &d);
  const DATE_STRUCT* day = &c->day[r];
  if (c->lengths[5][r] == SQL_NULL_DATA || day->year != y || day->month != m || day->day != d)
    return snprintf(why, size, "id %lld: day wrong", i), 1;
  if (i % 7 == 0) {
    if (c->lengths[6][r] != SQL_NULL_DATA) return snprintf(why, size, "id %lld: ts not NULL", i), 1;
  } else {
    /* The id counts seconds from the start of 2024: id 90061 is one day and 3661 seconds, so
       2024-01-02 01:01:01. Multiples of 7 are NULL instead. */
    CivilFromDays(base + i / 86400, &y, &m, &d);
    const long long second = i % 86400;
    const TIMESTAMP_STRUCT* ts = &c->ts[r];
    if (c->lengths[6][r] == SQL_NULL_DATA || ts->year != y || ts->month != m || ts->day != d ||
        ts->hour != second / 3600 || ts->minute != second / 60 % 60 || ts->second != second % 60 ||
        ts->fraction != 0)
      return snprintf(why, size, "id %lld: ts wrong", i), 1;
  }
  /* Even ids are true, and any nonzero byte is accepted as true. */
  if (c->lengths[7][r] == SQL_NULL_DATA || (c->flag[r] != 0) != (i % 2 == 0))
    return snprintf(why, size, "id %lld: flag wrong", i), 1;
  return 0;
}

/* The template with its range put in; 0 when it does not fit. */
static int QueryText(char* out, size_t size, long long start, long long end) {
  size_t n = 0;
  for (const char* p = template_sql; *p;) {
    char piece[32] = {0};
    const char* put = NULL;
    /* Placeholders are replaced wherever they occur, as often as they occur; other braces are
       copied through as text. */
    if (strncmp(p, "{start}", 7) == 0) {
      snprintf(piece, sizeof piece, "%lld", start);
      put = piece;
      p += 7;
    } else if (strncmp(p, "{end}", 5) == 0) {
      snprintf(piece, sizeof piece, "%lld", end);
      put = piece;
      p += 5;
    }
    if (put == NULL) {
      /* Keeps one byte free for the terminator, so a buffer of 8192 takes at most 8191 characters. */
      if (n + 1 >= size) return 0;
      out[n++] = *p++;
    } else {
      const size_t length = strlen(put);
      if (n + length >= size) return 0;
      memcpy(out + n, put, length);
      n += length;
    }
  }
  out[n] = 0;
  return 1;
}

/* main sets index before the thread starts. The thread alone updates rows, which main reads after
   the join. */
struct Thread {
  pthread_t handle;
  long long index;
  long long rows;
};

static void RunQueries(struct Thread* self, SQLHDBC dbc, struct Columns* c, unsigned char* seen) {
  SQLHSTMT stmt;
  if (!SQL_SUCCEEDED(odbc.alloc(SQL_HANDLE_STMT, dbc, &stmt))) return ReportDiag("statement", SQL_HANDLE_DBC, dbc);
  SQLULEN fetched = 0;
  odbc.set_stmt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)ROWSET, 0);
  /* The driver stores each fetch's row count here, as the last rowset may be partial: 10500 rows
     arrive as ten rowsets of 1000 and one of 500. */
  odbc.set_stmt(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  const SQLSMALLINT types[8] = {SQL_C_SBIGINT, SQL_C_SLONG,          SQL_C_DOUBLE,          SQL_C_CHAR,
                                SQL_C_CHAR,    SQL_C_TYPE_DATE,      SQL_C_TYPE_TIMESTAMP, SQL_C_BIT};
  SQLPOINTER targets[8] = {c->id, c->i32, c->f64, c->num, c->txt, c->day, c->ts, c->flag};
  const SQLLEN widths[8] = {sizeof c->id[0],  sizeof c->i32[0], sizeof c->f64[0], TEXT_WIDTH,
                            TEXT_WIDTH,       sizeof c->day[0], sizeof c->ts[0],  sizeof c->flag[0]};
  /* Bound once for all queries, since closing a cursor leaves bindings in place. The three arrays
     above must keep the same column order; ODBC numbers columns from 1. */
  for (int k = 0; k < 8; ++k) odbc.bind(stmt, (SQLUSMALLINT)(k + 1), types[k], targets[k], widths[k], c->lengths[k]);
  char why[256];
  for (long long q = 0; q < queries_per_thread; ++q) {
    /* Numbers the queries across all threads and spaces them 17 ids further apart than their
       length. With 10 queries of 1000 rows per thread, thread 1's query 2 is number 12 and covers
       12204 to 13203. */
    const long long start = (self->index * queries_per_thread + q) * (rows_per_query + 17);
    char text[MAX_SQL];
    if (!QueryText(text, sizeof text, start, start + rows_per_query)) return Report("the query is too long");
    if (!SQL_SUCCEEDED(odbc.exec(stmt, (SQLCHAR*)text, SQL_NTS))) {
      ReportDiag("execute", SQL_HANDLE_STMT, stmt);
      break;
    }
    SQLSMALLINT columns = 0;
    odbc.num_cols(stmt, &columns);
    /* RowFault reads eight columns, so any other shape ends this thread's run before a fetch. */
    if (columns != 8) {
      snprintf(why, sizeof why, "the result has %d columns, not 8", (int)columns);
      Report(why);
      break;
    }
    /* One byte per id of the range, cleared because the map is reused by the next query. */
    memset(seen, 0, (size_t)rows_per_query);
    long long rows = 0;
    int faulty = 0;
    SQLRETURN rc;
    /* SQL_SUCCESS_WITH_INFO delivers rows as well, just with a warning attached. */
    while ((rc = odbc.fetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      for (SQLULEN r = 0; r < fetched && !faulty; ++r) {
        /* The order matters: RowFault rules out a NULL id, and the range check must pass before
           the id may index seen. */
        if (RowFault(c, r, why, sizeof why)) {
          faulty = 1;
        } else if (c->id[r] < start || c->id[r] >= start + rows_per_query) {
          snprintf(why, sizeof why, "id %lld is outside the query's range", (long long)c->id[r]);
          faulty = 1;
        } else if (seen[c->id[r] - start]++) {
          snprintf(why, sizeof why, "id %lld came twice", (long long)c->id[r]);
          faulty = 1;
        }
      }
      rows += (long long)fetched;
      if (faulty) break;
    }
    /* Tested before rc, because leaving the loop on a bad row leaves rc at a success code. The
       query is abandoned and its rows aren't added to the total, but the thread goes on with the
       next one. */
    if (faulty) {
      Report(why);
      odbc.close_cursor(stmt);
      continue;
    }
    if (rc != SQL_NO_DATA) {
      /* The diagnostics are fetched before the cursor is closed, as that call would replace them. */
      ReportDiag("fetch", SQL_HANDLE_STMT, stmt);
      odbc.close_cursor(stmt);
      continue;
    }
    /* With duplicates and outsiders already excluded, the right count proves that each id of the
       range came exactly once. */
    if (rows != rows_per_query) {
      snprintf(why, sizeof why, "a query read %lld rows of %lld", rows, rows_per_query);
      Report(why);
    }
    self->rows += rows;
    /* The cursor has to be closed before the statement can execute the next query. */
    odbc.close_cursor(stmt);
  }
  odbc.free_handle(SQL_HANDLE_STMT, stmt);
}

static void* Client(void* argument) {
  struct Thread* self = argument;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  int ready = 0;
  if (SQL_SUCCEEDED(odbc.alloc(SQL_HANDLE_DBC, env, &dbc))) {
    ready = SQL_SUCCEEDED(
        odbc.connect(dbc, NULL, (SQLCHAR*)connection_string, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT));
    if (!ready) ReportDiag("connect", SQL_HANDLE_DBC, dbc);
  } else {
    Report("no connection handle");
  }
  /* Reached even when connecting failed: a thread that skipped it would leave main and the other
     threads waiting forever. */
  pthread_barrier_wait(&connected);
  struct Columns* columns = malloc(sizeof *columns);
  unsigned char* seen = malloc((size_t)rows_per_query);
  if (ready && columns != NULL && seen != NULL) RunQueries(self, dbc, columns, seen);
  /* Limited to connected threads, so one that failed to connect isn't counted as a second error. */
  if (ready && (columns == NULL || seen == NULL)) Report("out of memory");
  free(columns);
  free(seen);
  /* ODBC wants the connection closed before its handle is freed. */
  if (ready) odbc.disconnect(dbc);
  if (dbc != SQL_NULL_HANDLE) odbc.free_handle(SQL_HANDLE_DBC, dbc);
  return NULL;
}

static long long Count(const char* text, long long most) {
  char* end = NULL;
  const long long n = strtoll(text, &end, 10);
  /* The whole argument must be a number, so "12x" and "" fail. An overflowing one is clamped by
     strtoll to a value above the limit and fails too. */
  if (end == text || *end != 0 || n < 1 || n > most) {
    printf("error \"%s\" is not a count from 1 to %lld\n", text, most);
    exit(2);
  }
  return n;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    printf("error usage: %s CONNECTION TEMPLATE THREADS QUERIES ROWS\n", argv[0]);
    return 2;
  }
  connection_string = argv[1];
  template_sql = argv[2];
  const long long threads = Count(argv[3], 256);
  queries_per_thread = Count(argv[4], 1000000);
  rows_per_query = Count(argv[5], 100000000);
  void* library = dlopen("libodbc.so.2", RTLD_NOW);
  if (library == NULL) {
    printf("error %s\n", dlerror());
    return 2;
  }
  odbc.alloc = (AllocHandleFn)Need(library, "SQLAllocHandle");
  odbc.set_env = (SetEnvAttrFn)Need(library, "SQLSetEnvAttr");
  odbc.connect = (DriverConnectFn)Need(library, "SQLDriverConnect");
  odbc.set_stmt = (SetStmtAttrFn)Need(library, "SQLSetStmtAttr");
  odbc.exec = (ExecDirectFn)Need(library, "SQLExecDirect");
  odbc.num_cols = (NumResultColsFn)Need(library, "SQLNumResultCols");
  odbc.bind = (BindColFn)Need(library, "SQLBindCol");
  odbc.fetch = (FetchFn)Need(library, "SQLFetch");
  odbc.close_cursor = (CloseCursorFn)Need(library, "SQLCloseCursor");
  odbc.free_handle = (FreeHandleFn)Need(library, "SQLFreeHandle");
  odbc.disconnect = (DisconnectFn)Need(library, "SQLDisconnect");
  odbc.diag = (GetDiagRecFn)Need(library, "SQLGetDiagRec");
  odbc.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  /* The ODBC version must be set before a connection handle is allocated from this environment.
     The value itself travels in the pointer argument. */
  odbc.set_env(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);

  struct Thread* pool = calloc((size_t)threads, sizeof *pool);
  if (pool == NULL) return 2;
  pthread_barrier_init(&connected, NULL, (unsigned)threads + 1);
  for (long long t = 0; t < threads; ++t) {
    pool[t].index = t;
    /* Returning from main ends the process, including threads already at the barrier, which could
       no longer fill. */
    if (pthread_create(&pool[t].handle, NULL, Client, &pool[t]) != 0) {
      printf("error no thread %lld\n", t);
      return 2;
    }
  }
  /* main is the extra party, so it passes once every connection attempt has ended, successful or
     not. */
  pthread_barrier_wait(&connected);
  const double start = Now();
  long long rows = 0;
  for (long long t = 0; t < threads; ++t) {
    pthread_join(pool[t].handle, NULL);
    rows += pool[t].rows;
  }
  const double seconds = Now() - start;
  /* The query figure is the number asked for, even if errors stopped some; rows counts what was
     actually read and added up. */
  printf("{\"threads\": %lld, \"queries\": %lld, \"rows\": %lld, \"seconds\": %.6f, \"errors\": %lld}\n", threads,
         threads * queries_per_thread, rows, seconds, error_count);
  if (error_count > 0) printf("error %s\n", first_error);
  odbc.free_handle(SQL_HANDLE_ENV, env);
  free(pool);
  return error_count > 0 ? 1 : 0;
}
