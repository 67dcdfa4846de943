#!/usr/bin/env python3
"""The driver when the C library's allocator fails, through unixODBC with the UTF-16 library against the
local emulator, on each result route (Arrow, pages, newline-delimited JSON, CSV objects).

A C client (alloc_failures_client.c) runs under the preloaded injector (alloc_failures.c): connect,
a 3,000-row query of six types fetched into a checksum, SQLTables, disconnect, free. The sweep runs it
clean, then with the Nth allocation failing for every N of the first few hundred after the driver is
loaded and for a spread over connect, execute, fetch, the catalog call and disconnect; with the k-th
allocation failing inside each function of a list of set-up and request sites; with seeded
probabilities; with a thread refused; and it loads the driver with its k-th allocation failing for
every k of the load. Allocations are counted only while the driver's code is on the stack and the
driver manager's is not inside it, so that a failure lands in the driver (or a library it calls), not
in the driver manager.

Further modes fail allocations only on threads other than the client's or only on threads the driver
started, only through realloc or only through calloc, at higher seeded rates, and in a client that
also prepares and executes with bound parameters, reads a long text in pieces, calls SQLMoreResults
and the catalog functions and opens a second connection (on a thread of its own for a thread's first
call into the driver).

Every run must end with the exit status 0, every SQL_ERROR carrying a diagnostic record that could be
read at once with failures still on, every failed call succeeding when tried again with failures
paused (a fetch may instead say that the result was lost and the statement is to be executed again),
the right rows when the query and fetch succeeded or were taken up again, and only requests to the
emulator that carry a signature. A failure reported with another SQLSTATE than HY001 is counted and
shown, not failed: the sweep's summary names each with the first failure's stack. A process the C
library's loader ended because it could not make the driver's thread-local block for a thread (exit
127) fails the run: the driver's block is small enough to be placed when it is loaded.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_FAULT_INJECTOR, OMBREL_SWEEP_CLIENT,
OMBREL_SOURCE_DIR (the project); OMBREL_SWEEP_JOBS (2), OMBREL_SWEEP_REPORT (a file for every run's
outcome as JSON), OMBREL_SWEEP_ONLY (a comma-separated list of modes to run).
"""

import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
DRIVER = os.path.join(DRIVER_DIR, "libombrelodbcw.so")
INJECTOR = os.environ.get("OMBREL_FAULT_INJECTOR", "")
CLIENT = os.environ.get("OMBREL_SWEEP_CLIENT", "")
JOBS = int(os.environ.get("OMBREL_SWEEP_JOBS", "2"))
REPORT = os.environ.get("OMBREL_SWEEP_REPORT", "")
ONLY = set(m for m in os.environ.get("OMBREL_SWEEP_ONLY", "").split(",") if m)

WORKGROUPS = ombrel_local.ROUTE_WORKGROUPS
ROUTES = ombrel_local.ROUTES
ROWS = 3000
QUERY = ("SELECT CAST(i AS INTEGER) AS n, i * 1000003 AS big, i / 7.0 AS ratio, 'row ' || i || repeat('x', i %% 13) AS "
         "label, DATE '2020-01-01' + CAST(i AS INTEGER) AS day, CAST(i AS DECIMAL(12, 2)) / 8 AS amount "
         "FROM range(%d) t(i) ORDER BY i" % ROWS)
TABLE = "sweep_listed"

