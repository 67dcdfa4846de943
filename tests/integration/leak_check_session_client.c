/*
 * An application's whole session through a driver manager, as a user runs it under their own leak
 * check:
 *
 *   leak_check_session_client CONNECTION-STRING
 *
 * Two connections are made and closed, one after the other. The first reads a row of many types (as
 * text and as C values), runs a prepared statement with parameters twice, and reads a result of many
 * blocks to its end; the second lists tables, cancels a statement between two fetches and runs it
 * again, and runs a query the service refuses. Each step prints "ok STEP" or "fail STEP: why"; the
 * last line is "session done" and the exit status 0 when every step passed, 1 otherwise.
 */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Running count of reported failures, never reset. A step copies it on entry and prints its "ok"
   line only if the count is unchanged at its end, and main turns a non-zero count into exit status
   1. */
static int s_failures;

/* Reports and counts, but does not stop the step. The caller decides whether to return, so one
   step can print several "fail" lines. */
static void fail(const char *step, const char *why) {
    printf("fail %s: %s\n", step, why);
    ++s_failures;
}

/* Both buffers are emptied first because the result of SQLGetDiagRec is ignored: a handle without
   a record leaves two empty strings, which refused relies on. `size` is the capacity of `message`,
   and a longer text is cut to fit; `state` needs room for five characters and the terminator. */
static void diagnostic(SQLSMALLINT type, SQLHANDLE handle, char state[6], char *message, SQLSMALLINT size) {
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    state[0] = '\0';
    message[0] = '\0';
    SQLGetDiagRec(type, handle, 1, (SQLCHAR *)state, &native, (SQLCHAR *)message, size, &length);
}

/* True when `rc` succeeded; otherwise reports the handle's first record under `step`. */
static int check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char *step) {
    /* SQL_NO_DATA is not a success here, so a checked fetch demands a row. Loops that expect the
       end of a result test the return code themselves. */
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        return 1;
    }
    char state[6];
    char message[1024];
    char why[1200];
    diagnostic(type, handle, state, message, sizeof message);
    snprintf(why, sizeof why, "rc %d state %s %s", (int)rc, state, message);
    fail(step, why);
    return 0;
}

/* Reads one column of the current row as text and compares it exactly. A NULL is compared as the
   word "NULL", so callers expect a NULL by passing that word. */
static void expect_text(SQLHSTMT stmt, SQLUSMALLINT column, const char *expected, const char *step) {
    char text[256];
    SQLLEN indicator = 0;
    if (!check(SQLGetData(stmt, column, SQL_C_CHAR, text, sizeof text, &indicator), SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    /* The indicator has to be looked at first, since a NULL value puts no text in the buffer. */
    const char *got = indicator == SQL_NULL_DATA ? "NULL" : text;
    if (strcmp(got, expected) != 0) {
        char why[600];
        snprintf(why, sizeof why, "column %u is '%s', not '%s'", (unsigned)column, got, expected);
        fail(step, why);
    }
}

/* Returns a connected handle that the caller must pass to disconnect, or SQL_NULL_HDBC with
   nothing left allocated. */
static SQLHDBC connect_to(SQLHENV env, const char *connection) {
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "allocate connection")) {
        return SQL_NULL_HDBC;
    }
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    if (!check(SQLDriverConnect(dbc, NULL, (SQLCHAR *)connection, SQL_NTS, out, sizeof out, &out_length,
                                SQL_DRIVER_NOPROMPT),
               SQL_HANDLE_DBC, dbc, "connect")) {
        /* A failed connect still leaves the handle allocated, and it must go before the
           environment can be freed. check has already read the diagnostic record, which is lost
           with the handle. */
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return SQL_NULL_HDBC;
    }
    return dbc;
}

/* The order is fixed: a handle that is still connected cannot be freed. main frees the statement
   before it calls this. */
static void disconnect(SQLHDBC dbc) {
    check(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc, "disconnect");
    check(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_HANDLE_DBC, dbc, "free connection");
}

