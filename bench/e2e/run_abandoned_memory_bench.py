#!/usr/bin/env python3
"""The emulator's memory as a notebook or BI user meets it: through pyodbc and unixODBC with the UTF-16
library, connections that run a multi-million-row query, read its first row and close the cursor and
the connection, on each of the four result routes, and then from several threads with unixODBC's
connection pooling on over mixed routes. The emulator runs as the tests start it (its default memory
bound). Its resident size (VmRSS, and VmHWM for the peak) is sampled after every query and once more
some seconds after the last; a watchdog ends the emulator if it passes a hard ceiling, so that a fault
never stalls the machine, and the run then fails.

Each first row is checked, and one result per route is read to its end with every value checked.

    run_abandoned_memory_bench.py BUILD_DIR [--rounds 45] [--rows 3000000] [--threads 8]
        [--thread-queries 20] [--settle 20] [--ceiling-mb 4096] [--no-full-read] [--routes arrow,...]

Target: the peak under the emulator's bound, and after each route's first few queries no growth from
query to query (the last quarter's median within 15% of the second quarter's).
"""

import argparse
import decimal
import os
import re
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

from bench_setup import BenchError, check_tools, run  # noqa: E402


def default_bound_mb():
    text = open(os.path.join(ROOT, "tools", "ombrel-local", "lib", "ombrel.js")).read()
    m = re.search(r"DEFAULT_MEMORY_LIMIT_MB\s*=\s*(\d+)", text)
    if not m:
        raise BenchError("DEFAULT_MEMORY_LIMIT_MB not found in tools/ombrel-local/lib/ombrel.js")
    return int(m.group(1))


def query(k, rows):
    return "SELECT i, 'r' || i AS s, i * 1.5 AS d FROM range(%d, %d) t(i) ORDER BY i" % (k, k + rows)


def expected_row(i):
    return (i, "r%d" % i, decimal.Decimal(i) * decimal.Decimal("1.5"))


def same_row(row, i):
    got = (int(row[0]), row[1], decimal.Decimal(str(row[2])))
    return got == expected_row(i)