# Set-up and request sites: the k-th allocation inside each fails, for k up to what a clean run makes
# there (at most SITE_KS of them, spread). C functions by name; C++ ones by a part of their mangled name
# looked up in the driver's symbol table.
SITES = [
    "kevent", "nvx_event_loop_new_with_kqueue", "nvx_event_loop_group_new_default", "OnLibraryInit",
    "nvx_wrapped_cf_allocator_new", "s_tls_ctx_new", "nvx_zib_platform_info_loader_new",
    "nvx_hpack_static_table_init", "nvx_auth_library_clean_up", "nvx_zib_library_init", "s_context_put",
    "s_event_loop_group_shutdown_sync", "InsertDiagnosticRecord", "CurlHttpClient11SendRequest",
    "nvx_endpoints_request_context_add_string", "curl_slist_append", "ensureInitialized",
]
# unixODBC's own failures are not under test (its installer library truncates odbc.ini when its
# fopen cannot allocate, and crashes at others): allocations it makes when the driver calls it pass.
# Nor are those of the system's TLS library under libcurl: when its random generator's set-up finds no
# memory it keeps that failure for the rest of the process ("Insufficient randomness" on every later
# connection) or later takes a lock it never made (SIGSEGV in RAND_get0_primary).
DRIVER_ONLY = {"WITHIN": "libombrelodbcw.so", "EXCLUDE": "libodbcinst.so.2,libodbc.so.2,libcrypto.so.3,libssl.so.3"}
# Sites in the libraries the driver calls, named as they export them.
EXTERNAL_SITES = {"curl_slist_append"}
SITE_KS = 12
FIRST_N = 300
SPREAD_PER_PHASE = 8
SEEDS = {"1e-4": 6, "1e-3": 6}
THREAD_KS = 6
# The client's extra calls (bound parameters, a long text in pieces, SQLMoreResults, the catalog calls,
# a second connection) are made in these modes' runs.
EXTRA = {"SWEEP_EXTRA": 1}
EXTRA_SEEDS = {"3e-4": 4, "2e-3": 4, "1e-2": 4}
# Runs for each route of the modes that fail the Nth allocation of a kind or on some threads.
SPREAD_KS = 10
# A fetch that cannot take up its result again says so, in place of the memory error.
LOST = "was lost"


def _symbols(library):
    """The driver's function symbols: {name: ...} from its symbol table."""
    out = subprocess.run(["nm", "--defined-only", library], capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in out.splitlines() if len(line.split()) == 3 and line.split()[1] in "tTwW"]


def _site_names(symbols, site):
    """The symbol names a site stands for: itself when it is a C function, else the mangled names holding it."""
    if site in symbols or site in EXTERNAL_SITES:
        return [site]
    return sorted(s for s in symbols if s.startswith("_Z") and site in s and ".cold" not in s)[:16]


class Worker:
    """An emulator with its data sources, one per route, for the runs of one thread at a time."""

    def __init__(self, work):
        self.dir = tempfile.mkdtemp(dir=work)
        self.emulator = ombrel_local.Emulator(self.dir, WORKGROUPS)
        e = self.emulator
        text = ""
        for route, (workgroup, extra) in ROUTES.items():
            settings = e.data_source(workgroup, ConnectionTimeout="30000", ZibEndpointOverride=e.endpoint, **extra)
            text += "[%s]\n" % route + "".join("%s = %s\n" % kv for kv in settings.items())
        ombrel_local.write_private(os.path.join(self.dir, "odbcinst.ini"),
                                   "[Norvex Ombrel ODBC Driver]\nDriver = %s\n" % DRIVER)
        ombrel_local.write_private(os.path.join(self.dir, "odbc.ini"), text)
        self.host = "127.0.0.1:%d" % e.ports["https"]

    def stop(self):
        self.emulator.stop()

    def run(self, args, fault=None, timeout=120):
        """Runs the client with the injector's settings `fault`; the outcome as a dict."""
        self.emulator.control("POST", "/_reset")
        env = ombrel_local.odbc_env(self.dir, True, INJECTOR)
        env.pop("ASAN_OPTIONS", None)
        for key in list(env):
            if key.startswith("OMBREL_FAULT_") or key in ("OMBREL_SWEEP_EXTRA", "OMBREL_SWEEP_HOST_THREAD"):
                del env[key]
        # SWEEP_ settings are the client's, the others the injector's.
        env.update({("OMBREL_" if k.startswith("SWEEP_") else "OMBREL_FAULT_") + k: str(v)
                    for k, v in (fault or {}).items()})
        try:
            result = subprocess.run([CLIENT] + args, env=env, capture_output=True, text=True, timeout=timeout,
                                    errors="replace")
        except subprocess.TimeoutExpired as e:
            return {"hang": True, "stderr": (e.stderr or b"")[-2000:].decode("utf-8", "replace")
                    if isinstance(e.stderr, bytes) else (e.stderr or "")[-2000:]}
        lines = [line for line in result.stdout.splitlines() if line.startswith("OUT ")]
        outcome = json.loads(lines[-1][4:]) if lines else {}
        outcome["returncode"] = result.returncode
        # The start names a fatal error, the end what the process said last.
        outcome["stderr"] = result.stderr if len(result.stderr) < 4000 else \
            result.stderr[:2000] + "\n...\n" + result.stderr[-2000:]
        if args[0] == "run":
            outcome["requests"] = self.emulator.control("GET", "/_requests")
        return outcome


