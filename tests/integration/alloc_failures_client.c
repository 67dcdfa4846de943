/*
 * The client of the allocation-failure sweep, run under the preloaded injector through a driver
 * manager:
 *
 *   alloc_failures_client run CONNECTION-STRING QUERY
 *       allocates the environment handle, arms the injector, then connects (SQLDriverConnect), runs
 *       the query and fetches every row with SQLGetData into a checksum, lists tables (SQLTables),
 *       disconnects and frees every handle. A call that fails has its first record read at once, with
 *       failures still on, and is then tried once more with failures paused: memory is back, and the
 *       call must now succeed (a fetch may instead say that the result was lost). With OMBREL_SWEEP_EXTRA
 *       set it also prepares and executes a statement with bound parameters, reads a long text in
 *       pieces, calls SQLMoreResults, SQLColumns, SQLPrimaryKeys, SQLStatistics and SQLSpecialColumns,
 *       and opens a second connection on the same environment, which with OMBREL_SWEEP_HOST_THREAD set
 *       runs on a new thread of the client's: that thread's first call into the driver.
 *   alloc_failures_client load LIBRARY [DEPENDENCY...]
 *       loads the dependencies, arms the injector and loads the library with dlopen, then unloads it.
 *
 * Once disarmed it prints one line, "OUT " and a JSON object: every call's return code and
 * diagnostic records, the result's checksum and row count, the allocations counted at each step, the
 * failures injected and the first one's stack as "object+offset" frames.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void control_fn(void);
typedef long count_fn(void);
typedef const char *stack_fn(void);
typedef void hold_fn(int);

static control_fn *s_arm, *s_disarm;
static count_fn *s_count, *s_injected;
static stack_fn *s_stack;
static hold_fn *s_hold;

/* Everything is printed after the run, so the output is kept in a buffer the run does not allocate. */
static char s_out[1 << 20];
static size_t s_used;

static void emit(const char *text) {
    size_t n = strlen(text);
    if (s_used + n < sizeof(s_out)) {
        memcpy(s_out + s_used, text, n);
        s_used += n;
    }
}

static void emit_string(const char *text) {
    char piece[8];
    emit("\"");
    for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
        if (*c == '"' || *c == '\\') {
            snprintf(piece, sizeof piece, "\\%c", *c);
        } else if (*c < 0x20 || *c >= 0x7f) {
            snprintf(piece, sizeof piece, "\\u%04x", *c);
        } else {
            snprintf(piece, sizeof piece, "%c", *c);
        }
        emit(piece);
    }
    emit("\"");
}

static int s_first_call = 1;

/* One call's outcome: {"call", "rc", "records": [[state, native, message], ...]}. */
static void record(const char *call, SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
    char number[64];
    emit(s_first_call ? "" : ",");
    s_first_call = 0;
    emit("{\"call\":");
    emit_string(call);
    snprintf(number, sizeof number, ",\"rc\":%d,", (int)rc);
    emit(number);
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && handle != SQL_NULL_HANDLE) {
        /* The first record is read at once with failures still on, as an application does after a
           failed call: reading it must need no memory that can fail. */
        {
            SQLCHAR state[6] = {0};
            SQLCHAR message[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLRETURN d = SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
            SQLINTEGER count = -1;
            SQLRETURN f = SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, NULL);
            snprintf(number, sizeof number, "\"armed\":[%d,%d,%d],", (int)d, (int)f, (int)count);
            emit(number);
        }
        /* Then every record, with the injector paused. */
        emit("\"records\":[");
        s_hold(1);
        for (SQLSMALLINT i = 1; i <= 8; i++) {
            SQLCHAR state[6] = {0};
            SQLCHAR message[1024] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLRETURN d = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
            if (d != SQL_SUCCESS && d != SQL_SUCCESS_WITH_INFO) {
                break;
            }
            emit(i > 1 ? ",[" : "[");
            emit_string((const char *)state);
            snprintf(number, sizeof number, ",%d,", (int)native);
            emit(number);
            emit_string((const char *)message);
            emit("]");
        }
        s_hold(0);
    }
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || handle == SQL_NULL_HANDLE) {
        emit("\"records\":[");
    }
    emit("]}");
}

