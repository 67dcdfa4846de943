#!/usr/bin/env python3
"""End-to-end fetch rates of one million typed rows through unixODBC and the UTF-16 library from the
local emulator, beside psqlodbc reading the same rows from a private PostgreSQL cluster in the same run.

The query (SELECT id, i32, f64, num, txt, day, ts, flag FROM bench: bigint, int, double,
DECIMAL(18,4), VARCHAR(32) with NULLs, DATE, TIMESTAMP with NULLs, BOOLEAN) is read on four result
routes: the Arrow IPC result stream (a DuckDB work group's default route), paged GetQueryResults
from the same work group, the newline-delimited JSON stream of an engine-3 work group, and the CSV
result object that an engine-3 work group with a bucket writes, read by ranged requests in 10 MiB
blocks. Each route is read by a C client binding every column column-wise (1000 rows per fetch) as
text and into arrays of each column's own C type, by the same client reading every cell with
SQLGetData into its own C type, and by pyodbc's fetchmany(1000). Per reader: rows/s, the client
process's CPU per row (user + sys, getrusage) and its peak RSS (os.wait4) at the full count and at
a tenth of it, and, for the emulator, its own time to produce the same result without HTTP
(emulator_produce.js).

Targets, as ratios in the same run: the JSON stream at least 1.0x psqlodbc's rows/s and at most
1.0x its CPU per row; the pages at least 0.5x and at most 1.5x; peak RSS flat (full count <= 1.1x
a tenth) on every route; the Arrow stream read into typed bound arrays at least 3x the JSON stream;
the CSV object at least 1.0x the JSON stream's rows/s, its peak RSS at the full count at most a
tenth's plus one block.

    run_e2e_bench.py BUILD_DIR [--rows N] [--no-postgres] [--routes arrow,pages,stream,csv]
        [--readers text,typed,getdata,pyodbc] [--rounds N]

With several rounds, psqlodbc and every chosen reader run one after another in each round (a fresh
emulator each round), and each figure is reported as its best and median over the rounds, the
ratios to psqlodbc taken round by round.

The baseline needs Debian's postgresql and odbc-postgresql (benchmark tools only, not installed by
scripts/install-deps.sh: apt-get install postgresql odbc-postgresql). The cluster is made by initdb in
a temporary folder, listens on 127.0.0.1 on a free port, and runs as the user "postgres" when the
benchmark runs as root; it is stopped and removed at the end. Without it the emulator's figures are
printed alone.
"""

import argparse
import glob
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

from bench_setup import PYTHON, BenchError, built_programs, check_tools, run  # noqa: E402

COLUMNS = "id, i32, f64, num, txt, day, ts, flag"
DUCKDB_ROWS = ("SELECT i::BIGINT AS id, (i % 100000)::INTEGER AS i32, i / 7.0::DOUBLE AS f64, "
               "(i / 10000.0)::DECIMAL(18,4) AS num, "
               "CAST(CASE WHEN i % 10 = 0 THEN NULL ELSE 'text-' || i END AS VARCHAR(32)) AS txt, "
               "DATE '2024-01-01' + (i % 1000)::INTEGER AS day, "
               "CASE WHEN i % 7 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01 00:00:00' + to_seconds(i) END AS ts, "
               "i % 2 = 0 AS flag FROM range({rows}) t(i)")
POSTGRES_TABLE = ("CREATE TABLE bench AS SELECT i::BIGINT AS id, (i % 100000)::INTEGER AS i32, "
                  "i / 7.0::float8 AS f64, (i / 10000.0)::numeric(18,4) AS num, "
                  "CASE WHEN i % 10 = 0 THEN NULL ELSE 'text-' || i END::varchar(32) AS txt, "
                  "DATE '2024-01-01' + (i % 1000)::int AS day, "
                  "CASE WHEN i % 7 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01 00:00:00' + make_interval(secs => i) END "
                  "AS ts, i % 2 = 0 AS flag FROM generate_series(0, {last}) i")