/* Reads a single row whose columns cover numbers, a decimal, text, a boolean, a date, a timestamp
   and a NULL. Columns are read once each in ascending order, the only order ODBC promises for
   SQLGetData with every driver. */
static void types(SQLHSTMT stmt) {
    const char *step = "types";
    const int before = s_failures;
    const char *query =
        "SELECT CAST(7 AS INTEGER) AS i, CAST(9000000000 AS BIGINT) AS b, CAST(1.5 AS DOUBLE) AS d, "
        "CAST(12.34 AS DECIMAL(10,2)) AS m, 'text' AS s, TRUE AS t, DATE '2024-01-02' AS day, "
        "TIMESTAMP '2024-01-02 03:04:05' AS ts, CAST(NULL AS VARCHAR) AS n";
    if (!check(SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS), SQL_HANDLE_STMT, stmt, step) ||
        !check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    SQLINTEGER i = 0;
    SQLBIGINT b = 0;
    double d = 0;
    SQL_TIMESTAMP_STRUCT ts;
    /* Zeroed so that a failed read is compared with zeros and not with leftover stack contents. */
    memset(&ts, 0, sizeof ts);
    SQLLEN indicator = 0;
    check(SQLGetData(stmt, 1, SQL_C_SLONG, &i, 0, &indicator), SQL_HANDLE_STMT, stmt, step);
    check(SQLGetData(stmt, 2, SQL_C_SBIGINT, &b, 0, &indicator), SQL_HANDLE_STMT, stmt, step);
    check(SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, 0, &indicator), SQL_HANDLE_STMT, stmt, step);
    /* 9000000000 does not fit in 32 bits, so a value narrowed on the way would show. 1.5 has an
       exact binary form, which makes the direct comparison of doubles valid. */
    if (i != 7 || b != 9000000000LL || d != 1.5) {
        fail(step, "a number read as a C value differs");
    }
    expect_text(stmt, 4, "12.34", step);
    expect_text(stmt, 5, "text", step);
    /* The boolean TRUE is expected to read as the text "1". */
    expect_text(stmt, 6, "1", step);
    expect_text(stmt, 7, "2024-01-02", step);
    check(SQLGetData(stmt, 8, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator), SQL_HANDLE_STMT, stmt, step);
    if (ts.year != 2024 || ts.month != 1 || ts.day != 2 || ts.hour != 3 || ts.minute != 4 || ts.second != 5) {
        fail(step, "the timestamp differs");
    }
    expect_text(stmt, 9, "NULL", step);
    /* Compared directly because here the end of the result is the wanted outcome, which check
       would report as a failure. */
    if (SQLFetch(stmt) != SQL_NO_DATA) {
        fail(step, "more than one row");
    }
    /* Closes the cursor but keeps the statement, which the next step executes again. */
    check(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, step);
    if (s_failures == before) {
        printf("ok %s\n", step);
    }
}

