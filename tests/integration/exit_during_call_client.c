/*
 * A host that ends while another of its threads is inside the driver, through a driver manager:
 *
 *   exit_during_call_client CONNECTION-STRING QUERY HOW DELAY-US [hold]
 *
 * Connects, then starts a thread that runs the query (SQLExecDirect) and fetches every row with
 * SQLGetData. DELAY-US microseconds after that thread began the statement, the process ends, the
 * way HOW says:
 *   exit     a second thread calls exit(0) while the main thread waits for the statement's thread;
 *   return   the main thread returns 0 from main.
 * With "hold", the client prints "connected" once connected and starts the statement only when a
 * line arrives on its standard input, so that the caller can make the peer hold its answers first.
 *
 * Before the process ends it prints "ending running" (the statement was still in the driver) or
 * "ending finished ROWS RC" (it had ended); a connection that fails prints "failed STATE" and exits 2.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <semaphore.h>
#include <sql.h>
#include <sqlext.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static SQLHSTMT s_stmt;
static const char *s_query;
static sem_t s_started;
static atomic_int s_finished;
static atomic_long s_rows;
static atomic_int s_rc;

static void *run_statement(void *unused) {
    (void)unused;
    sem_post(&s_started);
    SQLRETURN rc = SQLExecDirect(s_stmt, (SQLCHAR *)s_query, SQL_NTS);
    long rows = 0;
    while (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        rc = SQLFetch(s_stmt);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            break;
        }
        char cell[256];
        SQLLEN length = 0;
        SQLGetData(s_stmt, 1, SQL_C_CHAR, cell, sizeof cell, &length);
        atomic_store(&s_rows, ++rows);
    }
    atomic_store(&s_rc, rc);
    atomic_store(&s_finished, 1);
    return NULL;
}

static void wait_us(long us) {
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
    }
}

static void say_ending(void) {
    if (atomic_load(&s_finished)) {
        printf("ending finished %ld %d\n", atomic_load(&s_rows), atomic_load(&s_rc));
    } else {
        printf("ending running\n");
    }
    fflush(stdout);
}

static long s_delay_us;

static void *end_process(void *unused) {
    (void)unused;
    sem_wait(&s_started);
    wait_us(s_delay_us);
    say_ending();
    exit(0);
}

int main(int argc, char **argv) {
    if (argc < 5 || (strcmp(argv[3], "exit") != 0 && strcmp(argv[3], "return") != 0)) {
        fprintf(stderr, "usage: %s CONNECTION-STRING QUERY exit|return DELAY-US [hold]\n", argv[0]);
        return 64;
    }
    s_query = argv[2];
    s_delay_us = strtol(argv[4], NULL, 10);
    const int hold = argc > 5 && strcmp(argv[5], "hold") == 0;
    sem_init(&s_started, 0, 0);

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR *)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        SQLCHAR state[6] = "?";
        SQLCHAR message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
        printf("failed %s %s\n", state, message);
        return 2;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s_stmt);
    if (hold) {
        printf("connected\n");
        fflush(stdout);
        char line[16];
        if (fgets(line, sizeof line, stdin) == NULL) {
            return 3;
        }
    }

    pthread_t statement;
    pthread_create(&statement, NULL, run_statement, NULL);
    if (strcmp(argv[3], "exit") == 0) {
        pthread_t ender;
        pthread_create(&ender, NULL, end_process, NULL);
        pthread_join(statement, NULL);
        pthread_join(ender, NULL);
        return 1; /* not reached: the ender exits */
    }
    sem_wait(&s_started);
    wait_us(s_delay_us);
    say_ending();
    return 0;
}
