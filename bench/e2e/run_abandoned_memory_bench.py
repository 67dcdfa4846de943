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
        [--query-timeout 300] [--emulator-dir DIR] [--figures FILE]

Target: the peak under the emulator's bound, and after each route's first few queries no growth from
query to query (the last quarter's median within 15% of the second quarter's). `--emulator-dir` runs
another tree's emulator (its tools/ombrel-local, started by its own ombrel_local.py); an emulator whose
lib/ombrel.js states no DEFAULT_MEMORY_LIMIT_MB has its peak reported but not held to a bound.
`--figures` writes the figures (and the failures) as JSON, also when the run fails.
"""

import argparse
import decimal
import json
import os
import re
import statistics
import sys
import threading
import time

from bench_setup import EMULATOR, BenchError, check_tools, load_emulator_module, run  # noqa: E402


def default_bound_mb(emulator=EMULATOR):
    """The emulator's default memory bound in MB as its lib/ombrel.js states it; None when it states none."""
    try:
        with open(os.path.join(emulator, "lib", "ombrel.js")) as f:
            text = f.read()
    except OSError:
        return None
    m = re.search(r"DEFAULT_MEMORY_LIMIT_MB\s*=\s*(\d+)", text)
    return int(m.group(1)) if m else None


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


def one_query(pyodbc, route, k, rows, timeout=0):
    connection = pyodbc.connect("DSN=" + route, autocommit=True)
    try:
        # A query the emulator never starts fails after `timeout` seconds instead of stalling the run.
        connection.timeout = timeout
        cursor = connection.cursor()
        cursor.execute(query(k, rows))
        row = cursor.fetchone()
        cursor.close()
    finally:
        connection.close()
    if row is None or not same_row(row, k):
        raise BenchError("%s: the first row of range(%d, ...) is %r, not %r" % (route, k, row, expected_row(k)))


def full_read(pyodbc, route, k, rows, timeout=0):
    connection = pyodbc.connect("DSN=" + route, autocommit=True)
    count = 0
    try:
        connection.timeout = timeout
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


