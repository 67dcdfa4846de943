/*
 * The client of the allocation-failure sweep, run under the preloaded injector through a driver
 * manager:
 *
 *   alloc_failures_client run CONNECTION-STRING QUERY
 *       allocates the environment handle, arms the injector, then connects (SQLDriverConnect), runs
 *       the query and fetches every row with SQLGetData into a checksum, lists tables (SQLTables),
 *       disconnects and frees every handle. A call that fails is tried once more (a set-up that could
 *       not finish is to be tried again by the next call).
 *   alloc_failures_client load LIBRARY [DEPENDENCY...]
 *       loads the dependencies, arms the injector and loads the library with dlopen, then unloads it.
 *
 * Once disarmed it prints one line, "OUT " and a JSON object: every call's return code and
 * diagnostic records, the result's checksum and row count, the allocations counted at each step, the
 * failures injected and the first one's stack as "object+offset" frames.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <stdio.h>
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
    snprintf(number, sizeof number, ",\"rc\":%d,\"records\":[", (int)rc);
    emit(number);
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && handle != SQL_NULL_HANDLE) {
        /* What is under test is whether the call filed its records, not whether they can be read
           while memory fails: they are read with the injector paused. */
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

static void hash(const void *data, size_t n) {
    const unsigned char *p = data;
    for (size_t i = 0; i < n; i++) {
        s_checksum = (s_checksum ^ p[i]) * 1099511628211ull;
    }
}

/* Fetches every row, hashing each column's text; returns the last fetch's code. */
static SQLRETURN fetch_all(SQLHSTMT stmt, const char *call, long *rows, int do_hash) {
    SQLSMALLINT columns = 0;
    SQLRETURN rc = SQLNumResultCols(stmt, &columns);
    if (!ok(rc)) {
        record("SQLNumResultCols", rc, SQL_HANDLE_STMT, stmt);
        return rc;
    }
    while (ok(rc = SQLFetch(stmt))) {
        ++*rows;
        for (SQLSMALLINT c = 1; c <= columns; c++) {
            char text[512];
            SQLLEN indicator = 0;
            SQLRETURN g = SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_CHAR, text, sizeof text, &indicator);
            if (!ok(g)) {
                record("SQLGetData", g, SQL_HANDLE_STMT, stmt);
                return g;
            }
            if (do_hash) {
                if (indicator == SQL_NULL_DATA) {
                    hash("\1", 1);
                } else {
                    hash(text, strlen(text));
                }
                hash("|", 1);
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

/* Runs a call, and once more if it failed. */
#define TWICE(name, type, handle, expression)       \
    do {                                              \
        rc = (expression);                            \
        record(name, rc, type, handle);               \
        if (!ok(rc)) {                                \
            rc = (expression);                        \
            record(name " again", rc, type, handle);  \
        }                                             \
    } while (0)

static int run(const char *connection, const char *query) {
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
        fetch_all(stmt, "SQLFetch", &rows, 1);
    }
    mark("fetch");
    SQLFreeStmt(stmt, SQL_CLOSE);
    TWICE("SQLTables", SQL_HANDLE_STMT, stmt,
          SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"%", SQL_NTS, (SQLCHAR *)"TABLE", SQL_NTS));
    if (ok(rc)) {
        fetch_all(stmt, "SQLFetch(tables)", &tables, 0);
    }
    mark("tables");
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
    char summary[160];
    snprintf(summary, sizeof summary, "],\"rows\":%ld,\"tables\":%ld,\"checksum\":\"%016llx\"",
             rows, tables, (unsigned long long)s_checksum);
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
