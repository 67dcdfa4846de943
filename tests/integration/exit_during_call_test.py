#!/usr/bin/env python3
"""A host process that ends while another of its threads is inside the driver, through unixODBC with the
UTF-16 library against the local emulator.

The C client (exit_during_call_client.c) starts a query on one thread and ends the process from another:
exit() from a second thread, or a return from main, at a spread of delays after the statement began, on
the Arrow stream and the CSV object routes. Every run must end with the status 0 and no sanitizer report.
A peer that holds the query's answers must not hold the exit: the process ends within a fixed bound.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_EXIT_CLIENT (the client), OMBREL_PRELOAD
(sanitizer runtimes for an unsanitized client, or empty), OMBREL_SOURCE_DIR (the project);
OMBREL_EXIT_ROUNDS (1): how many times each route, way and delay runs (a soak sets more);
OMBREL_EXIT_DELAYS_US (0,20000,150000,600000,2000000): the delays, comma-separated;
OMBREL_EXIT_JOBS (4): clients at once.
"""

import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

DRIVER = os.path.join(os.environ.get("OMBREL_DRIVER_DIR", ""), "libombrelodbcw.so")
CLIENT = os.environ.get("OMBREL_EXIT_CLIENT", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
ROUNDS = int(os.environ.get("OMBREL_EXIT_ROUNDS", "1"))
JOBS = int(os.environ.get("OMBREL_EXIT_JOBS", "4"))

ROUTES = {route: ombrel_local.ROUTES[route] for route in ("arrow", "csv")}
# Long enough that most of the delays below end the process while the rows are still being read.
QUERY = "SELECT i, 'row ' || i || repeat('x', i % 37) AS label, i / 3.0 AS ratio FROM range(400000) t(i)"
DELAYS_US = [int(d) for d in os.environ.get("OMBREL_EXIT_DELAYS_US", "0,20000,150000,600000,2000000").split(",")]
WAYS = ["exit", "return"]
# Far longer than any exit may take; a run that needs it has hung.
HANG_S = 120
# A peer that never answers must not hold the exit longer than this.
HELD_EXIT_BOUND_S = 30
# The rule that holds each route's answers for longer than any case runs.
HELD = {
    "arrow": {"prefix": "/query-executions/", "delayMs": 600000},
    "csv": {"prefix": "/res/", "delayMs": 600000},
}


def sanitizer_report(stderr):
    markers = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
               "ERROR: ThreadSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")
    return any(marker in stderr for marker in markers)


def failure_kind(outcome):
    """What went wrong in a failed run, in a word or two, for the summary."""
    stderr = outcome["stderr"]
    for marker in ("data race", "heap-use-after-free", "SEGV", "thread leak", "AddressSanitizer",
                   "runtime error:"):
        if marker in stderr:
            return marker
    return "exit %s" % outcome["returncode"]


class ExitDuringCall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (DRIVER, CLIENT):
            if not os.path.isfile(path):
                raise RuntimeError("not built: " + path)
        cls.tmp = tempfile.TemporaryDirectory(prefix="ombrel-exit-")
        cls.work = cls.tmp.name
        try:
            cls.emulator = ombrel_local.Emulator(cls.work, ombrel_local.ROUTE_WORKGROUPS)
        except BaseException:
            cls.tmp.cleanup()
            raise
        ombrel_local.write_route_ini(cls.work, DRIVER, cls.emulator, ROUTES)
        cls.env = ombrel_local.odbc_env(cls.work, True, PRELOAD)
        # Leaks are not under test here: a process ended mid-call leaves what its threads hold.
        cls.env["ASAN_OPTIONS"] = os.environ.get("OMBREL_EXIT_ASAN_OPTIONS", "detect_leaks=0")

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        cls.tmp.cleanup()

    def run_client(self, route, way, delay_us):
        try:
            result = subprocess.run([CLIENT, "DSN=" + route, QUERY, way, str(delay_us)], env=self.env,
                                    capture_output=True, text=True, errors="replace", timeout=HANG_S)
        except subprocess.TimeoutExpired:
            return {"case": (route, way, delay_us), "returncode": "hang", "stdout": "", "stderr": ""}
        return {"case": (route, way, delay_us), "returncode": result.returncode, "stdout": result.stdout,
                "stderr": result.stderr if len(result.stderr) < 6000 else
                result.stderr[:4000] + "\n...\n" + result.stderr[-2000:]}

    def test_every_exit_during_a_statement_ends_the_process_normally(self):
        cases = [(route, way, delay) for _ in range(ROUNDS) for route in ROUTES for way in WAYS for delay in DELAYS_US]
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            outcomes = list(pool.map(lambda case: self.run_client(*case), cases))
        running = collections.Counter()
        failed = []
        for outcome in outcomes:
            route = outcome["case"][0]
            if "ending running" in outcome["stdout"]:
                running[route] += 1
            if outcome["returncode"] != 0 or sanitizer_report(outcome["stderr"]) or \
                    "ending" not in outcome["stdout"]:
                failed.append(outcome)
        kinds = collections.Counter(failure_kind(o) for o in failed)
        print("exit during a statement: %d runs, %d failed %s as %s, ended while running: %s" %
              (len(outcomes), len(failed), dict(collections.Counter(o["case"][:2] for o in failed)), dict(kinds),
               dict(running)), file=sys.stderr)
        self.assertEqual(failed[:3], [], "%d of %d runs did not end normally" % (len(failed), len(outcomes)))
        # The exit right after the statement began finds it in the driver on every route.
        for route in ROUTES:
            self.assertGreater(running[route], 0, route)

    def test_an_exit_while_the_peer_holds_the_query_ends_within_its_bound(self):
        for route in ROUTES:
            for way in WAYS:
                with self.subTest(route=route, way=way):
                    self.emulator.control("POST", "/_reset")
                    process = subprocess.Popen([CLIENT, "DSN=" + route, QUERY, way, "200000", "hold"], env=self.env,
                                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                               text=True, errors="replace")
                    try:
                        self.assertEqual(process.stdout.readline().strip(), "connected")
                        self.emulator.control("POST", "/_rules", HELD[route])
                        process.stdin.write("go\n")
                        process.stdin.flush()
                        stdout, stderr = process.communicate(timeout=HELD_EXIT_BOUND_S)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.communicate()
                        self.fail("the exit waited on the peer past %d s" % HELD_EXIT_BOUND_S)
                    finally:
                        self.emulator.control("POST", "/_reset")
                    self.assertEqual(process.returncode, 0, stderr[-3000:])
                    self.assertIn("ending running", stdout)
                    self.assertFalse(sanitizer_report(stderr), stderr[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
