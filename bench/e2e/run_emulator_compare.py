#!/usr/bin/env python3
"""This tree's emulator beside another commit's, as a user meets them: the Release UTF-16 library
through unixODBC at its default settings, each emulator started as its own tree's tests start it
(its ombrel_local.session, default settings), the two alternated in one run on the same cores.

Cases (--cases, all three by default):
  fetch       one client reading the fetch benchmark's 1M rows x 8 columns (bigint, int, double,
              DECIMAL(18,4), VARCHAR(32), DATE, TIMESTAMP, BOOLEAN), bound column-wise into each
              column's own C type, 1,000 rows per fetch, on each of the four result routes (Arrow
              stream, GetQueryResults pages, JSON stream, CSV object): rows/s per emulator and
              round, and this tree's over the other's, round by round.
  concurrent  16 threads, a connection each, 30 queries of 3,000 rows each on the Arrow and the
              JSON stream routes, every value checked: rows/s over all threads.
  abandoned   run_abandoned_memory_bench.py once per emulator (peak, growth, idle RSS).
  gone        (not by default) programs that end mid-query, then a new client: --gone-programs
              pyodbc programs (80), two at a time, each run the 3M-row GONE_QUERY on the Arrow or the CSV
              route (alternating pair by pair) and end with os._exit from another thread 60 to 1,460 ms
              after they began (the same spread of times, shuffled alike, for both emulators); right
              after, a new program's 100-row and then 300,000-row query on the CSV route and a 100-row
              query on the Arrow route, each timed as the client sees it, beside the same program on
              the idle emulator just before. The executions RUNNING in the control listing, and the
              emulator's RSS before, at its peak and --settle seconds after.
  wide        (not by default) results of wide values left after their first row: --wide-results
              results (20) of 128 rows x 1 MiB text on the pages route, then as many on the Arrow route
              (one emulator), then as many of 20,000 rows x 16 KiB on the pages route (a fresh one);
              RSS after the first, after the last, at its peak and --settle seconds after each group,
              and how often the emulator logged that a result "stays in memory"; then one 128 x 1 MiB
              result read whole on the pages route, every value checked.
Optional:
  --heavy     five memory-hungry single queries through the driver (Arrow route) beside DuckDB
              alone (the emulator's own @duckdb/node-api, default settings): time or error each,
              and each emulator's RSS some seconds after the last.
  --store     the state folder's size after 60 abandoned results of a 3M-row md5 query, each read
              to its first row before the connection closes.
  --big-rows N  a read of N rows of three columns to the end on every route (10M for the issue's
              figure): time or error each.

    run_emulator_compare.py BUILD_DIR [--base REV,... | --base-dir DIR,...] [--this-dir DIR] [--quick]
        [--rounds N] [--cases fetch,concurrent,abandoned,gone,wide] [--heavy] [--store]
        [--big-rows N] [--json FILE]

Without --base-dir the other commit (default 02365368) is checked out as a detached worktree in a
temporary folder outside the checkout, its emulator's npm packages linked from this tree when both
lockfiles are the same (`npm ci` there otherwise), and the worktree is removed at the end.
`--this-dir` runs another checkout's emulator in this tree's place (for example a clean worktree of a
commit while this checkout holds changes). Several bases run one after another, each beside this
tree's emulator, each with its table; --json then holds a list of their figures. Rounds alternate
the order of the two emulators (base first in odd rounds, this tree first in even ones), each round
with fresh emulators; gone and wide run once per emulator, base first. Figures only;
nothing is asserted on time, and a watchdog ends an emulator whose RSS passes --ceiling-mb (that
case's figures then say so).
"""

import argparse
import contextlib
import filecmp
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import run_e2e_bench as e2e  # noqa: E402
from bench_setup import EMULATOR, PYTHON, BenchError, built_programs, check_tools, load_emulator_module, run  # noqa: E402

FETCH_ROUTES = ("arrow", "pages", "stream", "csv")
CONCURRENT_ROUTES = ("arrow", "stream")
HEAVY = [
    ("sort of 20M 110-byte texts",
     "SELECT r, s FROM (SELECT s, row_number() OVER (ORDER BY s) AS r FROM (SELECT repeat(md5(i::VARCHAR), 3) "
     "|| left(md5((i + 1)::VARCHAR), 14) AS s FROM range(0, {n20}) t(i))) WHERE r = 1 OR r = {n20}", 2),
    ("10M x 10M hash join",
     "SELECT count(*) AS n, sum(a.v + b.v) AS total FROM (SELECT i AS k, i AS v FROM range(0, {n10}) t(i)) a "
     "JOIN (SELECT (i * 7919) % {n10} AS k, i AS v FROM range(0, {n10}) t(i)) b ON a.k = b.k", 1),
    ("GROUP BY of 20M keys",
     "SELECT count(*) AS groups, sum(n) AS total FROM (SELECT (i * 7919) % {n20} AS k, count(*) AS n, "
     "max(i) AS m FROM range(0, {n20}) t(i) GROUP BY k)", 1),
    ("len(list(i)) of 50M", "SELECT len(list(i)) FROM range(0, {n50}) t(i)", 1),
    ("string_agg of 5M", "SELECT length(string_agg('abcdefghij' || i, ',')) FROM range(0, {n5}) t(i)", 1),
]
STORE_QUERY = ("SELECT i, md5(i::VARCHAR) || md5((i + 7)::VARCHAR) AS s FROM range({k}, {end}) t(i) "
               "ORDER BY i")
BIG_QUERY = "SELECT i, i * 2 AS j, 'v' || i AS s FROM range(0, {n}) t(i)"


def git(*args, cwd=ROOT):
    done = subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError("git %s failed: %s" % (" ".join(args), done.stderr.strip() or done.stdout.strip()))
    return done.stdout.strip()


class Tree:
    """One emulator to compare: its tree, its tools/ombrel-local folder and that folder's ombrel_local."""

    def __init__(self, key, label, root):
        self.key = key
        self.label = label
        self.folder = os.path.join(root, "tools", "ombrel-local")
        self.module = load_emulator_module(self.folder, "ombrel_local_" + key)