def parse_args(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=45)
    parser.add_argument("--rows", type=int, default=3000000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--thread-queries", type=int, default=20)
    parser.add_argument("--settle", type=float, default=20)
    parser.add_argument("--ceiling-mb", type=int, default=4096)
    parser.add_argument("--no-full-read", action="store_true")
    parser.add_argument("--query-timeout", type=int, default=300,
                        help="seconds a query may take before it fails (the statement's query timeout; 0: none)")
    parser.add_argument("--routes", default="arrow,ndjson,pages,csv")
    parser.add_argument("--emulator-dir", default=EMULATOR,
                        help="the tools/ombrel-local folder of the tree whose emulator runs (this tree's by default)")
    parser.add_argument("--figures", help="a file to write the figures to, as JSON")
    return parser.parse_args(argv)


def measure(args, ombrel_local, library, bound, figures):
    """One run as the module's text describes, with the emulator of `ombrel_local`; fills `figures`
    as it goes (so that a run ended early still has what it measured) and returns the failures."""
    routes = args.routes.split(",")
    failures = figures.setdefault("failures", [])
    figures.update({"bound_mb": bound, "routes": {}})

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
            figures["start_rss_mb"] = rss0
            print("emulator pid %d, bound %s, RSS at start %.0f MB" % (
                emulator.process.pid, "%d MB" % bound if bound else "not stated", rss0), flush=True)
            k = 1
            for route in routes:
                samples = []
                started = time.monotonic()
                for n in range(args.rounds):
                    one_query(pyodbc, route, k, args.rows, args.query_timeout)
                    k += args.rows + 7
                    check_alive(watch)
                    rss, hwm = watch.status()
                    samples.append(rss)
                    # Kept query by query, so that a run the watchdog ends still tells how far it got.
                    figures["routes"][route] = {"queries": n + 1, "seconds": time.monotonic() - started,
                                                "min_mb": min(samples), "median_mb": statistics.median(samples),
                                                "max_mb": max(samples), "growth": growth(samples), "hwm_mb": hwm}
                    if n in (0, 4, 9, 19, 29, 44) or n == args.rounds - 1:
                        print("  %-6s query %2d: RSS %6.0f MB, HWM %6.0f MB" % (route, n + 1, rss, hwm), flush=True)
                g = growth(samples)
                seconds = time.monotonic() - started
                print("%-6s %d queries in %.0f s: RSS min %.0f, median %.0f, max %.0f MB; growth %.2f" % (
                    route, args.rounds, seconds, min(samples), statistics.median(samples),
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
                        one_query(pyodbc, route, 10 ** 9 + (t * args.thread_queries + j) * (args.rows + 11), args.rows,
                                  args.query_timeout)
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
            seconds = time.monotonic() - started
            print("threaded: %d threads x %d queries, pooling on, in %.0f s: RSS max %.0f MB, now %.0f MB, "
                  "HWM %.0f MB; errors %d" % (args.threads, args.thread_queries, seconds,
                                              max(allsamples or [0]), rss, hwm, len(errors)), flush=True)
            figures["threaded"] = {"threads": args.threads, "queries": args.thread_queries, "seconds": seconds,
                                   "max_mb": max(allsamples or [0]), "end_mb": rss, "hwm_mb": hwm,
                                   "errors": len(errors)}
            failures.extend(errors[:5])

            time.sleep(args.settle)
            rss, hwm = watch.status()
            print("%.0f s after the last query: RSS %.0f MB, HWM %.0f MB" % (args.settle, rss, hwm), flush=True)
            figures["idle"] = {"after_s": args.settle, "rss_mb": rss, "hwm_mb": hwm}

            if not args.no_full_read:
                figures["full_reads"] = {}
                for route in routes:
                    started = time.monotonic()
                    full_read(pyodbc, route, 5 * 10 ** 9, args.rows, args.query_timeout)
                    check_alive(watch)
                    rss, hwm = watch.status()
                    seconds = time.monotonic() - started
                    print("full read %-6s: %d rows right in %.0f s; RSS %.0f MB, HWM %.0f MB" % (
                        route, args.rows, seconds, rss, hwm), flush=True)
                    figures["full_reads"][route] = {"seconds": seconds, "rss_mb": rss, "hwm_mb": hwm}
            check_alive(watch)
            rss, hwm = watch.status()
            print("peak: VmHWM %.0f MB, sampled max RSS %.0f MB (bound %s)" % (
                hwm, watch.max_rss_mb, "%d MB" % bound if bound else "not stated"), flush=True)
            if bound and hwm > bound:
                failures.append("peak %.0f MB over the bound %d MB" % (hwm, bound))
        except Exception as e:  # noqa: BLE001 (a failed query or check ends the run as a failure)
            # A query that fails because the watchdog ended the emulator is reported as that.
            failures.append("the watchdog killed the emulator at %.0f MB RSS (ceiling %d MB)" % (
                watch.killed_at_mb, watch.ceiling_mb) if watch.killed_at_mb is not None else str(e))
        finally:
            watch.close()
            figures["peak_hwm_mb"] = max([watch.max_rss_mb] + [v for v in [watch.status()[1]] if v])
            figures["sampled_max_mb"] = watch.max_rss_mb
            figures["killed_at_mb"] = watch.killed_at_mb
    return failures


def main():
    args = parse_args()
    emulator = os.path.abspath(args.emulator_dir)
    check_tools(pyodbc=True, emulator=emulator)
    library = os.path.join(os.path.abspath(args.build_dir), "driver", "libombrelodbcw.so")
    if not os.path.isfile(library):
        raise BenchError("%s not built (make demo builds it)" % library)
    figures = {"emulator": emulator}
    try:
        failures = measure(args, load_emulator_module(emulator), library, default_bound_mb(emulator), figures)
    finally:
        if args.figures:
            with open(args.figures, "w") as f:
                json.dump(figures, f)
    if failures:
        raise BenchError("FAILED: " + "; ".join(failures))
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
