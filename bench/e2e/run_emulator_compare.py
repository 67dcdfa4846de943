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
Optional:
  --heavy     five memory-hungry single queries through the driver (Arrow route) beside DuckDB
              alone (the emulator's own @duckdb/node-api, default settings): time or error each,
              and each emulator's RSS some seconds after the last.
  --store     the state folder's size after 60 abandoned results of a 3M-row md5 query, each read
              to its first row before the connection closes.
  --big-rows N  a read of N rows of three columns to the end on every route (10M for the issue's
              figure): time or error each.

    run_emulator_compare.py BUILD_DIR [--base REV | --base-dir DIR] [--quick] [--rounds N]
        [--cases fetch,concurrent,abandoned] [--heavy] [--store] [--big-rows N] [--json FILE]

Without --base-dir the other commit (default 02365368) is checked out as a detached worktree in a
temporary folder outside the checkout, its emulator's npm packages linked from this tree when both
lockfiles are the same (`npm ci` there otherwise), and the worktree is removed at the end. Rounds
alternate the order of the two emulators (base first in odd rounds, this tree first in even ones),
each round with fresh emulators. Figures only; nothing is asserted on time.
"""

import argparse
import filecmp
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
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


def this_label():
    head = git("rev-parse", "--short", "HEAD")
    dirty = git("status", "--porcelain", "--", "tools/ombrel-local")
    return head + (" with uncommitted emulator changes" if dirty else "")


def memory_gb():
    with open("/proc/meminfo") as f:
        return int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1)) / 2 ** 20


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--base", default="02365368", help="the commit whose emulator this tree's is compared with")
    parser.add_argument("--base-dir", help="a checkout of the other emulator's tree to use as it is (kept)")
    parser.add_argument("--quick", action="store_true", help="fewer rows and rounds, to try the script")
    parser.add_argument("--cases", default="fetch,concurrent,abandoned")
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
    parser.add_argument("--settle", type=float, help="seconds after the heavy queries before the RSS (30; 5)")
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
    abandoned = args.abandoned_args or ("--rounds 8 --rows 1000000 --threads 4 --thread-queries 2 --settle 5 "
                                        "--no-full-read" if quick else "--rounds 20 --thread-queries 10")
    args.abandoned_args = abandoned.split()
    cases = [c for c in args.cases.split(",") if c]
    unknown = set(cases) - {"fetch", "concurrent", "abandoned"}
    if unknown:
        parser.error("--cases takes some of fetch,concurrent,abandoned, not %s" % ",".join(sorted(unknown)))

    client, library = built_programs(args.build_dir)
    check_tools(pyodbc="abandoned" in cases)
    base = BaseCheckout(args)
    results = {"load_start": load(), "memory_gb": memory_gb()}
    try:
        trees = [Tree("base", base.revision, base.root), Tree("this", this_label(), ROOT)]
        check_tools(pyodbc=False, emulator=trees[0].folder)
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
            if args.heavy:
                heavy_case(trees, args, client, library, results)
            if args.store:
                store_case(trees, args, client, library, results)
            if args.big_rows:
                big_case(trees, args, client, library, results)
        finally:
            results["load_end"] = load()
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(results, f, indent=1)
        table(results, trees[0].label, trees[1].label)
    finally:
        base.close()
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
