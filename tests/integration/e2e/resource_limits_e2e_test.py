#!/usr/bin/env python3
"""The driver when a peer stalls or memory runs out, through pyodbc over unixODBC with the UTF-16
library against the local emulator.

A peer that accepts and never answers: the emulator holds the answers of one route's requests (the
query service's calls, the Arrow result stream, the JSON result stream, the result object) for far
longer than any bound under test. SQL_ATTR_QUERY_TIMEOUT bounds the whole SQLExecDirect, every
request and retry inside it (HYT00); without it, each request with its retries stops at the retry
total the README states, 2 x (ConnectionTimeout + RequestTimeout); SQL_ATTR_LOGIN_TIMEOUT bounds a
connect to a TLS peer that never answers its handshake.

Memory: a child process under RLIMIT_AS reads a result far larger than its limit on every route:
the fetch fails with HY001, the connection still closes and the process exits. These cases need a
driver built without the sanitizers (their shadow memory does not fit under such a limit): a
sanitized tree runs the StalledPeer cases only.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_SOURCE_DIR (the project).
"""

import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
LIBRARY = os.path.join(DRIVER_DIR, "libombrelodbcw.so")
WORKGROUPS = ["--workgroup", "primary=duckdb", "--workgroup", "v3=v3", "--workgroup", "bucketed=duckdb@zib://res/out/"]
# Far longer than any bound under test: the answer never comes within the case.
HELD_MS = 600000

# Route: (work group, settings beyond the data source's, the rule that holds that route's answers).
ROUTES = {
    "pages": ("primary", {"ResultFetcher": "GetQueryResults"}, {"path": "/", "method": "POST", "delayMs": HELD_MS}),
    "arrow": ("primary", {}, {"prefix": "/query-executions/", "delayMs": HELD_MS}),
    "ndjson": ("v3", {}, {"path": "/", "method": "GET", "delayMs": HELD_MS}),
    "csv": ("bucketed", {"ZibEndpointOverride": True}, {"prefix": "/res/", "delayMs": HELD_MS}),
    # The object's length comes, its first block does not.
    "csv block": ("bucketed", {"ZibEndpointOverride": True},
                  {"prefix": "/res/", "method": "GET", "delayMs": HELD_MS}),
}

# Connects, then (when given) holds the route's answers through the emulator's control port, then
# runs one query: its outcome and the seconds SQLExecDirect took.
STALL_CLIENT = r'''
import json, sys, time, urllib.request, pyodbc
control, rule, timeout = sys.argv[1], sys.argv[2], int(sys.argv[3])
out = {}
c = pyodbc.connect('DSN=limits', autocommit=True)
if timeout:
    c.timeout = timeout
if rule:
    urllib.request.urlopen(urllib.request.Request(control + "/_rules", method="POST", data=rule.encode())).read()
cur = c.cursor()
start = time.monotonic()
try:
    cur.execute("SELECT 1 AS a")
    out["rows"] = len(cur.fetchall())
except pyodbc.Error as e:
    out["error"] = [e.args[0], e.args[1] if len(e.args) > 1 else ""]
out["seconds"] = time.monotonic() - start
c.close()
print("OUT " + json.dumps(out), flush=True)
'''

# Under an address-space limit: reads the query's rows a block at a time, then closes.
MEMORY_CLIENT = r'''
import json, resource, sys, pyodbc
limit = int(sys.argv[1]) << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
out = {}
c = pyodbc.connect('DSN=limits', autocommit=True)
try:
    cur = c.cursor()
    cur.execute(sys.argv[2])
    rows = 0
    while True:
        batch = cur.fetchmany(1000)
        if not batch:
            break
        rows += len(batch)
    out["rows"] = rows
except pyodbc.Error as e:
    out["error"] = [e.args[0], e.args[1] if len(e.args) > 1 else ""]
c.close()
out["closed"] = True
print("OUT " + json.dumps(out), flush=True)
'''

# Connects to a peer that takes the TCP connection and never answers the TLS handshake.
CONNECT_CLIENT = r'''
import json, sys, time, pyodbc
out = {}
start = time.monotonic()
try:
    pyodbc.connect('DSN=limits', autocommit=True, timeout=int(sys.argv[1]))
    out["connected"] = True
except pyodbc.Error as e:
    out["error"] = [e.args[0], e.args[1] if len(e.args) > 1 else ""]
out["seconds"] = time.monotonic() - start
print("OUT " + json.dumps(out), flush=True)
'''