def _first_error(outcome):
    for call in outcome.get("calls", []):
        if call["rc"] not in (0, 1, 100):
            return call
    return None


class Sweep:
    def __init__(self, workers, clean, clean_extra):
        self.workers = workers
        self.clean = clean
        self.clean_extra = clean_extra
        self.pool = concurrent.futures.ThreadPoolExecutor(len(workers))
        self.free = list(workers)
        self.lock = threading.Lock()
        self.results = []

    def _take(self):
        with self.lock:
            return self.free.pop()

    def _give(self, worker):
        with self.lock:
            self.free.append(worker)

    def _one(self, mode, route, args, fault):
        worker = self._take()
        try:
            outcome = worker.run(args, fault)
            host = worker.host
        finally:
            self._give(worker)
        outcome.update({"mode": mode, "route": route, "fault": fault})
        outcome["verdict"], outcome["why"] = self.judge(outcome, host)
        outcome.pop("requests", None)
        return outcome

    def map(self, runs):
        """Runs (mode, route, args, fault) tuples on the workers; their outcomes in order."""
        futures = [self.pool.submit(self._one, *run) for run in runs]
        outcomes = [f.result() for f in futures]
        self.results.extend(outcomes)
        return outcomes

    def judge(self, outcome, host):
        """("ok" | "hy001" | "dm" | "other" | "fault", why)."""
        if outcome.get("hang"):
            return "fault", "hang"
        if outcome.get("returncode") != 0 or "calls" not in outcome:
            stderr = outcome.get("stderr", "")
            if "cannot allocate memory for thread-local data" in stderr:
                return "fault", "the loader could not make the driver's thread-local block: " + stderr[-300:]
            return "fault", "exit %s: %s" % (outcome.get("returncode"), stderr[-600:])
        for marker in ("terminate called", "Fatal error", "Assertion"):
            if marker in outcome.get("stderr", ""):
                return "fault", "stderr: " + outcome["stderr"][-600:]
        calls = outcome["calls"]
        for call in calls:
            if call["rc"] == -2:
                return "fault", "%s: SQL_INVALID_HANDLE" % call["call"]
            if call["rc"] == -1 and not call["records"] and call["call"] != "dlopen":
                return "fault", "%s: SQL_ERROR without a diagnostic record" % call["call"]
            if call["call"] == "SQLDisconnect" and call["rc"] not in (0, 1):
                return "fault", "SQLDisconnect: %s" % call["records"]
            armed = call.get("armed")
            if call["rc"] == -1 and call["records"] and armed and armed[0] not in (0, 1):
                return "fault", "%s: its record could not be read at once (%s)" % (call["call"], armed)
            if call["call"].endswith(" again") and call["rc"] not in (0, 1, 100) and not _lost(call):
                return "fault", "%s with memory back: %s" % (call["call"], call["records"][:2])
        for request in outcome.get("requests", []):
            headers = {k.lower(): v for k, v in request.get("headers", [])}
            authority = headers.get("host") or headers.get(":authority")
            if authority not in (None, host):
                return "fault", "a request for %s" % authority
            if not headers.get("authorization", "").startswith("NVX4-HMAC-SHA256 "):
                return "fault", "an unsigned request: %s %s" % (request.get("method"), request.get("target"))
        texts = " ".join(str(r) for call in calls for r in call["records"])
        # Signs of a request that a failed allocation changed and that went out anyway: a host other
        # than the one configured, a signature or token the service refused (the emulator's own words:
        # a TLS library's complaint about a certificate's signature is no sign of one), a body it cannot
        # parse.
        for marker in ("resolve host", "security token", "request signature", "AccessDenied", "not valid JSON",
                       "SerializationException"):
            if marker in texts:
                return "fault", "a changed request: " + texts[:600]
        if outcome["mode"] == "load":
            # A load that fails says why (dlerror) and leaves the process as it was.
            return ("ok" if calls[0]["rc"] == 0 else "dm"), ""
        error = _first_error(outcome)
        executed = any(c["call"] in ("SQLExecDirect", "SQLExecDirect again") and c["rc"] in (0, 1) for c in calls)
        # A fetch or read that failed and was taken up again with memory back must still give every row.
        fetch_ended = any(c["call"] in ("SQLFetch again", "SQLGetData again", "SQLNumResultCols")
                          and c["rc"] not in (0, 1) for c in calls)
        if executed and not fetch_ended:
            clean = self.clean[outcome["route"]]
            if outcome["rows"] != ROWS or outcome["checksum"] != clean["checksum"]:
                return "fault", "a wrong result: %d rows, checksum %s" % (outcome["rows"], outcome["checksum"])
        clean_extra = self.clean_extra.get(outcome["route"])
        if outcome.get("fault", {}).get("SWEEP_EXTRA") and clean_extra is not None:
            # Every extra call ended well (at once or with memory back): what they read is what a clean run reads.
            lost_or_failed = any(c["rc"] not in (0, 1, 100) for c in calls if c["call"].endswith(" again")) or any(
                c["call"].startswith("SQLNumResultCols") for c in calls)
            if not lost_or_failed and outcome.get("extra") != clean_extra["extra"]:
                return "fault", "the extra calls read another result: %s" % outcome.get("extra")
        if error is None:
            return "ok", ""
        states = [r[0] for c in calls if c["rc"] not in (0, 1, 100) and not _lost(c) for r in c["records"][:1]]
        if all(s == "HY001" for s in states):
            return "hy001", ""
        # The driver manager's own states for a driver whose handle allocation failed: it reads no
        # diagnostic of the driver there (for the load, dlopen's own error).
        if all(s in ("HY001", "IM004", "IM005") for s in states):
            return "dm", ""
        return "other", "%s: %s" % (error["call"], error["records"][:1])