static int ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

static long s_marks[16];
static const char *s_mark_names[16];
static int s_mark_count;

static void mark(const char *name) {
    if (s_mark_count < 16) {
        s_mark_names[s_mark_count] = name;
        s_marks[s_mark_count++] = s_count();
    }
}

static uint64_t s_checksum = 1469598103934665603ull;
/* What the extra calls read. */
static uint64_t s_extra_checksum = 1469598103934665603ull;

static void hash(uint64_t *checksum, const void *data, size_t n) {
    const unsigned char *p = data;
    for (size_t i = 0; i < n; i++) {
        *checksum = (*checksum ^ p[i]) * 1099511628211ull;
    }
}

/* The call once more with failures paused: memory is back. */
static SQLRETURN retry_held(const char *name, SQLSMALLINT type, SQLHANDLE handle, SQLRETURN (*again)(void *), void *data) {
    char label[96];
    s_hold(1);
    SQLRETURN rc = again(data);
    snprintf(label, sizeof label, "%s again", name);
    record(label, rc, type, handle);
    s_hold(0);
    return rc;
}

struct fetch_call {
    SQLHSTMT stmt;
    SQLUSMALLINT column;
    char *text;
    SQLLEN size;
    SQLLEN *indicator;
};

static SQLRETURN do_fetch(void *data) {
    return SQLFetch(((struct fetch_call *)data)->stmt);
}

static SQLRETURN do_get_data(void *data) {
    struct fetch_call *c = data;
    return SQLGetData(c->stmt, c->column, SQL_C_CHAR, c->text, c->size, c->indicator);
}

/* Fetches every row, hashing each column's text; returns the last fetch's code. A failed fetch or
   read is tried again with failures paused and the fetch goes on from there when that succeeds. */
static SQLRETURN fetch_all(SQLHSTMT stmt, const char *call, long *rows, uint64_t *checksum) {
    SQLSMALLINT columns = 0;
    SQLRETURN rc = SQLNumResultCols(stmt, &columns);
    if (!ok(rc)) {
        record("SQLNumResultCols", rc, SQL_HANDLE_STMT, stmt);
        return rc;
    }
    for (;;) {
        struct fetch_call fetch = {stmt, 0, NULL, 0, NULL};
        rc = SQLFetch(stmt);
        if (rc != SQL_NO_DATA && !ok(rc)) {
            record(call, rc, SQL_HANDLE_STMT, stmt);
            rc = retry_held(call, SQL_HANDLE_STMT, stmt, do_fetch, &fetch);
        }
        if (!ok(rc)) {
            break;
        }
        ++*rows;
        for (SQLSMALLINT c = 1; c <= columns; c++) {
            char text[512];
            SQLLEN indicator = 0;
            struct fetch_call get = {stmt, (SQLUSMALLINT)c, text, sizeof text, &indicator};
            SQLRETURN g = do_get_data(&get);
            if (!ok(g)) {
                record("SQLGetData", g, SQL_HANDLE_STMT, stmt);
                g = retry_held("SQLGetData", SQL_HANDLE_STMT, stmt, do_get_data, &get);
                if (!ok(g)) {
                    return g;
                }
            }
            if (checksum != NULL) {
                if (indicator == SQL_NULL_DATA) {
                    hash(checksum, "\1", 1);
                } else {
                    hash(checksum, text, strlen(text));
                }
                hash(checksum, "|", 1);
            }
        }
    }
    if (rc != SQL_NO_DATA) {
        record(call, rc, SQL_HANDLE_STMT, stmt);
    }
    return rc;
}

