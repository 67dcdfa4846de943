#!/usr/bin/env python3
"""A user's own leak check of a program that uses the driver: a whole client session (types, parameters,
a result of many blocks, a catalog call, a cancel, a refused query; two connections made and closed) runs
under `valgrind --leak-check=full --error-exitcode=9` with valgrind's defaults and no suppression file of
ours, through unixODBC with the UTF-16 library and iODBC with the UTF-32 one, on the Arrow stream and
result-page routes (and the JSON stream route when asked), against the local emulator. Every run must
pass each step of its session, report "ERROR SUMMARY: 0 errors" and exit 0.

The driver must be built without sanitizers, which valgrind cannot run beside. The client is
leak_check_session_client.c. Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_LEAK_CHECK_CLIENT and
OMBREL_LEAK_CHECK_IODBC_CLIENT (the client linked to each manager), OMBREL_SOURCE_DIR (the project);
OMBREL_LEAK_CHECK_CASES: the cases to run as manager:route, comma-separated (both managers on the Arrow
and pages routes by default; the routes are arrow, pages, ndjson and csv); OMBREL_VALGRIND (valgrind's
path, `valgrind` on PATH by default).
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

DRIVER_DIR = os.path.abspath(os.environ.get("OMBREL_DRIVER_DIR", ""))
MANAGERS = {
    # manager: (client, driver library, whether unixODBC reads the ini files)
    "unixodbc": (os.path.abspath(os.environ.get("OMBREL_LEAK_CHECK_CLIENT", "")), "libombrelodbcw.so", True),
    "iodbc": (os.path.abspath(os.environ.get("OMBREL_LEAK_CHECK_IODBC_CLIENT", "")), "libombrelodbc.so", False),
}
DEFAULT_CASES = ["%s:%s" % (manager, route) for manager in MANAGERS for route in ("arrow", "pages")]
STEPS = ("types", "parameters", "many rows", "catalog", "cancel", "error")
# Far longer than a case takes under valgrind on a busy machine (about 10 s alone); a run that needs it
# has hung.
HANG_S = int(os.environ.get("OMBREL_LEAK_CHECK_HANG_S", "300"))


def error_summary(log):
    """The number of errors in valgrind's ERROR SUMMARY line, or None when the line is missing."""
    found = re.findall(r"ERROR SUMMARY: (\d+) errors", log)
    return int(found[-1]) if found else None


class LeakCheckSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.valgrind = shutil.which(os.environ.get("OMBREL_VALGRIND", "valgrind"))
        if cls.valgrind is None:
            raise RuntimeError("valgrind is not installed (Debian package valgrind)")
        cls.cases = [c for c in os.environ.get("OMBREL_LEAK_CHECK_CASES", ",".join(DEFAULT_CASES)).split(",") if c]
        for case in cls.cases:
            manager, route = case.split(":")
            client, library, _ = MANAGERS[manager]
            if route not in ombrel_local.ROUTES:
                raise RuntimeError("no such route: " + route)
            for path in (client, os.path.join(DRIVER_DIR, library)):
                if not os.path.isfile(path):
                    raise RuntimeError("not built: " + path)
        cls.tmp = tempfile.TemporaryDirectory(prefix="ombrel-leak-check-")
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
            ombrel_local.write_route_ini(folder, os.path.join(DRIVER_DIR, library), cls.emulator,
                                         ombrel_local.ROUTES)
            env = ombrel_local.odbc_env(folder, unix_odbc)
            # The user's run, not ours: no options from the environment or a ~/.valgrindrc reach valgrind.
            for name in ("VALGRIND_OPTS", "LD_PRELOAD"):
                env.pop(name, None)
            cls.envs[manager] = env

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        cls.tmp.cleanup()

    def run_case(self, case):
        manager, route = case.split(":")
        log = os.path.join(self.work, case.replace(":", "-") + ".valgrind")
        command = [self.valgrind, "--leak-check=full", "--error-exitcode=9", "--log-file=" + log,
                   MANAGERS[manager][0], "DSN=" + route]
        started = time.monotonic()
        try:
            done = subprocess.run(command, env=self.envs[manager], cwd=self.work, capture_output=True, text=True,
                                  errors="replace", timeout=HANG_S)
            returncode, stdout = done.returncode, done.stdout
        except subprocess.TimeoutExpired as e:
            out = e.stdout or ""
            returncode, stdout = "hang", out.decode(errors="replace") if isinstance(out, bytes) else out
        try:
            with open(log, errors="replace") as f:
                report = f.read()
        except FileNotFoundError:
            report = "valgrind wrote no report"
        return {"case": case, "returncode": returncode, "lines": stdout.splitlines(), "report": report,
                "seconds": time.monotonic() - started}

    def test_a_whole_session_under_the_default_leak_check_reports_no_error(self):
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(self.run_case, self.cases))
        for o in outcomes:
            with self.subTest(case=o["case"]):
                # The leak records and the summary, not the whole report.
                report = o["report"]
                start = report.find("HEAP SUMMARY")
                detail = "\n".join(o["lines"]) + "\n" + (report[start:] if start >= 0 else report)[-20000:]
                for step in STEPS:
                    self.assertTrue(any(line.startswith("ok " + step) for line in o["lines"]), step + "\n" + detail)
                self.assertIn("session done", o["lines"], detail)
                self.assertEqual(error_summary(report), 0, detail)
                self.assertEqual(o["returncode"], 0, detail)
        for o in outcomes:
            summary = re.findall(r"ERROR SUMMARY: .*", o["report"])
            print("leak check %s: %s (%.0f s)" % (o["case"], summary[-1] if summary else "no summary", o["seconds"]),
                  file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