def link_packages(folder):
    """Gives the emulator in `folder` its npm packages: this tree's, linked, when both lockfiles are the
    same; otherwise `npm ci` from its own lockfile."""
    if os.path.isdir(os.path.join(folder, "node_modules", "@duckdb")):
        return
    lock = os.path.join(folder, "package-lock.json")
    ours = os.path.join(EMULATOR, "package-lock.json")
    if os.path.isfile(lock) and filecmp.cmp(lock, ours, shallow=False) and \
            os.path.isdir(os.path.join(EMULATOR, "node_modules")) and not os.path.lexists(
                os.path.join(folder, "node_modules")):
        os.symlink(os.path.join(EMULATOR, "node_modules"), os.path.join(folder, "node_modules"))
        return
    print("npm ci in %s (its lockfile differs from this tree's)" % folder, flush=True)
    done = subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError("npm ci in %s failed: %s" % (folder, done.stderr.strip()[-2000:]))


class BaseCheckout:
    """The other commit's tree: --base-dir as given (kept), or a detached worktree of --base in a
    temporary folder, removed on close()."""

    def __init__(self, args):
        self.temporary = None
        self.worktree = None
        if args.base_dir:
            self.root = os.path.abspath(args.base_dir)
            if not os.path.isfile(os.path.join(self.root, "tools", "ombrel-local", "main.js")):
                raise BenchError("%s holds no tools/ombrel-local/main.js" % self.root)
            self.revision = git("rev-parse", "--short", "HEAD", cwd=self.root) if os.path.exists(
                os.path.join(self.root, ".git")) else "?"
        else:
            if args.base.startswith("-"):
                raise BenchError("--base takes a revision, not %r" % args.base)
            self.revision = git("rev-parse", "--short", "--verify", "--end-of-options", args.base + "^{commit}")
            self.temporary = tempfile.mkdtemp(prefix="ombrel-compare-base-")
            self.worktree = os.path.join(self.temporary, "tree")
            print("worktree of %s in %s" % (self.revision, self.worktree), flush=True)
            git("worktree", "add", "--detach", self.worktree, self.revision)
            self.root = self.worktree
        try:
            link_packages(os.path.join(self.root, "tools", "ombrel-local"))
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.worktree is None:
            return
        # The link goes first so that nothing below it is touched by the removal.
        modules = os.path.join(self.worktree, "tools", "ombrel-local", "node_modules")
        if os.path.islink(modules):
            os.unlink(modules)
        try:
            git("worktree", "remove", "--force", self.worktree)
        finally:
            shutil.rmtree(self.temporary, ignore_errors=True)
            subprocess.run(["git", "worktree", "prune"], cwd=ROOT, capture_output=True)


def load():
    return " ".join("%.1f" % x for x in os.getloadavg())


def order(trees, round_number):
    return trees if round_number % 2 == 0 else list(reversed(trees))


def write_source(tree, work, emulator, library, route):
    """odbc.ini with the data source "bench" on one of the fetch benchmark's routes."""
    _, _, workgroup, extra = next(r for r in e2e.ROUTES if r[0] == route)
    tree.module.write_ini(work, library, "bench", e2e.route_source(emulator, workgroup, extra))
    return tree.module.odbc_env(work, True)


def attempt(command, env, rows, timeout):
    """(figures, None) of one client run, or (None, the error)."""
    try:
        return e2e.measure(command, env, rows, timeout), None
    except BenchError as e:
        return None, str(e)


def fetch_case(trees, args, client, library, results):
    """One client, every route, each round: tree -> route -> [rows/s per round]."""
    rates = results.setdefault("fetch", {"rows": args.rows, "rounds": []})
    for n in range(args.rounds):
        print("fetch round %d of %d, load %s" % (n + 1, args.rounds, load()), flush=True)
        figures = {}
        for tree in order(trees, n):
            with tree.module.session("ombrel-compare-", e2e.WORKGROUPS) as (work, emulator):
                for route in FETCH_ROUTES:
                    env = write_source(tree, work, emulator, library, route)
                    got, error = attempt([client, "DSN=bench", e2e.duckdb_query(args.rows), "typed"], env, args.rows,
                                         args.timeout)
                    rate = got["rows"] / got["seconds"] if got else None
                    figures.setdefault(tree.key, {})[route] = rate if got else error
                    print("  %-5s %-6s %s" % (tree.key, route, "%9.0f rows/s" % rate if got else error), flush=True)
        rates["rounds"].append(figures)


def concurrent_case(trees, args, library, results):
    """Several threads with a connection each: tree -> route -> [rows/s over all threads per round]."""
    client = os.path.join(os.path.abspath(args.build_dir), "bench", "e2e", "ombrel_e2e_concurrent_client")
    if not os.path.isfile(client):
        raise BenchError("%s not built; make it with: cmake --build %s --target ombrel_e2e_concurrent_client" % (
            os.path.relpath(client), args.build_dir))
    template = e2e.duckdb_query("{start}, {end}")
    total = args.threads * args.thread_queries * args.thread_rows
    rates = results.setdefault("concurrent", {"threads": args.threads, "queries": args.thread_queries,
                                              "rows": args.thread_rows, "rounds": []})
    for n in range(args.rounds):
        print("concurrent round %d of %d, load %s" % (n + 1, args.rounds, load()), flush=True)
        figures = {}
        for tree in order(trees, n):
            with tree.module.session("ombrel-compare-", e2e.WORKGROUPS) as (work, emulator):
                for route in CONCURRENT_ROUTES:
                    env = write_source(tree, work, emulator, library, route)
                    got, error = attempt([client, "DSN=bench", template, str(args.threads), str(args.thread_queries),
                                          str(args.thread_rows)], env, total, args.timeout)
                    rate = got["rows"] / got["seconds"] if got else None
                    figures.setdefault(tree.key, {})[route] = rate if got else error
                    print("  %-5s %-6s %s" % (tree.key, route, "%9.0f rows/s" % rate if got else error), flush=True)
        rates["rounds"].append(figures)