static void finish(void) {
    s_disarm();
    char number[128];
    emit(",\"marks\":{");
    for (int i = 0; i < s_mark_count; i++) {
        snprintf(number, sizeof number, "%s\"%s\":%ld", i ? "," : "", s_mark_names[i], s_marks[i]);
        emit(number);
    }
    snprintf(number, sizeof number, "},\"count\":%ld,\"injected\":%ld,\"stack\":", s_count(), s_injected());
    emit(number);
    emit_string(s_stack());
    emit("}\n");
    fwrite("OUT ", 1, 4, stdout);
    fwrite(s_out, 1, s_used, stdout);
    fflush(stdout);
}

static int load(const char *library, char **dependencies, int count) {
    emit("{\"calls\":[");
    /* The libraries the driver needs are loaded first: what is counted is the driver's own load. */
    for (int i = 0; i < count; i++) {
        dlopen(dependencies[i], RTLD_NOW | RTLD_GLOBAL);
    }
    s_arm();
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    mark("load");
    s_disarm();
    char number[64];
    snprintf(number, sizeof number, "{\"call\":\"dlopen\",\"rc\":%d,\"records\":[", handle ? 0 : -1);
    emit(number);
    if (handle == NULL) {
        const char *error = dlerror();
        emit_string(error ? error : "");
    }
    emit("]}");
    emit("]");
    if (handle != NULL) {
        dlclose(handle);
    }
    finish();
    return 0;
}

/* Runs a call, and once more with failures paused if it failed: memory is back, so it must succeed. */
#define TWICE(name, type, handle, expression)       \
    do {                                              \
        rc = (expression);                            \
        record(name, rc, type, handle);               \
        if (!ok(rc)) {                                \
            s_hold(1);                                \
            rc = (expression);                        \
            record(name " again", rc, type, handle);  \
            s_hold(0);                                \
        }                                             \
    } while (0)

/* Reads column 1 of the current row in pieces of 100 bytes into the extra checksum. */
static void read_in_pieces(SQLHSTMT stmt) {
    SQLRETURN rc;
    long total = 0;
    for (int piece = 0; piece < 1000; piece++) {
        char text[100];
        SQLLEN indicator = 0;
        struct fetch_call get = {stmt, 1, text, sizeof text, &indicator};
        rc = do_get_data(&get);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!ok(rc)) {
            record("SQLGetData(piece)", rc, SQL_HANDLE_STMT, stmt);
            rc = retry_held("SQLGetData(piece)", SQL_HANDLE_STMT, stmt, do_get_data, &get);
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (!ok(rc)) {
                return;
            }
        }
        total += (long)strlen(text);
        hash(&s_extra_checksum, text, strlen(text));
        if (rc == SQL_SUCCESS) {
            break;
        }
    }
    char number[64];
    snprintf(number, sizeof number, "pieces:%ld", total);
    record(number, 0, SQL_HANDLE_STMT, SQL_NULL_HANDLE);
}

/* Runs a catalog call on `stmt` and fetches its rows into the extra checksum. */
#define CATALOG(name, expression)                                          \
    do {                                                                   \
        SQLFreeStmt(stmt, SQL_CLOSE);                                      \
        TWICE(name, SQL_HANDLE_STMT, stmt, expression);                    \
        if (ok(rc)) {                                                      \
            long listed = 0;                                               \
            fetch_all(stmt, "SQLFetch(" name ")", &listed, &s_extra_checksum); \
        }                                                                  \
    } while (0)

