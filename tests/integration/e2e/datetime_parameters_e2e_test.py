#!/usr/bin/env python3
"""Date, time and timestamp parameters end to end: values that name no day or time of day, and
fractions with more digits than the parameter's decimal digits, bound as C structures (the iODBC
client with the UTF-32 library, by value and at execution) or as text (pyodbc over unixODBC with the
UTF-16 library), fail in the driver with the SQLSTATE of the ODBC conversion rules and never reach
the emulator; valid ones, leap days included, arrive as written.

Environment: as e2e_test.py, and OMBREL_IODBC_PARAMETER_CLIENT (the iODBC parameter client).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402

PARAMETER_CLIENT = os.environ.get("OMBREL_IODBC_PARAMETER_CLIENT", "")
SQL_PARAM_SUCCESS, SQL_PARAM_ERROR = 0, 5


class DatetimeParameters(unittest.TestCase):
    settings = e2e_test.EndToEnd.settings
    write_ini = e2e_test.EndToEnd.write_ini
    env = e2e_test.EndToEnd.env
    pyodbc = e2e_test.EndToEnd.pyodbc

    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-e2e-datetime-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = e2e_test.Emulator(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.reset()
        self.dir = tempfile.mkdtemp(dir=self.work)

    def started(self):
        return [body["QueryString"] for op, body, _ in self.emulator.query_requests() if op == "StartQueryExecution"]

    def iodbc_cases(self, cases, workgroup="primary"):
        """Runs each case, (query, parameter...), on a connection of its own, all in one process of the
        iODBC client (each process loads the sanitized driver again, which costs more than the cases):
        for each case its rows (or error line) and the parameter set's status, or None with the
        client's output where its part of the output is missing (a crash ends the process)."""
        self.write_ini("libombrelodbc.so", self.settings(workgroup))
        table = "".join("\t".join(case) + "\n" for case in cases)
        result = subprocess.run([PARAMETER_CLIENT, "DSN=e2e", "--cases"], input=table, env=self.env(False),
                                capture_output=True, text=True, timeout=60 + 30 * len(cases))
        parts, lines = [], []
        for line in result.stdout.splitlines():
            if line == "end":
                parts.append(lines)
                lines = []
            else:
                lines.append(line)
        out = []
        for i in range(len(cases)):
            part = parts[i] if i < len(parts) else []
            if part and part[-1].startswith("status="):
                out.append((part[:-1], int(part[-1][len("status="):])))
            else:
                out.append((None, "case %d of %d: %s\n%s\n%s" % (i + 1, len(cases), part, result.stdout[-2000:],
                                                               result.stderr[-4000:])))
        return out

    def check_cases(self, query, cases, workgroups=("primary", "v3")):
        """Each case: (parameter, the value DuckDB reads back, or "!" and the SQLSTATE). The cases of a
        workgroup run in one client process; each case's query carries an alias of its own, so the
        queries that reached the emulator name their cases."""
        for workgroup in workgroups:
            self.emulator.reset()
            queries = ["%s AS case_%d" % (query, i) for i in range(len(cases))]
            outcomes = self.iodbc_cases([(q, parameter) for q, (parameter, _) in zip(queries, cases)], workgroup)
            started = self.started()
            for i, ((parameter, want), (rows, status)) in enumerate(zip(cases, outcomes)):
                with self.subTest(workgroup=workgroup, parameter=parameter):
                    self.assertIsNotNone(rows, status)
                    reached = [s for s in started if re.search(r"\bAS case_%d\b" % i, s)]
                    if want.startswith("!"):
                        self.assertEqual(len(rows), 1, rows)
                        self.assertTrue(rows[0].startswith("error state=%s " % want[1:]), rows)
                        self.assertEqual(status, SQL_PARAM_ERROR)
                        self.assertEqual(reached, [])
                    else:
                        self.assertEqual(rows, [want])
                        self.assertEqual(status, SQL_PARAM_SUCCESS)
                        # The case's own query is found: the check of the refused ones above means something.
                        self.assertEqual(len(reached), 1, started)

    def test_impossible_dates_and_times_fail_in_the_driver(self):
        self.check_cases("SELECT CAST(? AS VARCHAR)", [
            ("date:91:0:2024-02-29", "2024-02-29"),
            ("date:91:0:2000-02-29", "2000-02-29"),
            ("date:91:0:1900-02-29", "!22007"),
            ("date:91:0:2023-02-29", "!22007"),
            ("date:91:0:2024-02-30", "!22007"),
            ("date:91:0:2024-13-01", "!22007"),
            ("@date:91:0:2024-02-30", "!22007"),
            ("time:92:0:23:59:59", "23:59:59"),
            ("time:92:0:25:00:00", "!22007"),
            ("time:92:0:12:60:00", "!22007"),
            ("@time:92:0:12:00:60", "!22007"),
            ("ts:93:0:2024-02-29 10:11:12.0", "2024-02-29 10:11:12"),
            ("ts:93:0:2024-02-30 10:11:12.0", "!22007"),
            ("ts:93:0:2024-01-05 25:00:00.0", "!22007"),
            ("@ts:93:0:2023-02-29 00:00:00.0", "!22007"),
            ("ts:91:0:1900-02-29 00:00:00.0", "!22007"),
            # Text is read as a literal: text that names no day is no literal of the type.
            ("char:91:0:2024-02-30", "!22018"),
            ("char:91:0:2000-02-29", "2000-02-29"),
            ("char:92:0:25:00:00", "!22018"),
            ("char:93:0:2023-02-29 10:00:00", "!22018"),
        ])

        # pyodbc over unixODBC: text bound to the date and time types through setinputsizes.
        self.emulator.reset()
        out = self.pyodbc(
            "c = cnxn().cursor()\nout = []\n"
            "for sql_type, size, value in ((pyodbc.SQL_TYPE_DATE, 10, '2023-02-29'),\n"
            "                              (pyodbc.SQL_TYPE_DATE, 10, '2024-02-29'),\n"
            "                              (pyodbc.SQL_TYPE_TIME, 8, '12:60:00'),\n"
            "                              (pyodbc.SQL_TYPE_TIMESTAMP, 19, '2024-13-01 00:00:00')):\n"
            "    c.setinputsizes([(sql_type, size, 0)])\n"
            "    try:\n"
            "        out.append(c.execute('SELECT CAST(? AS VARCHAR)', value).fetchone()[0])\n"
            "    except pyodbc.Error as e:\n"
            "        out.append(err(e)[0])\n")
        self.assertEqual(out, ["22018", "2024-02-29", "22018", "22018"])
        self.assertEqual(len(self.started()), 1)


    def test_fractions_past_the_decimal_digits_fail_instead_of_being_cut(self):
        self.check_cases("SELECT CAST(? AS VARCHAR)", [
            ("ts:93:3:2024-01-05 10:11:12.123000000", "2024-01-05 10:11:12.123"),
            ("ts:93:3:2024-01-05 10:11:12.123456000", "!22008"),
            ("ts:93:0:2024-01-05 10:11:12.500000000", "!22008"),
            ("@ts:93:3:2024-01-05 10:11:12.123400000", "!22008"),
            ("ts:92:3:2024-01-05 10:11:12.500000000", "10:11:12.5"),
            ("ts:92:0:2024-01-05 10:11:12.500000000", "!22008"),
            ("char:93:3:2024-01-05 10:11:12.1230", "2024-01-05 10:11:12.123"),
            ("char:93:3:2024-01-05 10:11:12.1234", "!22008"),
            ("@char:93:2:2024-01-05 10:11:12.129", "!22008"),
            ("char:92:2:12:30:45.123", "!22008"),
        ])
        # Six digits where the engine's literal holds them.
        self.check_cases("SELECT CAST(? AS VARCHAR)", [
            ("ts:93:6:2024-01-05 10:11:12.123456000", "2024-01-05 10:11:12.123456"),
            ("char:92:6:12:30:45.123456", "12:30:45.123456"),
        ], workgroups=("primary",))

        # pyodbc over unixODBC: the decimal digits come from setinputsizes.
        self.emulator.reset()
        out = self.pyodbc(
            "c = cnxn().cursor()\nout = []\n"
            "for digits, value in ((3, '2024-01-05 10:11:12.123456'), (6, '2024-01-05 10:11:12.123456'),\n"
            "                      (3, datetime.datetime(2024, 1, 5, 10, 11, 12, 123000))):\n"
            "    c.setinputsizes([(pyodbc.SQL_TYPE_TIMESTAMP, 20 + digits, digits)])\n"
            "    try:\n"
            "        out.append(c.execute('SELECT CAST(? AS VARCHAR)', value).fetchone()[0])\n"
            "    except pyodbc.Error as e:\n"
            "        out.append(err(e)[0])\n")
        self.assertEqual(out, ["22008", "2024-01-05 10:11:12.123456", "2024-01-05 10:11:12.123"])
        self.assertEqual(len(self.started()), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