def _lost(call):
    """Whether a failed fetch said that its result was lost (and is to be executed again)."""
    return any(r[0] != "HY001" and LOST in r[2] for r in call.get("records", []))


def _phases(marks):
    order = ["connect", "execute", "fetch", "tables", "extra", "disconnect", "end"]
    if "extra" not in marks:
        order.remove("extra")
    begin = 0
    for name in order:
        yield name, begin, marks[name]
        begin = marks[name]


def _frames(stack, limit=12):
    """The first frames of a failure's stack in the driver, named by addr2line."""
    lines = [l for l in stack.splitlines() if l]
    named = []
    for line in lines:
        path, _, offset = line.rpartition("+")
        if path.endswith("libombrelodbcw.so"):
            out = subprocess.run(["addr2line", "-C", "-f", "-e", path, offset], capture_output=True, text=True).stdout
            named.append(out.splitlines()[0] if out else line)
        else:
            named.append(os.path.basename(path))
        if len(named) >= limit:
            break
    return " <- ".join(named)


class AllocationFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-alloc-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.workers = []
        for _ in range(JOBS):
            cls.workers.append(Worker(cls.work))
        # A table for the catalog call to list.
        w = cls.workers
        cls.clean = {}
        for worker in w:
            worker.run(["run", "DSN=arrow", "CREATE TABLE IF NOT EXISTS %s AS SELECT 1 AS a" % TABLE])
        cls.clean_extra = {}
        cls.sweep = Sweep(w, cls.clean, cls.clean_extra)
        for route in ROUTES:
            outcome = w[0].run(["run", "DSN=" + route, QUERY], DRIVER_ONLY)
            cls.clean[route] = outcome
            cls.clean_extra[route] = w[0].run(["run", "DSN=" + route, QUERY], dict(DRIVER_ONLY, **EXTRA))
        cls.symbols = _symbols(DRIVER)

    @classmethod
    def tearDownClass(cls):
        cls.sweep.pool.shutdown()
        for worker in cls.workers:
            worker.stop()
        if REPORT:
            with open(REPORT, "w") as f:
                json.dump(cls.sweep.results, f, indent=1)
        cls._summary(cls.sweep.results)

    @staticmethod
    def _summary(results):
        table = collections.OrderedDict()
        for r in results:
            key = (r["mode"], r["route"])
            table.setdefault(key, collections.Counter())[r["verdict"]] += 1
        print("\nmode                      route   runs     ok  hy001     dm  other  fault", file=sys.stderr)
        for (mode, route), counts in table.items():
            print("%-25s %-7s %4d %6d %6d %6d %6d %6d" % (mode[:25], route, sum(counts.values()), counts["ok"],
                                                          counts["hy001"], counts["dm"], counts["other"],
                                                          counts["fault"]), file=sys.stderr)
        for verdict in ("fault", "other"):
            seen = collections.Counter()
            for r in results:
                if r["verdict"] == verdict:
                    seen[(r["why"][:300], _frames(r.get("stack", ""), 6))] += 1
            for (why, frames), n in seen.most_common(40):
                print("%s x%d: %s\n    at %s" % (verdict, n, why, frames), file=sys.stderr)

    def wanted(self, mode):
        if ONLY and mode not in ONLY:
            self.skipTest("not in OMBREL_SWEEP_ONLY")

    def check(self, outcomes):
        faults = [o for o in outcomes if o["verdict"] == "fault"]
        self.assertEqual([], ["%s %s %s: %s\n    at %s" % (o["mode"], o["route"], o["fault"], o["why"],
                                                          _frames(o.get("stack", "")))
                              for o in faults])

    def test_a_clean_run_reads_every_row_on_every_route(self):
        for route, outcome in self.clean.items():
            with self.subTest(route=route):
                self.assertEqual(outcome["returncode"], 0, outcome["stderr"])
                self.assertIsNone(_first_error(outcome), outcome["calls"])
                self.assertEqual(outcome["rows"], ROWS)
                self.assertGreater(outcome["tables"], 0)
                print("clean %s: %d allocations (%s)" % (route, outcome["count"], outcome["marks"]), file=sys.stderr)
        # Engine 3 names and renders some types its own way; the DuckDB work group's routes agree.
        self.assertEqual(len(set(o["checksum"] for r, o in self.clean.items() if r != "ndjson")), 1,
                         {r: o["checksum"] for r, o in self.clean.items()})

    def test_the_nth_allocation_fails(self):
        self.wanted("n")
        runs = [("n-first", "arrow", ["run", "DSN=arrow", QUERY], dict(DRIVER_ONLY, AT=n))
                for n in range(1, FIRST_N + 1)]
        for route, clean in self.clean.items():
            for phase, begin, end in _phases(clean["marks"]):
                begin = max(begin, FIRST_N + 1)
                if end <= begin:
                    continue
                step = max(1, (end - begin) // SPREAD_PER_PHASE)
                runs += [("n-" + phase, route, ["run", "DSN=" + route, QUERY], dict(DRIVER_ONLY, AT=n))
                         for n in range(begin, end, step)][:SPREAD_PER_PHASE]
        self.check(self.sweep.map(runs))

    def test_the_kth_allocation_in_a_named_function_fails(self):
        self.wanted("site")
        counts = []
        for site in SITES:
            names = _site_names(self.symbols, site)
            if not names:
                print("site %s: not in the driver" % site, file=sys.stderr)
                continue
            counts.append((site, names, self.sweep.map([("site-count", "arrow", ["run", "DSN=arrow", QUERY],
                                                         dict(DRIVER_ONLY, FUNCTION=",".join(names)))])[0]))
        runs = []
        for site, names, clean in counts:
            made = clean.get("count", 0)
            print("site %s: %d allocations in a clean run" % (site, made), file=sys.stderr)
            ks = list(range(1, made + 1))
            if len(ks) > SITE_KS:
                ks = sorted(set(ks[:SITE_KS // 2] + ks[SITE_KS // 2::max(1, len(ks) // (SITE_KS // 2))]))
            runs += [("site " + site, "arrow", ["run", "DSN=arrow", QUERY], dict(DRIVER_ONLY, FUNCTION=",".join(names), AT=k))
                     for k in ks]
        self.check(self.sweep.map(runs))

    def test_allocations_fail_at_random(self):
        self.wanted("p")
        runs = []
        for p, seeds in SEEDS.items():
            for route in ROUTES:
                runs += [("p=" + p, route, ["run", "DSN=" + route, QUERY],
                          dict(DRIVER_ONLY, P=p, SEED=seed)) for seed in range(1, seeds + 1)]
        self.check(self.sweep.map(runs))

    def test_a_thread_is_refused(self):
        self.wanted("thread")
        runs = [("thread", route, ["run", "DSN=" + route, QUERY], {"THREAD_AT": k})
                for route in ROUTES for k in range(1, THREAD_KS + 1)]
        self.check(self.sweep.map(runs))

    def test_the_extra_calls_succeed_on_every_route(self):
        for route, outcome in self.clean_extra.items():
            with self.subTest(route=route):
                self.assertEqual(outcome["returncode"], 0, outcome["stderr"])
                self.assertIsNone(_first_error(outcome), outcome["calls"])
                self.assertIn({"call": "pieces:6000", "rc": 0, "records": []}, outcome["calls"])
                print("clean %s with the extra calls: %d allocations (%s)" % (route, outcome["count"], outcome["marks"]),
                      file=sys.stderr)

    def _spread(self, mode, fault, routes=None):
        """Runs failing the Nth counted allocation of `fault`'s kind, for N spread over what a clean run makes."""
        args = lambda route: ["run", "DSN=" + route, QUERY]
        routes = routes or list(ROUTES)
        counts = self.sweep.map([(mode + "-count", route, args(route), fault) for route in routes])
        runs = []
        for route, clean in zip(routes, counts):
            made = clean.get("count", 0)
            print("%s %s: %d allocations counted in a clean run" % (mode, route, made), file=sys.stderr)
            ks = list(range(1, made + 1))
            if len(ks) > SPREAD_KS:
                ks = sorted(set(ks[:SPREAD_KS // 2] + ks[SPREAD_KS // 2::max(1, len(ks) // (SPREAD_KS // 2))]))[:SPREAD_KS]
            runs += [(mode, route, args(route), dict(fault, AT=k)) for k in ks]
        return runs

    def test_allocations_fail_only_on_other_threads(self):
        self.wanted("threads")
        runs = self._spread("thread=other", dict(DRIVER_ONLY, THREADS="other"))
        runs += self._spread("thread=driver", dict(DRIVER_ONLY, THREADS="driver"))
        # A thread of the client's first call into the driver: the second connection runs on one.
        runs += self._spread("host-thread", dict(DRIVER_ONLY, THREADS="other", SWEEP_HOST_THREAD=1, **EXTRA))
        self.check(self.sweep.map(runs))

    def test_only_one_kind_of_allocation_fails(self):
        self.wanted("kinds")
        runs = []
        for kind in ("realloc", "calloc"):
            runs += self._spread("kind=" + kind, dict(DRIVER_ONLY, KINDS=kind, **EXTRA))
        self.check(self.sweep.map(runs))

    def test_allocations_fail_at_random_in_the_extra_calls(self):
        self.wanted("extra")
        runs = []
        for p, seeds in EXTRA_SEEDS.items():
            for route in ROUTES:
                runs += [("extra p=" + p, route, ["run", "DSN=" + route, QUERY],
                          dict(DRIVER_ONLY, P=p, SEED=seed, **EXTRA)) for seed in range(1, seeds + 1)]
        for route, clean in self.clean_extra.items():
            begin, end = clean["marks"]["tables"], clean["marks"]["extra"]
            step = max(1, (end - begin) // SPREAD_KS)
            runs += [("extra-n", route, ["run", "DSN=" + route, QUERY], dict(DRIVER_ONLY, AT=n, **EXTRA))
                     for n in range(begin + 1, end, step)][:SPREAD_KS]
        self.check(self.sweep.map(runs))

    def test_the_driver_loads_with_its_kth_allocation_failing(self):
        self.wanted("load")
        ldd = subprocess.run(["ldd", DRIVER], capture_output=True, text=True, check=True).stdout
        deps = [line.split("=>")[1].split()[0] for line in ldd.splitlines() if "=>" in line and "/" in line]
        args = ["load", DRIVER] + deps
        clean = self.sweep.map([("load-count", "-", args, {})])[0]
        print("load: %d allocations" % clean["count"], file=sys.stderr)
        self.assertEqual(clean["verdict"], "ok", clean)
        self.check(self.sweep.map([("load", "-", args, {"AT": k}) for k in range(1, clean["count"] + 1)]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
