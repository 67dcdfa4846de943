#!/usr/bin/env python3
"""A threaded soak of the UTF-16 library through pyodbc and unixODBC against the local emulator.

Eight threads (--threads) run queries for --minutes: thread t reads on route t % 4 of the Arrow
stream, GetQueryResults pages, the JSON stream and the CSV object (or of --routes), and the first half of the threads
open a new connection for every query while the other half keep theirs. Each query reads
SELECT i, 'r' || i, i * 1.5 FROM range(k, k + n) ORDER BY i for a random k and n in 1..200,000
(--max-rows), and every row is checked against the value it must have, so a lost, repeated,
reordered or changed row fails the run. The process's RSS is sampled every --sample seconds.

    run_soak.py BUILD_DIR [--minutes M] [--threads N] [--max-rows N] [--seed S] [--routes arrow,pages,stream,csv]

It prints one line per sample (queries, rows, errors, RSS) and a summary; it exits 1 when any query
failed or read a wrong row.
"""

import argparse
import decimal
import os
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

from bench_setup import PYTHON, BenchError, check_tools, imports_pyodbc, run  # noqa: E402

ROUTES = [("arrow", "primary", {}),
          ("pages", "primary", {"ResultFetcher": "GetQueryResults"}),
          ("stream", "v3", {"ResultFetcher": "GetQueryResultsStream"}),
          ("csv", "bucketed", None)]
QUERY = "SELECT i, 'r' || i AS s, i * 1.5 AS d FROM range(%d, %d) t(i) ORDER BY i"
ONE_AND_A_HALF = decimal.Decimal("1.5")


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.queries = 0
        self.rows = 0
        self.errors = []
        self.per_route = {}

    def done(self, route, rows):
        with self.lock:
            self.queries += 1
            self.rows += rows
            self.per_route[route] = self.per_route.get(route, 0) + 1

    def failed(self, what):
        with self.lock:
            self.errors.append(what)


def check_rows(cursor, first, count):
    """Reads the whole result; the first wrong row's description, or None."""
    expected = first
    while True:
        batch = cursor.fetchmany(1000)
        if not batch:
            break
        for i, s, d in batch:
            if i != expected or s != "r%d" % expected or decimal.Decimal(d) != expected * ONE_AND_A_HALF:
                return "row %d: %r %r %r" % (expected - first, i, s, d)
            expected += 1
    if expected - first != count:
        return "%d rows of %d" % (expected - first, count)
    return None


def worker(pyodbc, route, number, deadline, reconnect, max_rows, seed, tally):
    rng = random.Random(seed * 1000 + number)
    connection = None
    while time.monotonic() < deadline:
        count = rng.randint(1, max_rows)
        first = rng.randint(0, 10 ** 9)
        try:
            if connection is None:
                connection = pyodbc.connect("DSN=soak-" + route, autocommit=True)
            cursor = connection.cursor()
            cursor.execute(QUERY % (first, first + count))
            wrong = check_rows(cursor, first, count)
            cursor.close()
            if wrong:
                tally.failed("%s thread %d: %s" % (route, number, wrong))
            else:
                tally.done(route, count)
        except Exception as e:  # noqa: BLE001 - every driver error is counted and the soak goes on
            tally.failed("%s thread %d: %s" % (route, number, e))
            connection = None
        if reconnect and connection is not None:
            connection.close()
            connection = None
    if connection is not None:
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--minutes", type=float, default=8.5)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--max-rows", type=int, default=200000)
    parser.add_argument("--sample", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--routes", default=",".join(r[0] for r in ROUTES),
                        help="the routes the threads take in turn")
    args = parser.parse_args()
    routes = [r for r in args.routes.split(",") if r]
    if not routes or any(r not in [k for k, _, _ in ROUTES] for r in routes):
        parser.error("--routes takes some of " + ",".join(r[0] for r in ROUTES))
    try:
        import pyodbc  # noqa: F401
    except ImportError:
        # The soak runs in-process under the python3 that has pyodbc (Debian's).
        if os.path.realpath(sys.executable) != os.path.realpath(PYTHON) and imports_pyodbc():
            os.execv(PYTHON, [PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    library = os.path.join(os.path.abspath(args.build_dir), "driver", "libombrelodbcw.so")
    if not os.path.isfile(library):
        raise BenchError("%s not built (cmake --build %s --target ombrelodbcw)" % (library, args.build_dir))
    check_tools(pyodbc=True)
    with ombrel_local.session("ombrel-soak-", ombrel_local.ROUTE_WORKGROUPS) as (work, emulator):
        ombrel_local.write_ini(work, library, "unused", {})
        text = ""
        for key, workgroup, extra in ROUTES:
            if extra is None:
                extra = {"ZibEndpointOverride": emulator.endpoint}
            text += "[soak-%s]\n" % key + "".join(
                "%s = %s\n" % kv for kv in emulator.data_source(workgroup, **extra).items())
        ombrel_local.write_private(os.path.join(work, "odbc.ini"), text)
        os.environ.update(ombrel_local.odbc_env(work, True))
        import pyodbc  # after the environment names the ini files
        pyodbc.pooling = False
        tally = Tally()
        start = time.monotonic()
        deadline = start + args.minutes * 60
        threads = [threading.Thread(target=worker, args=(pyodbc, routes[n % len(routes)], n, deadline, n < args.threads // 2, args.max_rows,
                                                         args.seed, tally))
                   for n in range(args.threads)]
        for t in threads:
            t.start()
        samples = []
        while any(t.is_alive() for t in threads):
            for t in threads:
                t.join(timeout=max(0.1, args.sample / len(threads)))
            now = time.monotonic()
            if not samples or now - samples[-1][0] >= args.sample or not any(t.is_alive() for t in threads):
                samples.append((now, rss_kb()))
                with tally.lock:
                    print("%6.0f s  %5d queries  %10d rows  %d errors  RSS %d kB" % (
                        now - start, tally.queries, tally.rows, len(tally.errors), samples[-1][1]), flush=True)
    rss = [kb for _, kb in samples]
    print("soak: %d threads, %.1f min, %d queries (%s), %d rows, %d errors; RSS first %d kB, peak %d kB, last %d kB" % (
        args.threads, (samples[-1][0] - start) / 60, tally.queries,
        ", ".join("%s %d" % kv for kv in sorted(tally.per_route.items())), tally.rows, len(tally.errors),
        rss[0], max(rss), rss[-1]))
    for e in tally.errors[:20]:
        print("  " + e)
    return 1 if tally.errors else 0


if __name__ == "__main__":
    sys.exit(run(main))