static void extra_calls(SQLHSTMT stmt) {
    SQLRETURN rc;
    SQLFreeStmt(stmt, SQL_CLOSE);
    /* A prepared statement with bound parameters. */
    static SQLINTEGER number = 41;
    static SQLCHAR word[] = "forty-two";
    static SQLLEN number_length = 0, word_length = SQL_NTS;
    TWICE("SQLPrepare", SQL_HANDLE_STMT, stmt,
          SQLPrepare(stmt, (SQLCHAR *)"SELECT CAST(? AS INTEGER) + 1 AS a, CAST(? AS VARCHAR) AS b", SQL_NTS));
    TWICE("SQLBindParameter", SQL_HANDLE_STMT, stmt,
          SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &number_length));
    TWICE("SQLBindParameter", SQL_HANDLE_STMT, stmt,
          SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, word, sizeof word, &word_length));
    TWICE("SQLExecute", SQL_HANDLE_STMT, stmt, SQLExecute(stmt));
    if (ok(rc)) {
        long got = 0;
        fetch_all(stmt, "SQLFetch(prepared)", &got, &s_extra_checksum);
        TWICE("SQLMoreResults", SQL_HANDLE_STMT, stmt, SQLMoreResults(stmt));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    /* A long text read in pieces. */
    TWICE("SQLExecDirect(long)", SQL_HANDLE_STMT, stmt,
          SQLExecDirect(stmt, (SQLCHAR *)"SELECT repeat('abcdefghij', 600) AS t", SQL_NTS));
    if (ok(rc)) {
        TWICE("SQLFetch(long)", SQL_HANDLE_STMT, stmt, SQLFetch(stmt));
        if (ok(rc)) {
            read_in_pieces(stmt);
        }
    }
    CATALOG("SQLColumns", SQLColumns(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"sweep_listed", SQL_NTS, NULL, 0));
    CATALOG("SQLPrimaryKeys", SQLPrimaryKeys(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"sweep_listed", SQL_NTS));
    CATALOG("SQLStatistics",
            SQLStatistics(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"sweep_listed", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK));
    CATALOG("SQLSpecialColumns", SQLSpecialColumns(stmt, SQL_BEST_ROWID, NULL, 0, NULL, 0,
                                                   (SQLCHAR *)"sweep_listed", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE));
    SQLFreeStmt(stmt, SQL_CLOSE);
}

struct second {
    SQLHENV env;
    const char *connection;
};

