#!/usr/bin/env python3
"""The driver in a process that cannot get another thread, through pyodbc and unixODBC against the
local emulator: a thread the driver needs for a query gives HY001, and one the runtime needs to shut
down (when the last connection closes) is done without, so the process ends normally.

Threads are refused in two ways. A preloaded stand-in for pthread_create refuses them on demand, as a
container's thread limit does; it works with any build of the driver. An address-space limit
(RLIMIT_AS) leaves no room for a new thread's stack; AddressSanitizer reserves terabytes of address
space up front and cannot run under such a limit, so those cases need an unsanitized driver and say
so when the driver under test is sanitized.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_THREAD_REFUSAL (the stand-in library), OMBREL_DRIVER_SANITIZED (ON or OFF),
OMBREL_SOURCE_DIR (the project).
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
REFUSAL = os.environ.get("OMBREL_THREAD_REFUSAL", "")
SANITIZED = os.environ.get("OMBREL_DRIVER_SANITIZED", "ON").upper() in ("ON", "1", "TRUE", "YES")

STACK = 8 * 1024 * 1024

# Route name: (work group, settings beyond the data source's). The Arrow stream reads its body on a
# thread of its own; the result pages need none during the query.
ROUTES = {
    "arrow": ("primary", {}),
    "pages": ("primary", {"ResultFetcher": "GetQueryResults"}),
}

# The client's helpers: `refuse(on)` switches the stand-in, `limit_address_space(room)` lets the
# process map at most `room` more bytes, `query()` runs SELECT 1 and gives its value or the SQLSTATE
# and message. Whatever the script leaves in `out` is printed as JSON before the process ends.
PRELUDE = r'''
import ctypes, json, os, pyodbc, resource
def refuse(on):
    ctypes.CDLL(os.environ["OMBREL_THREAD_REFUSAL"]).ombrel_test_refuse_threads(1 if on else 0)
def refused():
    return ctypes.CDLL(os.environ["OMBREL_THREAD_REFUSAL"]).ombrel_test_refused_threads()
def mapped():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
def limit_address_space(room):
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + room, resource.getrlimit(resource.RLIMIT_AS)[1]))
def query(connection):
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT 1 AS a")
        return {"row": cursor.fetchall()[0][0]}
    except pyodbc.Error as e:
        return {"state": e.args[0], "message": e.args[1] if len(e.args) > 1 else ""}
out = {}
'''
EPILOGUE = "\nprint('OUT ' + json.dumps(out), flush=True)\n"


class Client:
    """A pyodbc process against the emulator, one per case, so that an abort fails that case alone."""

    def __init__(self, case, work, emulator, route):
        workgroup, settings = ROUTES[route]
        self.case = case
        self.dir = tempfile.mkdtemp(dir=work)
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "limits",
                               emulator.data_source(workgroup, ConnectionTimeout="30000", **settings))

    def run(self, code, preload_refusal=False, address_space=None):
        """Runs `code` after the prelude; returns (completed process, `out` or None)."""
        preload = " ".join(p for p in (PRELOAD, REFUSAL if preload_refusal else "") if p)
        env = ombrel_local.odbc_env(self.dir, True, preload, {"OMBREL_THREAD_REFUSAL": REFUSAL})
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(PRELUDE + code + EPILOGUE)

        def limit():
            # Threads get the C library's default stack, which it takes from this limit at start-up: 8 MiB
            # whatever the machine's shell set, so that the room left below is less than one stack.
            hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
            stack = STACK if hard == resource.RLIM_INFINITY else min(STACK, hard)
            resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))
            if address_space is not None:
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

        result = subprocess.run(["/usr/bin/python3", path], env=env, capture_output=True, text=True, timeout=300,
                                preexec_fn=limit)
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        return result, json.loads(lines[-1][4:]) if lines else None

    def assert_ended_normally(self, result, out):
        self.case.assertEqual(result.returncode, 0, "the client did not end normally:\n%s\n%s"
                              % (result.stdout, result.stderr[-4000:]))
        self.case.assertNotIn("Fatal error", result.stderr)
        self.case.assertIsNotNone(out, result.stdout)


class LimitsTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-limits-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work, ["--workgroup", "primary=duckdb"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def client(self, route):
        return Client(self, self.work, self.emulator, route)


class ThreadsRefused(LimitsTestCase):
    def test_no_thread_for_the_shut_down_after_the_last_connection_still_ends_normally(self):
        for route in ROUTES:
            with self.subTest(route=route):
                client = self.client(route)
                result, out = client.run(
                    "c = pyodbc.connect('DSN=limits', autocommit=True)\n"
                    "out['first'] = query(c)\n"
                    "refuse(True)\n"
                    "before = refused()\n"
                    "c.close()\n"
                    "out['refused_at_close'] = refused() - before\n",
                    preload_refusal=True)
                client.assert_ended_normally(result, out)
                self.assertEqual(out["first"], {"row": 1})
                # The close released the runtime's loops: the thread that would have joined them was refused.
                self.assertGreater(out["refused_at_close"], 0)

    def test_no_thread_for_a_query_is_hy001_and_the_connection_goes_on(self):
        client = self.client("arrow")
        result, out = client.run(
            "c = pyodbc.connect('DSN=limits', autocommit=True)\n"
            "refuse(True)\n"
            "out['refused'] = query(c)\n"
            "refuse(False)\n"
            "out['after'] = query(c)\n"
            "refuse(True)\n",
            preload_refusal=True)
        client.assert_ended_normally(result, out)
        self.assertEqual(out["refused"], {"state": "HY001", "message": "[HY001] Memory allocation error (0) "
                                                                       "(SQLExecDirectW)"})
        self.assertEqual(out["after"], {"row": 1})


    def test_no_thread_from_the_start_still_connects(self):
        # The runtime's event loops cannot start with the SDK: the connection goes on without them, and
        # only the query that needs a thread of its own fails.
        expected = {"arrow": {"state": "HY001", "message": "[HY001] Memory allocation error (0) (SQLExecDirectW)"},
                    "pages": {"row": 1}}
        for route, first in expected.items():
            with self.subTest(route=route):
                client = self.client(route)
                result, out = client.run(
                    "refuse(True)\n"
                    "c = pyodbc.connect('DSN=limits', autocommit=True)\n"
                    "out['first'] = query(c)\n"
                    "c.close()\n"
                    "out['refused'] = refused()\n",
                    preload_refusal=True)
                client.assert_ended_normally(result, out)
                self.assertEqual(out["first"], first)
                self.assertGreater(out["refused"], 0)

class AddressSpaceLimits(LimitsTestCase):
    def setUp(self):
        if SANITIZED:
            self.skipTest("an address-space limit needs an unsanitized driver (AddressSanitizer reserves "
                          "terabytes of address space); the refused-thread cases cover this tree")

    # Less room than one thread stack, enough for what a small query allocates.
    ROOM = STACK // 2

    def test_no_room_for_a_thread_after_connecting(self):
        expected = {"arrow": {"state": "HY001", "message": "[HY001] Memory allocation error (0) (SQLExecDirectW)"},
                    "pages": {"row": 1}}
        for route, first in expected.items():
            with self.subTest(route=route):
                client = self.client(route)
                result, out = client.run(
                    "c = pyodbc.connect('DSN=limits', autocommit=True)\n"
                    "limit_address_space(%d)\n"
                    "out['first'] = query(c)\n"
                    "c.close()\n" % self.ROOM)
                client.assert_ended_normally(result, out)
                self.assertEqual(out["first"], first)

    def test_whole_run_under_300_mb(self):
        # Where the limit bites depends on the machine (one loop thread per two processors): any
        # outcome but an abnormal end will do, a row or a clean SQLSTATE.
        for route in ROUTES:
            with self.subTest(route=route):
                client = self.client(route)
                result, out = client.run(
                    "try:\n"
                    "    c = pyodbc.connect('DSN=limits', autocommit=True)\n"
                    "    out['first'] = query(c)\n"
                    "except pyodbc.Error as e:\n"
                    "    out['first'] = {'state': e.args[0]}\n",
                    address_space=300 * 1024 * 1024)
                client.assert_ended_normally(result, out)
                first = out["first"]
                self.assertTrue(first == {"row": 1} or len(first.get("state", "")) == 5, first)


if __name__ == "__main__":
    unittest.main(verbosity=2)