class SilentPeer:
    """Accepts TCP connections and keeps them open without a byte; closed by close()."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.server.close()
        for connection in self.held:
            connection.close()


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-limits-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work, WORKGROUPS)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.dir = tempfile.mkdtemp(dir=self.work)

    def run_client(self, code, settings, args, timeout=120):
        ombrel_local.write_ini(self.dir, LIBRARY, "limits", settings)
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(code)
        result = python_clients.run(["/usr/bin/python3", path] + [str(a) for a in args],
                                    env=ombrel_local.odbc_env(self.dir, True, PRELOAD), timeout=timeout,
                                    driver=LIBRARY)
        lines = [line for line in result.stdout.splitlines() if line.startswith("OUT ")]
        self.assertEqual(result.returncode, 0, "client ended badly: %s\n%s" % (result.stdout, result.stderr[-3000:]))
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr[-3000:]))
        return json.loads(lines[-1][4:])

    def route_settings(self, route, **extra):
        workgroup, route_extra, _ = ROUTES[route]
        values = {k: (self.emulator.endpoint if v is True else v) for k, v in route_extra.items()}
        values.update(extra)
        return self.emulator.data_source(workgroup, **values)

    def stalled(self, route, query_timeout, held=True, **settings):
        # A rule of an earlier case would hold this case's connect.
        self.emulator.control("POST", "/_reset")
        rule = json.dumps(ROUTES[route][2]) if held else ""
        control = "http://127.0.0.1:%d" % self.emulator.ports["control"]
        return self.run_client(STALL_CLIENT, self.route_settings(route, **settings), [control, rule, query_timeout])


class StalledPeer(Limits):
    def test_query_timeout_bounds_the_whole_execution_on_every_route(self):
        # Each request alone would wait 3 s for a byte and then be retried: the query timeout of
        # 3 s bounds them all together.
        for route in ROUTES:
            with self.subTest(route=route):
                out = self.stalled(route, 3, RequestTimeout="3000", ConnectionTimeout="30000")
                self.assertEqual(out.get("error", [None])[0], "HYT00", out)
                self.assertIn("Timeout expired", out["error"][1])
                self.assertGreaterEqual(out["seconds"], 2.9, out)
                # The transfer's own check of its stop runs about once a second.
                self.assertLess(out["seconds"], 6.0, out)

    def test_without_a_query_timeout_the_retries_stop_at_their_total(self):
        # 2 x (1000 + 3000) ms: the attempts that together would take 12 s and more stop at 8 s. A
        # block of a result object is not cut by time while it arrives: its attempts stop once they
        # have failed for that long, after the one under way.
        for route, at_most in (("pages", 11), ("arrow", 11), ("ndjson", 11), ("csv", 11), ("csv block", 20)):
            with self.subTest(route=route):
                out = self.stalled(route, 0, RequestTimeout="3000", ConnectionTimeout="1000")
                self.assertEqual(out.get("error", [None])[0], "08S01", out)
                self.assertGreaterEqual(out["seconds"], 5.5, out)
                self.assertLess(out["seconds"], at_most, out)

    def test_a_query_the_service_answers_in_time_is_untouched(self):
        for route in ROUTES:
            with self.subTest(route=route):
                out = self.stalled(route, 30, held=False, RequestTimeout="3000")
                self.assertEqual(out.get("rows"), 1, out)

    def test_login_timeout_bounds_a_silent_tls_handshake(self):
        peer = SilentPeer()
        try:
            endpoint = "https://127.0.0.1:%d" % peer.port
            settings = self.emulator.data_source("primary", EndpointOverride=endpoint,
                                                 StreamingEndpointOverride=endpoint, DrevoEndpointOverride=endpoint,
                                                 ConnectionTimeout="30000", RequestTimeout="3000")
            out = self.run_client(CONNECT_CLIENT, settings, [3])
        finally:
            peer.close()
        self.assertEqual(out.get("error", [None])[0], "HYT00", out)
        self.assertLess(out["seconds"], 6.0, out)


class MemoryRunsOut(Limits):
    def test_a_result_larger_than_memory_is_hy001_on_every_route(self):
        # One cell of 150 MB under a 400 MB address space: the driver cannot hold it.
        query = "SELECT repeat('x', 150000000) AS s"
        for route in ROUTES:
            with self.subTest(route=route):
                out = self.run_client(MEMORY_CLIENT, self.route_settings(route, ConnectionTimeout="30000"),
                                      [400, query], timeout=180)
                self.assertEqual(out.get("error", [None])[0], "HY001", out)
                self.assertIn("Memory allocation error", out["error"][1])
                self.assertTrue(out.get("closed"), out)

    def test_memory_that_runs_out_in_the_tls_library_is_no_lost_link(self):
        # 300,000 rows of 1 kB under 500 MB: memory runs out wherever the driver is at that moment
        # (a TLS handshake for the result's connection, which then reports a decode error, or a
        # buffer of the result), or the rows fit; never a lost link or a general error.
        query = "SELECT i, repeat('x', 1000) || i AS s FROM range(300000) t(i)"
        for route in ROUTES:
            with self.subTest(route=route):
                out = self.run_client(MEMORY_CLIENT, self.route_settings(route, ConnectionTimeout="30000"),
                                      [500, query], timeout=180)
                if "rows" in out:
                    self.assertEqual(out["rows"], 300000, out)
                else:
                    self.assertEqual(out["error"][0], "HY001", out)
                self.assertTrue(out.get("closed"), out)


if __name__ == "__main__":
    unittest.main()