/* A second connection on the same environment: connect, a query, disconnect. */
static void *second_connection(void *data) {
    struct second *c = data;
    SQLRETURN rc;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    TWICE("SQLAllocHandle(DBC 2)", SQL_HANDLE_ENV, c->env, SQLAllocHandle(SQL_HANDLE_DBC, c->env, &dbc));
    if (!ok(rc)) {
        return NULL;
    }
    SQLCHAR out[2048];
    SQLSMALLINT out_length = 0;
    TWICE("SQLDriverConnect(2)", SQL_HANDLE_DBC, dbc,
          SQLDriverConnect(dbc, NULL, (SQLCHAR *)c->connection, SQL_NTS, out, sizeof out, &out_length,
                           SQL_DRIVER_NOPROMPT));
    if (ok(rc)) {
        TWICE("SQLAllocHandle(STMT 2)", SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        if (ok(rc)) {
            TWICE("SQLExecDirect(2)", SQL_HANDLE_STMT, stmt,
                  SQLExecDirect(stmt, (SQLCHAR *)"SELECT 42 AS answer, 'second' AS which", SQL_NTS));
            if (ok(rc)) {
                long got = 0;
                fetch_all(stmt, "SQLFetch(2)", &got, &s_extra_checksum);
            }
            rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            record("SQLFreeHandle(STMT 2)", rc, SQL_HANDLE_DBC, dbc);
        }
        rc = SQLDisconnect(dbc);
        record("SQLDisconnect", rc, SQL_HANDLE_DBC, dbc);
    }
    rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    record("SQLFreeHandle(DBC 2)", rc, SQL_HANDLE_ENV, c->env);
    return NULL;
}

static int run(const char *connection, const char *query) {
    const int extra = getenv("OMBREL_SWEEP_EXTRA") != NULL;
    const int host_thread = getenv("OMBREL_SWEEP_HOST_THREAD") != NULL;
    emit("{\"calls\":[");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    if (!ok(rc)) {
        record("SQLAllocHandle(ENV)", rc, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
        emit("]");
        finish();
        return 0;
    }
    s_arm();
    long rows = 0, tables = 0;
    TWICE("SQLSetEnvAttr", SQL_HANDLE_ENV, env,
          SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    TWICE("SQLAllocHandle(DBC)", SQL_HANDLE_ENV, env, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    if (!ok(rc)) {
        goto free_env;
    }
    SQLCHAR out[2048];
    SQLSMALLINT out_length = 0;
    TWICE("SQLDriverConnect", SQL_HANDLE_DBC, dbc,
          SQLDriverConnect(dbc, NULL, (SQLCHAR *)connection, SQL_NTS, out, sizeof out, &out_length,
                           SQL_DRIVER_NOPROMPT));
    mark("connect");
    if (!ok(rc)) {
        goto free_dbc;
    }
    TWICE("SQLAllocHandle(STMT)", SQL_HANDLE_DBC, dbc, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    if (!ok(rc)) {
        goto disconnect;
    }
    TWICE("SQLExecDirect", SQL_HANDLE_STMT, stmt, SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS));
    mark("execute");
    if (ok(rc)) {
        fetch_all(stmt, "SQLFetch", &rows, &s_checksum);
    }
    mark("fetch");
    SQLFreeStmt(stmt, SQL_CLOSE);
    TWICE("SQLTables", SQL_HANDLE_STMT, stmt,
          SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"%", SQL_NTS, (SQLCHAR *)"TABLE", SQL_NTS));
    if (ok(rc)) {
        fetch_all(stmt, "SQLFetch(tables)", &tables, NULL);
    }
    mark("tables");
    if (extra) {
        extra_calls(stmt);
        struct second second = {env, connection};
        pthread_t thread;
        if (host_thread && pthread_create(&thread, NULL, second_connection, &second) == 0) {
            pthread_join(thread, NULL);
        } else {
            second_connection(&second);
        }
    }
    mark("extra");
    rc = SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    record("SQLFreeHandle(STMT)", rc, SQL_HANDLE_DBC, dbc);
disconnect:
    rc = SQLDisconnect(dbc);
    record("SQLDisconnect", rc, SQL_HANDLE_DBC, dbc);
    mark("disconnect");
free_dbc:
    rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    record("SQLFreeHandle(DBC)", rc, SQL_HANDLE_ENV, env);
free_env:
    rc = SQLFreeHandle(SQL_HANDLE_ENV, env);
    record("SQLFreeHandle(ENV)", rc, SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    mark("end");
    char summary[200];
    snprintf(summary, sizeof summary, "],\"rows\":%ld,\"tables\":%ld,\"checksum\":\"%016llx\",\"extra\":\"%016llx\"",
             rows, tables, (unsigned long long)s_checksum, (unsigned long long)s_extra_checksum);
    emit(summary);
    finish();
    return 0;
}

int main(int argc, char **argv) {
    s_arm = (control_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_arm");
    s_disarm = (control_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_disarm");
    s_count = (count_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_count");
    s_injected = (count_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_injected");
    s_stack = (stack_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_stack");
    s_hold = (hold_fn *)dlsym(RTLD_DEFAULT, "ombrel_fault_hold");
    if (!s_arm || !s_disarm || !s_count || !s_injected || !s_stack || !s_hold) {
        fprintf(stderr, "the allocation-failure injector is not preloaded\n");
        return 2;
    }
    if (argc >= 3 && strcmp(argv[1], "load") == 0) {
        return load(argv[2], argv + 3, argc - 3);
    }
    if (argc == 4 && strcmp(argv[1], "run") == 0) {
        return run(argv[2], argv[3]);
    }
    fprintf(stderr, "usage: %s run CONNECTION-STRING QUERY | load LIBRARY [DEPENDENCY...]\n", argv[0]);
    return 2;
}
