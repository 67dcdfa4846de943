#!/usr/bin/env python3
"""A host whose own clean-up uses the driver while the process ends: a global object's destructor (after
main returns) or an atexit handler registered before the first connection (after exit()) runs a query,
checks every row, disconnects and frees its handles, through unixODBC with the UTF-16 library and iODBC
with the UTF-32 one, on the Arrow stream, CSV object and result-page routes, against the local emulator.
Every call must return SQL_SUCCESS and every row be right, as during main, and the process exits 0
without a sanitizer report. With another thread still fetching a long result on a connection of its own,
the same holds and the exit ends within its bound.

The client is host_exit_cleanup_client.cc. Environment: OMBREL_DRIVER_DIR (the libraries),
OMBREL_HOST_EXIT_CLIENT and OMBREL_HOST_EXIT_IODBC_CLIENT (the client linked to each manager),
OMBREL_PRELOAD (sanitizer runtimes for an unsanitized client, or empty), OMBREL_SOURCE_DIR (the project);
OMBREL_HOST_EXIT_CASES: the cases to run as manager:route:when[:busy], comma-separated (all by default).
"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402
from exit_during_call_test import sanitizer_report  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
MANAGERS = {
    # manager: (client, driver library, whether unixODBC reads the ini files)
    "unixodbc": (os.environ.get("OMBREL_HOST_EXIT_CLIENT", ""), "libombrelodbcw.so", True),
    "iodbc": (os.environ.get("OMBREL_HOST_EXIT_IODBC_CLIENT", ""), "libombrelodbc.so", False),
}
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
ROUTES = {route: ombrel_local.ROUTES[route] for route in ("arrow", "csv", "pages")}
ROWS = 2000
# Far longer than any case takes; a run that needs it has hung.
HANG_S = 180
# From the moment main ends the process under another thread's fetch to the process's end.
BUSY_EXIT_BOUND_S = 30
ALL_CASES = ["%s:%s:%s%s" % (manager, route, when, busy) for manager in MANAGERS for route in ROUTES
             for when in ("global", "atexit") for busy in ("", ":busy") if not (busy and when == "atexit")]


class HostExitCleanup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = [c for c in os.environ.get("OMBREL_HOST_EXIT_CASES", ",".join(ALL_CASES)).split(",") if c]
        for case in cls.cases:
            client, library, _ = MANAGERS[case.split(":")[0]]
            for path in (client, os.path.join(DRIVER_DIR, library)):
                if not os.path.isfile(path):
                    raise RuntimeError("not built: " + path)
        cls.tmp = tempfile.TemporaryDirectory(prefix="ombrel-host-exit-")
        cls.work = cls.tmp.name
        try:
            cls.emulator = ombrel_local.Emulator(cls.work, ombrel_local.ROUTE_WORKGROUPS)
        except BaseException:
            cls.tmp.cleanup()
            raise
        cls.envs = {}
        for manager, (_, library, unix_odbc) in MANAGERS.items():
            folder = os.path.join(cls.work, manager)
            os.mkdir(folder)
            ombrel_local.write_route_ini(folder, os.path.join(DRIVER_DIR, library), cls.emulator, ROUTES)
            env = ombrel_local.odbc_env(folder, unix_odbc, PRELOAD)
            # Every handle is freed by the host's clean-up; what the process's end reclaims is the SDK
            # left running for it, which a leak check of a process that ends mid-fetch would report too.
            env["ASAN_OPTIONS"] = "detect_leaks=0"
            cls.envs[manager] = env

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        cls.tmp.cleanup()

    def run_case(self, case):
        manager, route, when = case.split(":")[:3]
        busy = case.endswith(":busy")
        command = [MANAGERS[manager][0], "DSN=" + route, str(ROWS), when] + (["busy"] if busy else [])
        started = time.monotonic()
        process = subprocess.Popen(command, env=self.envs[manager], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, errors="replace")
        ended_main_at = None
        lines = []
        try:
            for line in process.stdout:
                lines.append(line.rstrip("\n"))
                if line.startswith("busy reading"):
                    ended_main_at = time.monotonic()
            _, stderr = process.communicate(timeout=max(1, HANG_S - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            process.kill()
            _, stderr = process.communicate()
            return {"case": case, "returncode": "hang", "lines": lines, "stderr": stderr[-3000:], "exit_s": None}
        exit_s = time.monotonic() - ended_main_at if ended_main_at is not None else None
        return {"case": case, "returncode": process.returncode, "lines": lines, "stderr": stderr[-3000:],
                "exit_s": exit_s}

    def test_the_hosts_clean_up_at_exit_queries_disconnects_and_frees_as_during_main(self):
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(self.run_case, self.cases))
        for o in outcomes:
            with self.subTest(case=o["case"]):
                detail = "\n".join(o["lines"]) + "\n" + o["stderr"]
                self.assertEqual(o["returncode"], 0, detail)
                self.assertFalse(sanitizer_report(o["stderr"]), detail)
                self.assertIn("main rows %d" % ROWS, o["lines"], detail)
                self.assertIn("late rows %d" % ROWS, o["lines"], detail)
                for call in ("disconnect", "free-connection", "free-environment"):
                    self.assertIn("late %s 0" % call, o["lines"], detail)
                self.assertEqual(o["lines"][-1], "late done", detail)
                if o["case"].endswith(":busy"):
                    self.assertIn("busy reading", o["lines"], detail)
                    self.assertLess(o["exit_s"], BUSY_EXIT_BOUND_S, detail)
        busy = [o["exit_s"] for o in outcomes if o["exit_s"] is not None]
        print("host clean-up at exit: %d cases; exit under a running fetch took at most %.2f s" %
              (len(outcomes), max(busy or [0])), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