class Watch:
    """Samples the emulator's VmRSS and VmHWM; kills it once VmRSS passes the ceiling."""

    def __init__(self, pid, ceiling_mb):
        self.pid = pid
        self.ceiling_mb = ceiling_mb
        self.killed_at_mb = None
        self.max_rss_mb = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def status(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                text = f.read()
        except OSError:
            return None, None
        values = dict(re.findall(r"^(VmRSS|VmHWM):\s+(\d+) kB", text, re.M))
        return int(values.get("VmRSS", 0)) / 1024, int(values.get("VmHWM", 0)) / 1024

    def loop(self):
        while not self.stop.wait(0.1):
            rss, _ = self.status()
            if rss is None:
                return
            self.max_rss_mb = max(self.max_rss_mb, rss)
            if rss > self.ceiling_mb:
                self.killed_at_mb = rss
                os.kill(self.pid, 9)
                return

    def close(self):
        self.stop.set()
        self.thread.join()


def check_alive(watch):
    if watch.killed_at_mb is not None:
        raise BenchError("FAILED: the watchdog killed the emulator at %.0f MB RSS (ceiling %d MB)"
                         % (watch.killed_at_mb, watch.ceiling_mb))


def one_query(pyodbc, route, k, rows):
    connection = pyodbc.connect("DSN=" + route, autocommit=True)
    try:
        cursor = connection.cursor()
        cursor.execute(query(k, rows))
        row = cursor.fetchone()
        cursor.close()
    finally:
        connection.close()
    if row is None or not same_row(row, k):
        raise BenchError("%s: the first row of range(%d, ...) is %r, not %r" % (route, k, row, expected_row(k)))


def full_read(pyodbc, route, k, rows):
    connection = pyodbc.connect("DSN=" + route, autocommit=True)
    count = 0
    try:
        cursor = connection.cursor()
        cursor.execute(query(k, rows))
        while True:
            batch = cursor.fetchmany(20000)
            if not batch:
                break
            for row in batch:
                if not same_row(row, k + count):
                    raise BenchError("%s: row %d of a full read is %r, not %r" % (
                        route, count, row, expected_row(k + count)))
                count += 1
        cursor.close()
    finally:
        connection.close()
    if count != rows:
        raise BenchError("%s: a full read gave %d rows, not %d" % (route, count, rows))


def growth(samples):
    """The last quarter's median over the second quarter's (the first quarter warms up)."""
    n = len(samples)
    if n < 8:
        return 1.0
    second = statistics.median(samples[n // 4:n // 2])
    last = statistics.median(samples[3 * n // 4:])
    return last / second if second else 1.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=45)
    parser.add_argument("--rows", type=int, default=3000000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--thread-queries", type=int, default=20)
    parser.add_argument("--settle", type=float, default=20)
    parser.add_argument("--ceiling-mb", type=int, default=4096)
    parser.add_argument("--no-full-read", action="store_true")
    parser.add_argument("--routes", default="arrow,ndjson,pages,csv")
    args = parser.parse_args()
    check_tools(pyodbc=True)
    library = os.path.join(os.path.abspath(args.build_dir), "driver", "libombrelodbcw.so")
    if not os.path.isfile(library):
        raise BenchError("%s not built (make demo builds it)" % library)
    routes = args.routes.split(",")
    bound = default_bound_mb()
    failures = []

    with ombrel_local.session("ombrel-memory-", ombrel_local.ROUTE_WORKGROUPS) as (work, emulator):
        text = ""
        for route in routes:
            workgroup, extra = ombrel_local.ROUTES[route]
            settings = emulator.data_source(workgroup, ZibEndpointOverride=emulator.endpoint, **extra)
            text += "[%s]\n" % route + "".join("%s = %s\n" % kv for kv in settings.items())
        ombrel_local.write_private(os.path.join(work, "odbc.ini"), text)
        ombrel_local.write_private(os.path.join(work, "odbcinst.ini"),
                                   "[ODBC]\nPooling = Yes\n\n[Norvex Ombrel ODBC Driver]\nDriver = %s\n"
                                   "CPTimeout = 120\n" % library)
        os.environ.update(ombrel_local.odbc_env(work, True))
        import pyodbc
        pyodbc.pooling = True

        watch = Watch(emulator.process.pid, args.ceiling_mb)
        try:
            rss0, _ = watch.status()
            print("emulator pid %d, bound %d MB, RSS at start %.0f MB" % (emulator.process.pid, bound, rss0),
                  flush=True)
            k = 1
            for route in routes:
                samples = []
                started = time.monotonic()
                for n in range(args.rounds):
                    one_query(pyodbc, route, k, args.rows)
                    k += args.rows + 7
                    check_alive(watch)
                    rss, hwm = watch.status()
                    samples.append(rss)
                    if n in (0, 4, 9, 19, 29, 44) or n == args.rounds - 1:
                        print("  %-6s query %2d: RSS %6.0f MB, HWM %6.0f MB" % (route, n + 1, rss, hwm), flush=True)
                g = growth(samples)
                print("%-6s %d queries in %.0f s: RSS min %.0f, median %.0f, max %.0f MB; growth %.2f" % (
                    route, args.rounds, time.monotonic() - started, min(samples), statistics.median(samples),
                    max(samples), g), flush=True)
                if g > 1.15:
                    failures.append("%s grows (%.2f)" % (route, g))

            errors = []
            per_thread = []

            def worker(t):
                samples = []
                try:
                    for j in range(args.thread_queries):
                        route = routes[(t + j) % len(routes)]
                        one_query(pyodbc, route, 10 ** 9 + (t * args.thread_queries + j) * (args.rows + 11), args.rows)
                        samples.append(watch.status()[0])
                except Exception as e:  # noqa: BLE001 (reported below)
                    errors.append("thread %d: %s" % (t, e))
                per_thread.append(samples)

            started = time.monotonic()
            threads = [threading.Thread(target=worker, args=(t,)) for t in range(args.threads)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            check_alive(watch)
            rss, hwm = watch.status()
            allsamples = [s for ss in per_thread for s in ss if s]
            print("threaded: %d threads x %d queries, pooling on, in %.0f s: RSS max %.0f MB, now %.0f MB, "
                  "HWM %.0f MB; errors %d" % (args.threads, args.thread_queries, time.monotonic() - started,
                                              max(allsamples or [0]), rss, hwm, len(errors)), flush=True)
            failures.extend(errors[:5])

            time.sleep(args.settle)
            rss, hwm = watch.status()
            print("%.0f s after the last query: RSS %.0f MB, HWM %.0f MB" % (args.settle, rss, hwm), flush=True)

            if not args.no_full_read:
                for route in routes:
                    started = time.monotonic()
                    full_read(pyodbc, route, 5 * 10 ** 9, args.rows)
                    check_alive(watch)
                    rss, hwm = watch.status()
                    print("full read %-6s: %d rows right in %.0f s; RSS %.0f MB, HWM %.0f MB" % (
                        route, args.rows, time.monotonic() - started, rss, hwm), flush=True)
            check_alive(watch)
            rss, hwm = watch.status()
            print("peak: VmHWM %.0f MB, sampled max RSS %.0f MB (bound %d MB)" % (hwm, watch.max_rss_mb, bound),
                  flush=True)
            if hwm > bound:
                failures.append("peak %.0f MB over the bound %d MB" % (hwm, bound))
        finally:
            watch.close()
    if failures:
        raise BenchError("FAILED: " + "; ".join(failures))
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