PSQLODBC = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"

PYODBC = """
import json, resource, sys, time, pyodbc
c = pyodbc.connect(sys.argv[2], autocommit=True).cursor()
start, cpu = time.monotonic(), time.process_time()
c.execute(sys.argv[1])
rows = 0
while True:
    batch = c.fetchmany(1000)
    if not batch:
        break
    rows += len(batch)
print(json.dumps({"rows": rows, "seconds": time.monotonic() - start, "cpu_seconds": time.process_time() - cpu,
                  "max_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def last_json(text):
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise BenchError("no result in: " + text[-2000:])


def duckdb_query(rows):
    return "SELECT %s FROM (%s) bench" % (COLUMNS, DUCKDB_ROWS.replace("{rows}", str(rows)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postgres:
    """A private cluster holding the benchmark table; None from start() when PostgreSQL is missing."""

    @staticmethod
    def start(rows):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins or not os.path.exists(PSQLODBC):
            return None
        self = Postgres()
        self.bin = os.path.dirname(bins[-1])
        self.folder = tempfile.mkdtemp(prefix="ombrel-bench-pg-")
        self.data = None
        self.port = free_port()
        self.prefix = []
        try:
            if os.getuid() == 0:
                try:
                    user = pwd.getpwnam("postgres")
                except KeyError:
                    raise BenchError("psqlodbc baseline: running as root needs the user \"postgres\" "
                                     "(made by Debian's postgresql); --no-postgres runs without the baseline")
                os.chown(self.folder, user.pw_uid, user.pw_gid)
                self.prefix = ["runuser", "-u", "postgres", "--"]
            data = os.path.join(self.folder, "data")
            self.run("initdb", "-D", data, "-U", "bench", "-A", "trust", "--no-sync")
            self.run("pg_ctl", "-D", data, "-l", os.path.join(self.folder, "log"), "-w", "-o",
                     "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off" % (self.port, self.folder), "start")
            self.data = data
            self.run("psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "bench", "-d", "postgres", "-q", "-c",
                     POSTGRES_TABLE.replace("{last}", str(rows - 1)), "-c", "VACUUM ANALYZE bench")
        except BaseException:
            # A cluster that started before a later step failed must not outlive the run; the
            # step's own error is the one reported.
            try:
                self.stop()
            except BenchError:
                pass
            raise
        return self

    def run(self, tool, *args):
        done = subprocess.run(self.prefix + [os.path.join(self.bin, tool), *args], capture_output=True, text=True)
        if done.returncode != 0:
            said = (done.stderr.strip() or done.stdout.strip() or "no output").splitlines()[0]
            raise BenchError("psqlodbc baseline: %s failed (%d): %s; --no-postgres runs without the baseline" % (
                tool, done.returncode, said))

    def connection(self):
        return ("Driver=%s;Servername=127.0.0.1;Port=%d;Database=postgres;Username=bench;"
                "UseDeclareFetch=1;Fetch=10000" % (PSQLODBC, self.port))

    def stop(self):
        try:
            if self.data is not None:
                self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def measure(command, env, rows, timeout=None):
    """Runs one reader; its own figures, with the peak RSS taken from the kernel's account of the
    finished child process (os.wait4). A reader still running after `timeout` seconds is killed and
    the run fails with that."""
    with tempfile.TemporaryFile(mode="w+") as err:
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=err, text=True)
        expired = threading.Event()

        def expire():
            expired.set()
            child.kill()

        timer = threading.Timer(timeout, expire) if timeout else None
        if timer:
            timer.start()
        try:
            out = child.stdout.read()
            child.stdout.close()
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            if timer:
                timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        if expired.is_set():
            raise BenchError("%s did not finish within %g s" % (os.path.basename(command[0]), timeout))
        if child.returncode != 0:
            err.seek(0)
            raise BenchError("%s failed (%d): %s %s" % (command[0], child.returncode, out[-2000:],
                                                        err.read()[-2000:]))
    result = last_json(out)
    result["max_rss_kb"] = usage.ru_maxrss
    if result["rows"] != rows:
        raise BenchError("%s read %d rows of %d" % (command[0], result["rows"], rows))
    return result


def figures(full):
    """rows/s and CPU µs per row of one run."""
    return full["rows"] / full["seconds"], 1e6 * full["cpu_seconds"] / full["rows"]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def report(name, runs, bases):
    """One line per reader over the rounds: rows/s best and median, CPU per row median and best,
    peak RSS at the full count and at a tenth, and each round's ratios to psqlodbc's figures of the
    same round (best and median)."""
    rates = [figures(full)[0] for full, _ in runs]
    cpus = [figures(full)[1] for full, _ in runs]
    full_kb = max(full["max_rss_kb"] for full, _ in runs)
    tenth_kb = max(tenth["max_rss_kb"] for _, tenth in runs)
    line = "%-34s %9.0f rows/s (median %9.0f)  %6.2f us CPU/row (best %6.2f)  RSS %7d kB (%.2fx a tenth)" % (
        name, max(rates), median(rates), median(cpus), min(cpus), full_kb, full_kb / max(1, tenth_kb))
    if bases:
        rate_ratios = [rate / base[0] for rate, base in zip(rates, bases)]
        cpu_ratios = [cpu / base[1] for cpu, base in zip(cpus, bases)]
        line += "  | psqlodbc: %.2fx rows/s (median %.2fx), %.2fx CPU/row (median %.2fx)" % (
            max(rate_ratios), median(rate_ratios), min(cpu_ratios), median(cpu_ratios))
    print(line, flush=True)
    return max(rates), median(rates), full_kb, tenth_kb


ROUTES = [("arrow", "Arrow stream", "primary", {}),
          ("pages", "GetQueryResults", "primary", {"ResultFetcher": "GetQueryResults"}),
          ("stream", "JSON stream", "v3", {"ResultFetcher": "GetQueryResultsStream"}),
          ("csv", "CSV object", "bucketed3", None)]
READERS = [("text", "C bound text", "text"), ("typed", "C bound typed", "typed"), ("getdata", "C SQLGetData", "getdata"),
           ("pyodbc", "pyodbc fetchmany", None)]
# The emulator's work groups behind those routes, as its arguments.
WORKGROUPS = ["--workgroup", "primary=duckdb", "--workgroup", "v3=v3", "--workgroup", "bucketed3=v3@zib://res/out/"]
# The emulator's production timer names the routes as the service does.
PRODUCED = {"arrow": "arrow", "pages": "pages", "stream": "stream", "csv": "csv"}


def route_source(emulator, workgroup, extra):
    """The data-source settings of one of ROUTES for `emulator`; the CSV object's route (extra None)
    reads the emulator's bucket in 10 MiB blocks."""
    if extra is None:
        extra = {"ZibEndpointOverride": emulator.endpoint, "ZibResultBlockSize": "10485760"}
    return emulator.data_source(workgroup, **extra)