def abandoned_case(trees, args, results):
    """run_abandoned_memory_bench.py once per emulator, in turn; its figures as it wrote them."""
    out = results.setdefault("abandoned", {})
    script = os.path.join(HERE, "run_abandoned_memory_bench.py")
    for tree in trees:
        print("abandoned results, %s emulator, load %s" % (tree.key, load()), flush=True)
        with tempfile.TemporaryDirectory(prefix="ombrel-compare-figures-") as folder:
            path = os.path.join(folder, "figures.json")
            command = [PYTHON, script, args.build_dir, "--emulator-dir", tree.folder, "--figures", path,
                       *args.abandoned_args]
            done = subprocess.run(command)
            figures = {}
            if os.path.isfile(path):
                with open(path) as f:
                    figures = json.load(f)
            figures["passed"] = done.returncode == 0
            if done.returncode != 0 and not figures.get("failures"):
                figures["failures"] = ["the script ended with %d" % done.returncode]
            out[tree.key] = figures


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    except OSError:
        return None
    return int(m.group(1)) / 1024 if m else None


def heavy_sizes(quick):
    scale = 10 if quick else 1
    return {"n5": 5000000 // scale, "n10": 10000000 // scale, "n20": 20000000 // scale, "n50": 50000000 // scale}


def heavy_case(trees, args, client, library, results):
    """Each heavy query through each emulator and in DuckDB alone: seconds or the error."""
    sizes = heavy_sizes(args.quick)
    queries = [(name, sql.format(**sizes), rows) for name, sql, rows in HEAVY]
    out = results.setdefault("heavy", {"queries": [q[0] for q in queries], "duckdb": {}, "settle_s": args.settle})
    print("heavy queries in DuckDB alone, load %s" % load(), flush=True)
    for name, sql, rows in queries:
        got, error = attempt(["node", os.path.join(HERE, "engine_read.js"), sql], dict(os.environ), rows,
                             args.timeout)
        out["duckdb"][name] = got["seconds"] if got else error
        print("  duckdb %-28s %s" % (name, "%.2f s" % got["seconds"] if got else error), flush=True)
    for tree in trees:
        print("heavy queries through the %s emulator, load %s" % (tree.key, load()), flush=True)
        figures = out.setdefault(tree.key, {})
        with tree.module.session("ombrel-compare-", e2e.WORKGROUPS) as (work, emulator):
            env = write_source(tree, work, emulator, library, "arrow")
            for name, sql, rows in queries:
                got, error = attempt([client, "DSN=bench", sql, "text"], env, rows, args.timeout)
                figures[name] = got["seconds"] if got else error
                print("  %-5s %-28s %s" % (tree.key, name, "%.2f s" % got["seconds"] if got else error), flush=True)
            time.sleep(args.settle)
            figures["rss_after_mb"] = rss_mb(emulator.process.pid)
            after = figures["rss_after_mb"]
            print("  %-5s RSS %.0f s after the last: %s MB" % (
                tree.key, args.settle, "%.0f" % after if after else "?"), flush=True)


def folder_size(folder):
    """(bytes on disk, apparent bytes, the largest file's apparent bytes and name) under `folder`."""
    disk = apparent = 0
    largest = (0, "")
    for top, _, files in os.walk(folder):
        for name in files:
            try:
                st = os.lstat(os.path.join(top, name))
            except OSError:
                continue
            disk += st.st_blocks * 512
            apparent += st.st_size
            largest = max(largest, (st.st_size, os.path.relpath(os.path.join(top, name), folder)))
    return disk, apparent, largest


def store_case(trees, args, client, library, results):
    """The state folder after abandoned results: tree -> [(results so far, MB on disk, largest file)]."""
    out = results.setdefault("store", {"results": args.store_results, "rows": args.store_rows})
    marks = sorted({max(1, args.store_results // 6), args.store_results // 2, args.store_results})
    for tree in trees:
        print("abandoned results in the result store, %s emulator, load %s" % (tree.key, load()), flush=True)
        figures = out.setdefault(tree.key, {"marks": [], "errors": []})
        with tree.module.session("ombrel-compare-", e2e.WORKGROUPS) as (work, emulator):
            env = write_source(tree, work, emulator, library, "arrow")
            state = os.path.join(work, "state")
            started = time.monotonic()
            firsts = []
            for n in range(1, args.store_results + 1):
                k = n * (args.store_rows + 7)
                sql = STORE_QUERY.format(k=k, end=k + args.store_rows)
                got, error = attempt([client, "DSN=bench", sql, "first"], env, 1, args.timeout)
                if got:
                    firsts.append(got["seconds"])
                if error:
                    figures["errors"].append(error)
                    print("  %-5s result %d: %s" % (tree.key, n, error), flush=True)
                if n in marks:
                    disk, apparent, (size, name) = folder_size(state)
                    figures["marks"].append({"results": n, "disk_mb": disk / 2 ** 20, "apparent_mb": apparent / 2 ** 20,
                                             "largest": name, "largest_mb": size / 2 ** 20,
                                             "rss_mb": rss_mb(emulator.process.pid),
                                             "seconds": time.monotonic() - started,
                                             "first_row_s": statistics.median(firsts) if firsts else None})
                    print("  %-5s after %d in %.0f s: state folder %.0f MB on disk (%.0f MB apparent), largest %s "
                          "%.0f MB; first row in %s s (median)" % (
                              tree.key, n, time.monotonic() - started, disk / 2 ** 20, apparent / 2 ** 20, name,
                              size / 2 ** 20, "%.2f" % statistics.median(firsts) if firsts else "?"), flush=True)


def big_case(trees, args, client, library, results):
    """A read of --big-rows rows to the end on every route: tree -> route -> rows/s or the error."""
    out = results.setdefault("big", {"rows": args.big_rows})
    sql = BIG_QUERY.format(n=args.big_rows)
    for tree in trees:
        print("%d-row reads, %s emulator, load %s" % (args.big_rows, tree.key, load()), flush=True)
        with tree.module.session("ombrel-compare-", e2e.WORKGROUPS) as (work, emulator):
            for route in FETCH_ROUTES:
                env = write_source(tree, work, emulator, library, route)
                got, error = attempt([client, "DSN=bench", sql, "text"], env, args.big_rows, args.big_timeout)
                out.setdefault(tree.key, {})[route] = {"seconds": got["seconds"]} if got else {"error": error}
                print("  %-5s %-6s %s" % (tree.key, route, "whole in %.1f s" % got["seconds"] if got else error),
                      flush=True)


CLIENT = os.path.join(HERE, "compare_client.py")
GONE_QUERY = "SELECT i AS id, 'r' || i::VARCHAR AS s, i * 1.5 AS d FROM range(0, 3000000) t(i) ORDER BY i"
GONE_ROUTES = ("arrow", "csv")
PROBES = (("csv_100", "CSV 100 rows"), ("csv_300k", "CSV 300,000 rows"), ("arrow_100", "Arrow 100 rows"))
WIDE_QUERY = "SELECT i AS id, repeat(chr({letter}), {width}) || i::VARCHAR AS s FROM range({start}, {end}) t(i)"
MIB = 1048576


class RssWatch:
    """Samples an emulator's VmRSS every 0.2 s: the peak since the last mark, and a kill once the RSS
    passes the ceiling, so that a result kept in memory cannot take the machine."""

    def __init__(self, pid, ceiling_mb):
        self.pid = pid
        self.ceiling_mb = ceiling_mb
        self.killed_at_mb = None
        self.peak_mb = self.now() or 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def now(self):
        return rss_mb(self.pid)

    def loop(self):
        while not self.stop.wait(0.2):
            rss = self.now()
            if rss is None:
                return
            self.peak_mb = max(self.peak_mb, rss)
            if rss > self.ceiling_mb:
                self.killed_at_mb = rss
                os.kill(self.pid, 9)
                return

    def mark(self):
        """The peak since the last mark; the next peak starts from now."""
        peak, self.peak_mb = self.peak_mb, self.now() or 0
        return peak

    def close(self):
        self.stop.set()
        self.thread.join()


@contextlib.contextmanager
def logged_session(tree):
    """tree.module.session with the emulator's standard error in a file: (folder, emulator, log path).
    The emulator inherits the file as its descriptor 2 when it starts, and a TMPDIR of its own, so
    that what it leaves there when the watchdog kills it goes with the session; ours are back right
    after it starts."""
    with tempfile.TemporaryDirectory(prefix="ombrel-compare-log-") as folder:
        log = os.path.join(folder, "emulator.err")
        private_tmp = os.path.join(folder, "tmp")
        os.mkdir(private_tmp)
        with contextlib.ExitStack() as stack:
            saved = os.dup(2)
            saved_tmp = os.environ.get("TMPDIR")
            try:
                with open(log, "w") as f:
                    os.dup2(f.fileno(), 2)
                os.environ["TMPDIR"] = private_tmp
                work, emulator = stack.enter_context(tree.module.session("ombrel-compare-", e2e.WORKGROUPS))
            finally:
                os.dup2(saved, 2)
                os.close(saved)
                if saved_tmp is None:
                    os.environ.pop("TMPDIR", None)
                else:
                    os.environ["TMPDIR"] = saved_tmp
            yield work, emulator, log


def log_lines(log, text):
    try:
        with open(log, errors="replace") as f:
            return [line.rstrip("\n") for line in f if text in line]
    except OSError:
        return []


def write_sources(tree, work, emulator, library, routes):
    """odbc.ini with a data source named after each of `routes` (the fetch benchmark's) and odbcinst.ini;
    the environment that reads them."""
    sources = []
    for route in routes:
        _, _, workgroup, extra = next(r for r in e2e.ROUTES if r[0] == route)
        sources.append((route, e2e.route_source(emulator, workgroup, extra)))
    tree.module.write_ini(work, library, *sources[0])
    tree.module.write_private(os.path.join(work, "odbc.ini"), "".join(
        "[%s]\n" % name + "".join("%s = %s\n" % kv for kv in settings.items()) for name, settings in sources))
    return tree.module.odbc_env(work, True)


def client_run(arguments, env, timeout):
    """(the JSON line of one compare_client.py program, None) or (None, the error); `seconds` added."""
    started = time.monotonic()
    try:
        done = subprocess.run([PYTHON, CLIENT, *arguments], env=env, capture_output=True, text=True,
                              timeout=timeout, errors="replace")
    except subprocess.TimeoutExpired:
        return None, "%s did not finish within %g s" % (arguments[0], timeout)
    seconds = time.monotonic() - started
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    got = json.loads(lines[-1]) if lines else {}
    if done.returncode != 0 or not lines or "error" in got:
        return None, "%s failed (%d): %s %s" % (arguments[0], done.returncode, got.get("error", done.stdout[-500:]),
                                                done.stderr.strip()[-500:])
    got["wall_s"] = seconds
    return got, None


def query_states(emulator):
    """Executions in the control listing by state, or None when the listing does not answer."""
    try:
        listing = emulator.control("GET", "/_queries")
    except Exception:  # noqa: BLE001 (a busy or ended emulator: the figure is left out)
        return None
    counts = {}
    for q in listing:
        counts[q.get("State", "?")] = counts.get(q.get("State", "?"), 0) + 1
    return counts


class StatePoll:
    """The most executions RUNNING in the control listing, asked once a second until close()."""

    def __init__(self, emulator):
        self.emulator = emulator
        self.most = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            states = query_states(self.emulator)
            if states is not None:
                self.most = max(self.most or 0, states.get("RUNNING", 0))
            if self.stop.wait(1.0):
                return

    def close(self):
        self.stop.set()
        self.thread.join()
        return self.most


def gone_delays(programs):
    """Each program's lifetime in ms: 60 to 1,460 evenly spread, in an order shuffled the same way for
    every emulator."""
    if programs == 1:
        return [760]
    delays = [60 + round(1400 * n / (programs - 1)) for n in range(programs)]
    random.Random(166).shuffle(delays)
    return delays


def leave_programs(env, args):
    """args.gone_programs programs, args.gone_jobs at a time, each ending mid-query: where each ended."""
    endings = {}
    errors = []
    delays = gone_delays(args.gone_programs)
    for first in range(0, len(delays), args.gone_jobs):
        running = []
        for n in range(first, min(len(delays), first + args.gone_jobs)):
            route = GONE_ROUTES[(n // 2) % 2]
            running.append((route, subprocess.Popen(
                [PYTHON, CLIENT, "leave", route, GONE_QUERY, str(delays[n])], env=env,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")))
        for route, child in running:
            try:
                out, err = child.communicate(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
                errors.append("a leaving program did not end within %g s" % args.timeout)
                continue
            lines = [line for line in out.splitlines() if line.startswith("{")]
            got = json.loads(lines[-1]) if lines else {}
            if "ending" not in got:
                errors.append("a leaving program failed (%d): %s %s" % (child.returncode, out[-300:], err[-300:]))
                continue
            key = "%s %s" % (route, got["ending"])
            endings[key] = endings.get(key, 0) + 1
    return endings, errors


def gone_case(trees, args, library, results):
    """Programs that end mid-query, then a new client's queries: tree -> figures."""
    out = results.setdefault("gone", {"programs": args.gone_programs, "at_once": args.gone_jobs,
                                      "settle_s": args.settle})
    for tree in trees:
        print("%d programs ending mid-query, then a new client, %s emulator, load %s" % (
            args.gone_programs, tree.key, load()), flush=True)
        f = out.setdefault(tree.key, {})
        with logged_session(tree) as (work, emulator, log):
            env = write_sources(tree, work, emulator, library, GONE_ROUTES)
            watch = RssWatch(emulator.process.pid, args.ceiling_mb)
            try:
                f["idle"], error = client_run(["probe", "csv", "arrow", str(10 ** 9)], env, args.timeout)
                if error:
                    f["idle"] = {"error": error}
                print("  %-5s idle:  %s" % (tree.key, probe_text(f["idle"])), flush=True)
                f["rss_before_mb"] = watch.now()
                watch.mark()
                started = time.monotonic()
                f["endings"], f["leave_errors"] = leave_programs(env, args)
                f["leave_s"] = time.monotonic() - started
                f["states_before_probe"] = query_states(emulator)
                print("  %-5s %d programs ended in %.0f s (%s); then %s" % (
                    tree.key, args.gone_programs, f["leave_s"], ", ".join(
                        "%s %d" % kv for kv in sorted(f["endings"].items())), f["states_before_probe"]), flush=True)
                for e in f["leave_errors"][:3]:
                    print("  %-5s %s" % (tree.key, e), flush=True)
                poll = StatePoll(emulator)
                try:
                    f["after"], error = client_run(["probe", "csv", "arrow", str(2 * 10 ** 9)], env, args.timeout)
                finally:
                    f["running_most"] = poll.close()
                if error:
                    f["after"] = {"error": error}
                print("  %-5s after: %s; at most %s executions RUNNING meanwhile" % (
                    tree.key, probe_text(f["after"]), f["running_most"]), flush=True)
                time.sleep(args.settle)
                f["rss_settled_mb"] = watch.now()
                f["states_settled"] = query_states(emulator)
                f["rss_peak_mb"] = watch.mark()
                f["stays_in_memory"] = len(log_lines(log, "stays in memory"))
            finally:
                watch.close()
                f["killed_at_mb"] = watch.killed_at_mb
            print("  %-5s RSS before %s MB, peak %s MB, %.0f s after %s MB%s" % (
                tree.key, mb_text(f.get("rss_before_mb")), mb_text(f.get("rss_peak_mb")), args.settle,
                mb_text(f.get("rss_settled_mb")), "; KILLED at %.0f MB" % watch.killed_at_mb
                if watch.killed_at_mb else ""), flush=True)


def mb_text(value):
    return "%.0f" % value if isinstance(value, (int, float)) else "?"


def probe_text(figures):
    if "error" in figures:
        return "error: " + figures["error"][:300]
    return ", ".join("%s %.2f s" % (label, figures[key]) for key, label in PROBES)


def wide_sql(n, rows, width):
    """The n-th wide query: its own letter and range, so that no two are the same."""
    start = (n + 1) * 10 ** 7 + width
    return WIDE_QUERY.format(letter=65 + n % 26, width=width, start=start, end=start + rows)


def wide_group(tree, emulator, env, log, watch, args, route, rows, width, first_n):
    """args.wide_results results of `rows` x `width` left after their first row on `route`."""
    g = {"route": route, "rows": rows, "width": width, "results": args.wide_results, "errors": []}
    logged = len(log_lines(log, "stays in memory"))
    watch.mark()
    started = time.monotonic()
    firsts = []
    for n in range(args.wide_results):
        got, error = client_run(["preview", route, wide_sql(first_n + n, rows, width)], env, args.timeout)
        if watch.killed_at_mb:
            g["errors"].append("the watchdog killed the emulator at %.0f MB" % watch.killed_at_mb)
            break
        if error:
            g["errors"].append(error)
        else:
            firsts.append(got["wall_s"])
        rss = watch.now()
        if n == 0:
            g["rss_first_mb"] = rss
        g["rss_last_mb"] = rss
        g["done"] = n + 1
    g["seconds"] = time.monotonic() - started
    g["first_row_s"] = statistics.median(firsts) if firsts else None
    if not watch.killed_at_mb:
        time.sleep(args.settle)
    g["rss_settled_mb"] = watch.now()
    g["rss_peak_mb"] = watch.mark()
    stays = log_lines(log, "stays in memory")[logged:]
    g["stays_in_memory"] = len(stays)
    g["log_sample"] = stays[0][:300] if stays else None
    print("  %-5s %d x %s on %s, %d left in %.0f s: RSS after the first %s MB, after the last %s MB, peak %s MB, "
          "%.0f s after %s MB; \"stays in memory\" %d times%s" % (
              tree.key, rows, size_text(width), route, g.get("done", 0), g["seconds"], mb_text(g.get("rss_first_mb")),
              mb_text(g.get("rss_last_mb")), mb_text(g["rss_peak_mb"]), args.settle, mb_text(g["rss_settled_mb"]),
              g["stays_in_memory"], "; %d errors, first: %s" % (len(g["errors"]), g["errors"][0][:300])
              if g["errors"] else ""), flush=True)
    return g


def size_text(width):
    return "%d MiB" % (width // MIB) if width % MIB == 0 else "%d KiB" % (width // 1024)


def wide_case(trees, args, library, results):
    """Wide results left after their first row, and one read whole: tree -> figures."""
    out = results.setdefault("wide", {"results": args.wide_results, "settle_s": args.settle})
    groups = [[("pages", 128, MIB), ("arrow", 128, MIB)], [("pages", args.wide_rows, 16384)]]
    for tree in trees:
        print("wide results left after their first row, %s emulator, load %s" % (tree.key, load()), flush=True)
        f = out.setdefault(tree.key, {"groups": []})
        n = 0
        for sessions in groups:
            with logged_session(tree) as (work, emulator, log):
                env = write_sources(tree, work, emulator, library, ("pages", "arrow"))
                watch = RssWatch(emulator.process.pid, args.ceiling_mb)
                try:
                    for route, rows, width in sessions:
                        f["groups"].append(wide_group(tree, emulator, env, log, watch, args, route, rows, width, n))
                        n += args.wide_results
                        if watch.killed_at_mb:
                            break
                finally:
                    watch.close()
        with logged_session(tree) as (work, emulator, log):
            env = write_sources(tree, work, emulator, library, ("pages",))
            watch = RssWatch(emulator.process.pid, args.ceiling_mb)
            try:
                got, error = client_run(["whole", "pages", wide_sql(n, 128, MIB), "128"], env, args.timeout)
            finally:
                watch.close()
            f["whole"] = {"seconds": got["wall_s"], "rss_peak_mb": watch.peak_mb} if got else {"error": error}
            print("  %-5s 128 x 1 MiB read whole on pages: %s" % (
                tree.key, "every value right in %.1f s, RSS peak %.0f MB" % (got["wall_s"], watch.peak_mb)
                if got else error), flush=True)


def ratio_line(label, base_values, this_values, unit="rows/s"):
    """base and this tree's medians and this tree's over the base's, round by round (None where a round
    failed on either side)."""
    pairs = [(b, t) for b, t in zip(base_values, this_values) if isinstance(b, float) and isinstance(t, float)]
    def show(values):
        numbers = [v for v in values if isinstance(v, float)]
        failed = len(values) - len(numbers)
        text = "%10.0f" % statistics.median(numbers) if numbers else "%10s" % "failed"
        return text + (" (%d failed)" % failed if failed and numbers else "")
    ratios = [t / b for b, t in pairs]
    text = "%-30s %s %s %s" % (label, show(base_values), show(this_values), unit)
    if ratios:
        text += "   %.2fx (rounds: %s)" % (statistics.median(ratios), " ".join("%.2f" % r for r in ratios))
    return text


def seconds_text(value):
    return "%.2f s" % value if isinstance(value, (int, float)) else "error: %s" % value


def table(results, base, this):
    """The figures, each beside the other emulator's and as a ratio."""
    print(flush=True)
    print("=" * 100)
    print("base: %s   this: %s   machine: %d cores, %.0f GB; load at start %s, at end %s" % (
        base, this, os.cpu_count(), results["memory_gb"], results["load_start"], results["load_end"]))
    print("%-30s %10s %10s          this/base (median of rounds; each round)" % ("", "base", "this"))
    for case, routes in (("fetch", FETCH_ROUTES), ("concurrent", CONCURRENT_ROUTES)):
        if case not in results:
            continue
        rounds = results[case]["rounds"]
        for route in routes:
            series = {key: [r.get(key, {}).get(route) for r in rounds] for key in ("base", "this")}
            print(ratio_line("%s %s" % (case, route), series["base"], series["this"]))
        errors = {str(v) for r in rounds for t in r.values() for v in t.values() if isinstance(v, str)}
        for e in sorted(errors)[:4]:
            print("   error: %s" % e[:300])
    if "abandoned" in results:
        for key in ("base", "this"):
            f = results["abandoned"].get(key)
            if f is None:
                continue
            routes = ", ".join("%s %d queries %.0f-%.0f MB growth %.2f" % (
                r, v["queries"], v["min_mb"], v["max_mb"], v["growth"]) for r, v in f.get("routes", {}).items())
            idle = f.get("idle", {}).get("rss_mb")
            print("abandoned %-5s peak %s MB, idle %s MB, %s; %s" % (
                key, "%.0f" % f["peak_hwm_mb"] if f.get("peak_hwm_mb") else "?",
                "%.0f" % idle if idle else "?", routes or "no route finished",
                "passed" if f.get("passed") else "FAILED: " + "; ".join(f.get("failures", []))[:300]))
    if "heavy" in results:
        h = results["heavy"]
        for name in h["queries"]:
            print("heavy %-26s duckdb %-10s base %-10s this %s" % (
                name, seconds_text(h["duckdb"].get(name))[:60], seconds_text(h.get("base", {}).get(name))[:60],
                seconds_text(h.get("this", {}).get(name))[:200]))
        print("heavy: RSS %.0f s after the last query: base %s MB, this %s MB" % (
            h["settle_s"], *["%.0f" % h[k]["rss_after_mb"] if h.get(k, {}).get("rss_after_mb") else "?"
                             for k in ("base", "this")]))
    if "store" in results:
        for key in ("base", "this"):
            f = results["store"].get(key)
            if f:
                print("store %-5s %s%s" % (key, ", ".join("after %d: %.0f MB on disk (largest file %.0f MB)" % (
                    m["results"], m["disk_mb"], m["largest_mb"]) for m in f["marks"]) + (
                    "; first row in %.2f s (median), %.0f s in all" % (f["marks"][-1]["first_row_s"] or 0,
                                                                     f["marks"][-1]["seconds"]) if f["marks"] else ""),
                    "; %d errors, first: %s" % (len(f["errors"]), f["errors"][0][:200]) if f["errors"] else ""))
    if "big" in results:
        for key in ("base", "this"):
            f = results["big"].get(key, {})
            print("%d rows %-5s %s" % (results["big"]["rows"], key, ", ".join(
                "%s %s" % (r, "%.1f s" % v["seconds"] if "seconds" in v else "error: " + v["error"][:120])
                for r, v in f.items())))
    if "gone" in results:
        gone_table(results["gone"])
    if "wide" in results:
        wide_table(results["wide"])


def seconds_or_error(figures, key):
    value = figures.get(key) if isinstance(figures, dict) else None
    return "%.2f s" % value if isinstance(value, (int, float)) else "error"


def running_text(states):
    return "?" if states is None else str(states.get("RUNNING", 0))


def gone_table(g):
    print("gone: %d programs (%d at once) ending mid-query, then a new client's queries (seconds as it saw them; "
          "after/idle, and this/base after)" % (g["programs"], g["at_once"]))
    print("  %-18s %10s %10s %10s %10s %10s %10s %10s" % ("", "base idle", "base after", "x idle", "this idle",
                                                         "this after", "x idle", "this/base"))
    for key, label in PROBES:
        cells = []
        after = {}
        for tree in ("base", "this"):
            f = g.get(tree, {})
            idle, late = f.get("idle", {}).get(key), f.get("after", {}).get(key)
            after[tree] = late
            cells += [seconds_or_error(f.get("idle", {}), key), seconds_or_error(f.get("after", {}), key),
                      "%.1fx" % (late / idle) if isinstance(idle, float) and isinstance(late, float) and idle else "-"]
        both = all(isinstance(after[t], float) for t in after)
        print("  %-18s %10s %10s %10s %10s %10s %10s %10s" % (
            label, *cells, "%.2fx" % (after["this"] / after["base"]) if both and after["base"] else "-"))
    for tree in ("base", "this"):
        f = g.get(tree)
        if not f:
            continue
        print("  %-5s programs ended: %s in %.0f s; RUNNING after them %s, at most %s during the new client's queries, "
              "%s %.0f s later; RSS before %s MB, peak %s MB, %.0f s after %s MB%s%s" % (
                  tree, ", ".join("%s %d" % kv for kv in sorted(f.get("endings", {}).items())), f.get("leave_s", 0),
                  running_text(f.get("states_before_probe")), f.get("running_most", "?"),
                  running_text(f.get("states_settled")), g["settle_s"], mb_text(f.get("rss_before_mb")),
                  mb_text(f.get("rss_peak_mb")), g["settle_s"], mb_text(f.get("rss_settled_mb")),
                  "; KILLED at %.0f MB" % f["killed_at_mb"] if f.get("killed_at_mb") else "",
                  "; errors: %s" % "; ".join(f["leave_errors"][:2])[:300] if f.get("leave_errors") else ""))


def wide_table(w):
    print("wide: %d results per group left after their first row (RSS in MB; \"stays in memory\" lines logged)" % (
        w["results"]))
    print("  %-5s %-22s %8s %8s %8s %8s %8s %10s" % ("", "group", "first", "last", "peak", "settled", "stays",
                                                      "first row"))
    for tree in ("base", "this"):
        f = w.get(tree)
        if not f:
            continue
        for grp in f["groups"]:
            print("  %-5s %-22s %8s %8s %8s %8s %8d %10s%s" % (
                tree, "%d x %s on %s" % (grp["rows"], size_text(grp["width"]), grp["route"]),
                mb_text(grp.get("rss_first_mb")), mb_text(grp.get("rss_last_mb")), mb_text(grp.get("rss_peak_mb")),
                mb_text(grp.get("rss_settled_mb")), grp["stays_in_memory"],
                "%.2f s" % grp["first_row_s"] if grp.get("first_row_s") else "-",
                "  %d of %d; %d errors, first: %s" % (grp.get("done", 0), grp["results"], len(grp["errors"]),
                                                      grp["errors"][0][:200]) if grp["errors"] else ""))
        whole = f.get("whole", {})
        print("  %-5s 128 x 1 MiB read whole on pages: %s" % (
            tree, "right, %.1f s, RSS peak %.0f MB" % (whole["seconds"], whole["rss_peak_mb"]) if "seconds" in whole
            else "error: %s" % whole.get("error", "?")[:300]))


def this_label(root=ROOT):
    if not os.path.exists(os.path.join(root, ".git")):
        return "?"
    head = git("rev-parse", "--short", "HEAD", cwd=root)
    # The npm packages linked into a worktree are no change of its emulator.
    dirty = git("status", "--porcelain", "--", "tools/ombrel-local", ":!tools/ombrel-local/node_modules", cwd=root)
    return head + (" with uncommitted emulator changes" if dirty else "")


def memory_gb():
    with open("/proc/meminfo") as f:
        return int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1)) / 2 ** 20


def compare(args, cases, client, library, this_root, results):
    """One base beside this tree's emulator: every chosen case, its table printed; figures in `results`."""
    base = BaseCheckout(args)
    results.update({"load_start": load(), "memory_gb": memory_gb()})
    try:
        trees = [Tree("base", base.revision, base.root), Tree("this", this_label(this_root), this_root)]
        for tree in trees:
            check_tools(pyodbc=False, emulator=tree.folder)
        results["base"], results["this"] = trees[0].label, trees[1].label
        print("base %s (%s), this %s; %d cores, load %s" % (
            trees[0].label, base.root, trees[1].label, os.cpu_count(), load()), flush=True)
        try:
            if "fetch" in cases:
                fetch_case(trees, args, client, library, results)
            if "concurrent" in cases:
                concurrent_case(trees, args, library, results)
            if "abandoned" in cases:
                abandoned_case(trees, args, results)
            if "gone" in cases:
                gone_case(trees, args, library, results)
            if "wide" in cases:
                wide_case(trees, args, library, results)
            if args.heavy:
                heavy_case(trees, args, client, library, results)
            if args.store:
                store_case(trees, args, client, library, results)
            if args.big_rows:
                big_case(trees, args, client, library, results)
        finally:
            results["load_end"] = load()
        table(results, trees[0].label, trees[1].label)
    finally:
        base.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--base", default="02365368", help="the commit whose emulator this tree's is compared with; "
                        "several, comma-separated, run one after another")
    parser.add_argument("--base-dir", help="a checkout of the other emulator's tree to use as it is (kept); "
                        "several, comma-separated, run one after another")
    parser.add_argument("--this-dir", help="a checkout whose emulator stands for this tree's (this checkout's)")
    parser.add_argument("--quick", action="store_true", help="fewer rows and rounds, to try the script")
    parser.add_argument("--cases", default="fetch,concurrent,abandoned",
                        help="some of fetch,concurrent,abandoned,gone,wide")
    parser.add_argument("--rounds", type=int, help="alternated rounds of fetch and concurrent (3; 2 with --quick)")
    parser.add_argument("--rows", type=int, help="rows of the one-client read (1000000; 100000 with --quick)")
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--thread-queries", type=int, help="queries per thread (30; 5 with --quick)")
    parser.add_argument("--thread-rows", type=int, default=3000)
    parser.add_argument("--abandoned-args", help="arguments for run_abandoned_memory_bench.py, in one string "
                        "(\"--rounds 20 --thread-queries 10\"; a short run with --quick)")
    parser.add_argument("--heavy", action="store_true", help="the heavy single queries beside DuckDB alone")
    parser.add_argument("--store", action="store_true", help="the state folder's size after abandoned results")
    parser.add_argument("--store-results", type=int, help="abandoned results for --store (60; 6 with --quick)")
    parser.add_argument("--big-rows", type=int, default=0, help="also read this many rows whole on every route")
    parser.add_argument("--gone-programs", type=int, help="programs ending mid-query for gone (80; 8 with --quick)")
    parser.add_argument("--gone-jobs", type=int, default=2, help="of them at once")
    parser.add_argument("--wide-results", type=int, help="results per group for wide (20; 4 with --quick)")
    parser.add_argument("--wide-rows", type=int, help="rows of the 16 KiB results (20000; 2000 with --quick)")
    parser.add_argument("--ceiling-mb", type=int, default=8192,
                        help="gone and wide: an emulator past this RSS is killed and its case fails")
    parser.add_argument("--settle", type=float, help="seconds after the heavy, gone and wide cases' last query "
                        "before their last RSS (30; 5 with --quick)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds a client run may take")
    parser.add_argument("--big-timeout", type=float, default=900)
    parser.add_argument("--json", help="also write every figure to this file")
    args = parser.parse_args()
    quick = args.quick
    args.rounds = args.rounds or (2 if quick else 3)
    args.rows = args.rows or (100000 if quick else 1000000)
    args.thread_queries = args.thread_queries or (5 if quick else 30)
    args.store_results = args.store_results or (6 if quick else 60)
    args.store_rows = 300000 if quick else 3000000
    args.settle = args.settle if args.settle is not None else (5 if quick else 30)
    args.gone_programs = args.gone_programs or (8 if quick else 80)
    args.wide_results = args.wide_results or (4 if quick else 20)
    args.wide_rows = args.wide_rows or (2000 if quick else 20000)
    if min(args.gone_programs, args.gone_jobs, args.wide_results, args.wide_rows) < 1:
        parser.error("--gone-programs, --gone-jobs, --wide-results and --wide-rows take a positive number")
    abandoned = args.abandoned_args or ("--rounds 8 --rows 1000000 --threads 4 --thread-queries 2 --settle 5 "
                                        "--no-full-read" if quick else "--rounds 20 --thread-queries 10")
    args.abandoned_args = abandoned.split()
    cases = [c for c in args.cases.split(",") if c]
    unknown = set(cases) - {"fetch", "concurrent", "abandoned", "gone", "wide"}
    if unknown:
        parser.error("--cases takes some of fetch,concurrent,abandoned,gone,wide, not %s" % ",".join(sorted(unknown)))

    client, library = built_programs(args.build_dir)
    check_tools(pyodbc=bool({"abandoned", "gone", "wide"} & set(cases)))
    this_root = os.path.abspath(args.this_dir) if args.this_dir else ROOT
    if not os.path.isfile(os.path.join(this_root, "tools", "ombrel-local", "main.js")):
        raise BenchError("%s holds no tools/ombrel-local/main.js" % this_root)
    if this_root != ROOT:
        link_packages(os.path.join(this_root, "tools", "ombrel-local"))
    # Several bases run one after another, each beside this tree's emulator, with their figures in
    # one --json file: a list then, in the order given.
    bases = [("base_dir", b) for b in args.base_dir.split(",") if b] if args.base_dir else \
        [("base", b) for b in args.base.split(",") if b]
    if not bases:
        parser.error("--base or --base-dir names no tree")
    runs = []
    try:
        for kind, value in bases:
            one = argparse.Namespace(**vars(args))
            one.base, one.base_dir = (value, None) if kind == "base" else (None, value)
            runs.append({})
            compare(one, cases, client, library, this_root, runs[-1])
    finally:
        if args.json and runs:
            with open(args.json, "w") as f:
                json.dump(runs[0] if len(runs) == 1 else runs, f, indent=1)
        if len(runs) > 1:
            for results in runs:
                if "load_end" in results:
                    table(results, results["base"], results["this"])
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