/* Prepares once and executes twice with different values, reading each result through expect_text. */
static void parameters(SQLHSTMT stmt) {
    const char *step = "parameters";
    const int before = s_failures;
    SQLINTEGER number = 0;
    char text[64];
    SQLLEN number_length = 0;
    /* SQL_NTS makes the driver find the text's end at each execution, so a text of another length
       needs no new binding. */
    SQLLEN text_length = SQL_NTS;
    /* Binding records the addresses of `number`, `text` and the lengths, not their values. These
       variables must stay in place until the parameters are reset. */
    if (!check(SQLPrepare(stmt, (SQLCHAR *)"SELECT CAST(? AS INTEGER) + 1, CAST(? AS VARCHAR) || '!'", SQL_NTS),
               SQL_HANDLE_STMT, stmt, step) ||
        !check(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &number_length),
               SQL_HANDLE_STMT, stmt, step) ||
        !check(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, text, sizeof text,
                                &text_length),
               SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    /* Each case holds two inputs and the two texts expected back: 41 gives "42" and "hello" gives
       "hello!". The second covers a negative number and a quote inside the text, which would end a
       literal if the value were pasted into the SQL. */
    static const struct {
        SQLINTEGER number;
        const char *text;
        const char *sum;
        const char *said;
    } cases[] = {{41, "hello", "42", "hello!"}, {-2, "it's", "-1", "it's!"}};
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        /* Writing to the bound variables is enough; the next SQLExecute picks up the new values. */
        number = cases[c].number;
        snprintf(text, sizeof text, "%s", cases[c].text);
        if (!check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, step) || !check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, step)) {
            return;
        }
        expect_text(stmt, 1, cases[c].sum, step);
        expect_text(stmt, 2, cases[c].said, step);
        /* The cursor has to be closed before the next round, as a statement with an open cursor
           cannot be executed again. */
        check(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, step);
    }
    /* The statement outlives this function while the bound variables do not, so the bindings are
       dropped before returning. */
    check(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_HANDLE_STMT, stmt, step);
    if (s_failures == before) {
        printf("ok %s\n", step);
    }
}

/* Reads `query`'s one BIGINT column to its end: the number of rows and their sum. */
static int read_all(SQLHSTMT stmt, const char *query, const char *step, long long *rows, long long *sum) {
    *rows = 0;
    *sum = 0;
    /* Returns 1 only when the query, all its fetches and the closing of the cursor succeeded.
       After a 0 the failure is already reported, and the two totals may cover just part of the
       result. */
    if (!check(SQLExecDirect(stmt, (SQLCHAR *)query, SQL_NTS), SQL_HANDLE_STMT, stmt, step)) {
        return 0;
    }
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        SQLBIGINT value = 0;
        SQLLEN indicator = 0;
        if (!check(SQLGetData(stmt, 1, SQL_C_SBIGINT, &value, 0, &indicator), SQL_HANDLE_STMT, stmt, step)) {
            return 0;
        }
        ++*rows;
        *sum += value;
    }
    /* The loop also ends on an error, so only SQL_NO_DATA counts as having read the whole result. */
    if (rc != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, step);
        return 0;
    }
    return check(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, step);
}

static void many_rows(SQLHSTMT stmt) {
    const char *step = "many rows";
    long long rows = 0;
    long long sum = 0;
    if (!read_all(stmt, "SELECT CAST(i AS BIGINT) FROM range(20000) t(i)", step, &rows, &sum)) {
        return;
    }
    /* The values run from 0 to 19999, so the sum is 20000 * 19999 / 2 = 199990000. The count alone
       would miss one row delivered twice in place of another; the sum shows it. */
    if (rows != 20000 || sum != 20000LL * 19999 / 2) {
        fail(step, "rows or their sum differ");
        return;
    }
    printf("ok %s\n", step);
}

/* Lists tables with the pattern "%" and no limit on catalog, schema or type. Names are read but
   not compared, so the step does not depend on which tables exist. */
static void catalog(SQLHSTMT stmt) {
    const char *step = "catalog";
    if (!check(SQLTables(stmt, NULL, 0, NULL, 0, (SQLCHAR *)"%", SQL_NTS, NULL, 0), SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        char name[256];
        SQLLEN indicator = 0;
        /* Column 3 of the SQLTables result is the table name. */
        if (!check(SQLGetData(stmt, 3, SQL_C_CHAR, name, sizeof name, &indicator), SQL_HANDLE_STMT, stmt, step)) {
            return;
        }
    }
    if (rc != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, stmt, step);
        return;
    }
    if (check(SQLFreeStmt(stmt, SQL_CLOSE), SQL_HANDLE_STMT, stmt, step)) {
        printf("ok %s\n", step);
    }
}

/* A statement cancelled between two fetches of a long result: the next fetch fails (HY008, or the
   cursor is gone), and the statement runs again afterwards. */