def emulator_production(rows, routes):
    """The emulator's own time per route to produce the whole result, without HTTP."""
    done = subprocess.run(["node", os.path.join(HERE, "emulator_produce.js"), duckdb_query(rows),
                           ",".join(PRODUCED[r] for r in routes)], capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError("emulator_produce.js failed (%d): %s" % (done.returncode, done.stderr[-2000:].strip()))
    out = done.stdout
    return [last_json(line) for line in out.splitlines() if line.startswith('{"route"')]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--no-postgres", action="store_true")
    parser.add_argument("--routes", default="arrow,pages,stream,csv")
    parser.add_argument("--readers", default="text,typed,getdata,pyodbc")
    parser.add_argument("--rounds", type=int, default=1,
                        help="rounds of psqlodbc and every chosen reader, one after another in each round")
    args = parser.parse_args()
    counts = (args.rows, max(1, args.rows // 10))
    routes = [r for r in ROUTES if r[0] in args.routes.split(",")]
    readers = [r for r in READERS if r[0] in args.readers.split(",")]
    if not routes or not readers:
        parser.error("--routes takes some of %s, --readers some of %s" % (
            ",".join(r[0] for r in ROUTES), ",".join(r[0] for r in READERS)))
    client, library = built_programs(args.build_dir)
    check_tools(pyodbc=any(mode is None for _, _, mode in readers))

    postgres = None if args.no_postgres else Postgres.start(args.rows)
    if postgres is None:
        print("psqlodbc baseline: PostgreSQL or odbc-postgresql missing; absolute figures only")
    bases, base_runs = [], []
    runs = {}       # (route, reader) -> [(full, tenth)] per round
    produced = {}   # route -> [seconds] per round
    try:
        for round_number in range(args.rounds):
            print("round %d of %d, load %s" % (round_number + 1, args.rounds,
                                                " ".join("%.1f" % x for x in os.getloadavg())), flush=True)
            if postgres is not None:
                query = "SELECT %s FROM bench" % COLUMNS
                full = measure([client, postgres.connection(), query, "typed"], dict(os.environ), args.rows)
                tenth = measure([client, postgres.connection(), query + " LIMIT %d" % counts[1], "typed"],
                                dict(os.environ), counts[1])
                bases.append(figures(full))
                base_runs.append((full, tenth))
            for p in emulator_production(args.rows, [r[0] for r in routes]):
                produced.setdefault(p["route"], []).append(p["seconds"])
            # A fresh emulator each round: its results (and their rendered files) go with it.
            with ombrel_local.session("ombrel-bench-", WORKGROUPS) as (work, emulator):
                script = os.path.join(work, "pyodbc_fetch.py")
                with open(script, "w") as f:
                    f.write(PYODBC)
                for key, route, workgroup, extra in routes:
                    ombrel_local.write_ini(work, library, "bench", route_source(emulator, workgroup, extra))
                    env = ombrel_local.odbc_env(work, True)
                    for _, reader, mode in readers:
                        results = []
                        for count in counts:
                            command = ([client, "DSN=bench", duckdb_query(count), mode] if mode else
                                       [PYTHON, script, duckdb_query(count), "DSN=bench"])
                            results.append(measure(command, env, count))
                        runs.setdefault((key, reader), []).append(tuple(results))
    finally:
        if postgres is not None:
            postgres.stop()

    print(flush=True)
    if base_runs:
        report("psqlodbc C typed (baseline)", base_runs, None)
    for route, seconds in produced.items():
        print("emulator produces %-6s %9.0f rows/s (best %.2f s, median %.2f s, no HTTP)" % (
            route, args.rows / min(seconds), min(seconds), median(seconds)), flush=True)
    rates = {}
    for key, route, _, _ in routes:
        for _, reader, _ in readers:
            rates[(key, reader)] = report("%s, %s" % (reader, route), runs[(key, reader)], bases)

    # The routes against each other, in the same run.
    print(flush=True)
    for _, reader, _ in readers:
        stream = rates.get(("stream", reader))
        for key, label in (("arrow", "Arrow stream"), ("csv", "CSV object")):
            mine = rates.get((key, reader))
            if stream and mine:
                print("%-34s %.2fx the JSON stream's rows/s" % ("%s, %s" % (reader, label), mine[0] / stream[0]))
    for (key, reader), (_, _, full_kb, tenth_kb) in sorted(rates.items()):
        if key == "csv":
            print("%-34s peak RSS %d kB at %d rows, %d kB at %d (+%d kB; one block is %d kB)" % (
                "%s, CSV object" % reader, full_kb, counts[0], tenth_kb, counts[1], full_kb - tenth_kb,
                10485760 // 1024))
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