static void cancel(SQLHSTMT stmt) {
    const char *step = "cancel";
    const int before = s_failures;
    /* Two million rows leave nearly the whole result unread after the ten fetches below. */
    if (!check(SQLExecDirect(stmt, (SQLCHAR *)"SELECT CAST(i AS BIGINT) FROM range(2000000) t(i)", SQL_NTS),
               SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    for (int row = 0; row < 10; ++row) {
        if (!check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, step)) {
            return;
        }
    }
    if (!check(SQLCancel(stmt), SQL_HANDLE_STMT, stmt, step)) {
        return;
    }
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_ERROR) {
        char state[6];
        char message[512];
        diagnostic(SQL_HANDLE_STMT, stmt, state, message, sizeof message);
        /* iODBC closes the cursor itself on the cancel, and says so in its own version's state. */
        if (strcmp(state, "HY008") != 0 && strcmp(state, "24000") != 0 && strcmp(state, "HY010") != 0 &&
            strcmp(state, "S1010") != 0) {
            char why[600];
            snprintf(why, sizeof why, "the fetch after the cancel failed with %s %s", state, message);
            fail(step, why);
        }
    } else if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        fail(step, "the fetch after the cancel gave a row");
    }
    /* The result is not checked: the cursor may already be gone after the cancel, and closing is
       needed only if it is still open. */
    SQLFreeStmt(stmt, SQL_CLOSE);
    long long rows = 0;
    long long sum = 0;
    /* The rows 0 to 4 add up to 10. read_all reports its own failures, so the totals are compared
       only after it succeeded. */
    if (read_all(stmt, "SELECT CAST(i AS BIGINT) FROM range(5) t(i)", step, &rows, &sum) && (rows != 5 || sum != 10)) {
        fail(step, "the statement's next result differs");
    }
    if (s_failures == before) {
        printf("ok %s\n", step);
    }
}

/* Passes when the query fails and leaves a full diagnostic record; the state is printed but not
   compared with a fixed one. */
static void refused(SQLHSTMT stmt) {
    const char *step = "error";
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)"SELECT * FROM no_such_table_anywhere", SQL_NTS);
    if (rc != SQL_ERROR) {
        fail(step, "a query of a missing table did not fail");
        return;
    }
    char state[6];
    char message[1024];
    diagnostic(SQL_HANDLE_STMT, stmt, state, message, sizeof message);
    /* An SQLSTATE has exactly five characters, and diagnostic leaves both strings empty when there
       is no record. */
    if (strlen(state) != 5 || message[0] == '\0') {
        fail(step, "the failure came without its record");
        return;
    }
    printf("ok %s (%s)\n", step, state);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CONNECTION-STRING\n", argv[0]);
        return 2;
    }
    /* Each step's line goes out as it ends, so that a run stopped on a hang shows where. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    SQLHENV env = SQL_NULL_HENV;
    /* Without an environment there is no handle to read a record from, so check is not used. */
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) {
        printf("fail environment\n");
        return 1;
    }
    /* The version must be set before a connection is allocated on this environment; the driver
       manager refuses the allocation otherwise. */
    check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_HANDLE_ENV, env, "version");
    for (int round = 0; round < 2; ++round) {
        SQLHDBC dbc = connect_to(env, argv[1]);
        /* The failure is already counted, so leaving the loop still frees the environment and ends
           with status 1. */
        if (dbc == SQL_NULL_HDBC) {
            break;
        }
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "allocate statement")) {
            if (round == 0) {
                types(stmt);
                parameters(stmt);
                many_rows(stmt);
            } else {
                catalog(stmt);
                cancel(stmt);
                refused(stmt);
            }
            /* Freed before the disconnect, so that each handle is released before its parent:
               statement, connection, environment. */
            check(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_HANDLE_STMT, stmt, "free statement");
        }
        disconnect(dbc);
    }
    check(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_HANDLE_ENV, env, "free environment");
    if (s_failures != 0) {
        return 1;
    }
    printf("session done\n");
    return 0;
}
