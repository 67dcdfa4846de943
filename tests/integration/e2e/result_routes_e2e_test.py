#!/usr/bin/env python3
"""The four result routes end to end, as programs that use the driver meet them: Arrow (the DuckDB work
group's default), pages, newline-delimited JSON (engine 3's default) and CSV objects in the customer's
bucket. Small exact numerics read as DuckDB writes them, SQLConnect with empty credentials, a cancel
from another thread during a large fetch, malformed pages the emulator serves, and a service that goes
away while a query starts, is polled or is fetched. A C-level client (ctypes) goes through unixODBC
with the UTF-16 library and through iODBC with the UTF-32 library; pyodbc over unixODBC.

Environment: as e2e_test.py.
"""

import decimal
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_behaviour_e2e_test  # noqa: E402
import e2e_test  # noqa: E402
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

MANAGERS = [("libombrelodbcw.so", "libodbc.so.2"), ("libombrelodbc.so", "libiodbc.so.2")]
WORKGROUPS = ombrel_local.ROUTE_WORKGROUPS

ROUTES = ombrel_local.ROUTES

# Decimals at the edges of their text: below 1e-6, negative, zero, the largest and smallest of their
# type, scale equal to precision.
DECIMALS = [
    ("-0.0000000001", 38, 10), ("0.00000012", 38, 8), ("0.0000001", 18, 7), ("-0.000001", 18, 6),
    ("0.000000000000000001", 38, 18), ("0", 38, 38), ("-0.0", 5, 2), ("0.5", 1, 1), ("-0.5", 1, 1),
    ("0.99999999999999999999999999999999999999", 38, 38), ("-0.00000000000000000000000000000000000001", 38, 38),
    ("99999999999999999999999999999999999999", 38, 0), ("-99999999999999999999999999999999999999", 38, 0),
    ("9", 1, 0), ("0.1", 4, 4), ("12345678901234567890.000000000000000001", 38, 18),
]
DECIMAL_QUERY = "SELECT " + ", ".join("CAST('%s' AS DECIMAL(%d,%d)) AS d%d" % (v, p, s, k)
                                      for k, (v, p, s) in enumerate(DECIMALS))

# A C-level client through a driver manager: argv[1] the manager, argv[2] a JSON task; prints OUT and
# a JSON value. Text comes back as SQL_C_CHAR read with SQLGetData, bound to one row, and bound
# column-wise to a rowset of four rows.
CLIENT = client_behaviour_e2e_test.CTYPES_PRELUDE + r"""
task = json.loads(sys.argv[2])
def execute(sql):
    rc = lib.SQLExecDirect(stmt, sql.encode(), -3)
    return [rc] + (state(3, stmt) if rc not in (0, 1) else [])
def columns():
    n = ctypes.c_short()
    lib.SQLNumResultCols(stmt, ctypes.byref(n))
    return n.value
def get_data_rows():
    rows = []
    while True:
        rc = lib.SQLFetch(stmt)
        if rc == 100:
            return rows
        if rc not in (0, 1):
            return rows + [state(3, stmt)]
        row = []
        for c in range(1, columns() + 1):
            buf, ind = ctypes.create_string_buffer(256), ctypes.c_ssize_t()
            rc = lib.SQLGetData(stmt, c, 1, buf, 256, ctypes.byref(ind))
            row.append(buf.value.decode() if rc in (0, 1) and ind.value >= 0 else [rc] + state(3, stmt))
        rows.append(row)
def bound_rows(rowset):
    n = columns()
    lib.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(rowset), 0)
    fetched = ctypes.c_ulong()
    lib.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)
    bufs = [ctypes.create_string_buffer(256 * rowset) for _ in range(n)]
    inds = [(ctypes.c_ssize_t * rowset)() for _ in range(n)]
    for c in range(n):
        lib.SQLBindCol(stmt, c + 1, 1, bufs[c], 256, inds[c])
    rows = []
    while True:
        rc = lib.SQLFetch(stmt)
        if rc == 100:
            break
        if rc not in (0, 1):
            rows.append(state(3, stmt))
            break
        for r in range(fetched.value):
            rows.append([bufs[c].raw[256 * r:256 * (r + 1)].split(b'\0')[0].decode() if inds[c][r] >= 0 else None
                         for c in range(n)])
    lib.SQLFreeStmt(stmt, 2)
    lib.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(1), 0)
    lib.SQLSetStmtAttr(stmt, 26, None, 0)
    return rows
out = {}
if task['kind'] == 'connect':
    def text(t):
        return None if t is None else t.encode()
    user, password = task['user'], task['password']
    rc = lib.SQLConnect(dbc, b'e2e', -3, text(user[0]), user[1], text(password[0]), password[1])
else:
    rc = lib.SQLDriverConnect(dbc, None, b'DSN=e2e', -3, None, 0, None, 0)
out['connect'] = [rc] + (state(2, dbc) if rc not in (0, 1) else [])
if rc in (0, 1):
    lib.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
    if task['kind'] == 'connect':
        out['exec'] = execute('SELECT 7')
        out['rows'] = get_data_rows()
    elif task['kind'] == 'functions':
        # SQLDescribeParam (58) alone, in the ODBC 2 table (0) and in the ODBC 3 bitmap (999).
        lib.SQLGetFunctions.restype = ctypes.c_short
        one, table, bitmap = ctypes.c_ushort(99), (ctypes.c_ushort * 100)(), (ctypes.c_ushort * 250)()
        rcs = [lib.SQLGetFunctions(dbc, 58, ctypes.byref(one)), lib.SQLGetFunctions(dbc, 0, table),
               lib.SQLGetFunctions(dbc, 999, bitmap)]
        out['functions'] = [rcs, one.value, table[58], (bitmap[58 >> 4] >> (58 & 15)) & 1,
                            table[13], (bitmap[13 >> 4] >> (13 & 15)) & 1]
    elif task['kind'] == 'texts':
        for name, rowset in (('get_data', 0), ('bound', 1), ('rowset', 4)):
            out[name + '_exec'] = execute(task['sql'])
            out[name] = get_data_rows() if rowset == 0 else bound_rows(rowset)
            lib.SQLFreeStmt(stmt, 0)
    elif task['kind'] == 'fetch':
        # Every row; the emulator is killed (SIGKILL to task['kill']) once task['after'] rows are in.
        out['exec'] = execute(task['sql'])
        rows, end = 0, None
        if out['exec'][0] in (0, 1):
            while True:
                if task.get('kill') and rows == task['after']:
                    os.kill(task['kill'], signal.SIGKILL)
                rc = lib.SQLFetch(stmt)
                if rc == 100:
                    break
                if rc not in (0, 1):
                    end = state(3, stmt)
                    break
                rows += 1
        out['rows'], out['end'] = rows, end
    elif task['kind'] == 'cancel':
        # A thread fetches rowsets of task['rowset'] rows bound column-wise; once it has task['after'] rows,
        # this one cancels and times the fetch's end. Each fetch takes long beside the moment between two,
        # so the cancellation finds one running (one that finds none is the driver manager's to refuse).
        out['exec'] = execute(task['sql'])
        rowset = task['rowset']
        lib.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(rowset), 0)
        fetched = ctypes.c_ulong()
        lib.SQLSetStmtAttr(stmt, 26, ctypes.byref(fetched), 0)
        bufs = [ctypes.create_string_buffer(32 * rowset) for _ in range(columns())]
        inds = [(ctypes.c_ssize_t * rowset)() for _ in bufs]
        for c in range(len(bufs)):
            lib.SQLBindCol(stmt, c + 1, 1, bufs[c], 32, inds[c])
        progress = {'rows': 0, 'rc': None, 'state': None, 'ended': None}
        enough = threading.Event()
        def fetch():
            while True:
                rc = lib.SQLFetch(stmt)
                if rc not in (0, 1):
                    progress['ended'] = time.monotonic()
                    progress['rc'] = rc
                    progress['state'] = state(3, stmt) if rc != 100 else None
                    enough.set()
                    return
                progress['rows'] += fetched.value
                if progress['rows'] >= task['after']:
                    enough.set()
        reader = threading.Thread(target=fetch)
        reader.start()
        enough.wait()
        cancelled = time.monotonic()
        out['cancel'] = lib.SQLCancel(stmt)
        reader.join()
        out['fetch'] = [progress['rc'], progress['state'], progress['rows']]
        out['seconds'] = progress['ended'] - cancelled
        out['close'] = lib.SQLFreeStmt(stmt, 0)
        lib.SQLFreeStmt(stmt, 2)
        lib.SQLSetStmtAttr(stmt, 27, ctypes.c_void_p(1), 0)
        lib.SQLSetStmtAttr(stmt, 26, None, 0)
        out['again'] = execute('SELECT 41 + 1 AS v')
        out['again_rows'] = get_data_rows()
    lib.SQLFreeHandle(3, stmt)
    lib.SQLDisconnect(dbc)
lib.SQLFreeHandle(2, dbc)
lib.SQLFreeHandle(1, env)
print('OUT ' + json.dumps(out))
"""


class Routes(unittest.TestCase):
    # The pyodbc client and the ini files of the end-to-end tests.
    vars().update({name: e2e_test.EndToEnd.__dict__[name] for name in ("write_ini", "env", "pyodbc")})

    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-routes-e2e-")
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

    def settings(self, route, emulator=None, **extra):
        workgroup, route_settings = ROUTES[route]
        emulator = emulator or self.emulator
        values = dict(route_settings, ConnectionTimeout="30000", ZibEndpointOverride=emulator.endpoint)
        values.update(extra)
        return emulator.data_source(workgroup, **values)

    def client(self, library, manager, settings, task, extra_env=None, timeout=300):
        self.write_ini(library, settings)
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(CLIENT)
        result = python_clients.run(["/usr/bin/python3", path, manager, json.dumps(task)],
                                    env=self.env(manager == "libodbc.so.2", extra_env), timeout=timeout,
                                    driver=os.path.join(e2e_test.DRIVER_DIR, library))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    # ---- Values ----

    def test_small_and_edge_decimals_read_as_duckdb_writes_them_on_every_route(self):
        expected = client_behaviour_e2e_test.oracle([DECIMAL_QUERY])[0]["rows"][0]
        self.assertEqual(expected[:3], ["-0.0000000001", "0.00000012", "0.0000001"])
        for route in ROUTES:
            with self.subTest(route=route, client="pyodbc"):
                out = self.pyodbc("row = cnxn().cursor().execute(%r).fetchone()\nout = [str(v) for v in row]"
                                  % DECIMAL_QUERY, self.settings(route))
                self.assertEqual([decimal.Decimal(v) for v in out], [decimal.Decimal(t) for t in expected])
            for library, manager in MANAGERS:
                with self.subTest(route=route, manager=manager):
                    out = self.client(library, manager, self.settings(route), {"kind": "texts", "sql": DECIMAL_QUERY})
                    self.assertEqual(out["connect"], [0])
                    for name in ("get_data", "bound", "rowset"):
                        self.assertEqual(out[name + "_exec"], [0], name)
                        self.assertEqual(out[name], [expected], name)

    # ---- Connecting ----

    def test_sqlconnect_with_empty_credentials_uses_the_data_sources_keys(self):
        cases = [(["", 0], ["", 0]), (["", -3], ["", -3]), ([None, 0], [None, 0])]
        for library, manager in MANAGERS:
            for user, password in cases:
                with self.subTest(manager=manager, user=user, password=password):
                    out = self.client(library, manager, self.settings("arrow"),
                                      {"kind": "connect", "user": user, "password": password})
                    self.assertEqual(out["connect"], [0])
                    self.assertEqual(out["rows"], [["7"]])
        # Given ones still override: a wrong secret is refused.
        out = self.client("libombrelodbcw.so", "libodbc.so.2", self.settings("arrow"),
                          {"kind": "connect", "user": ["", -3], "password": ["wrong-secret", -3]})
        self.assertEqual(out["connect"][0], -1)

    def test_sqldescribeparam_is_not_reported_through_either_manager(self):
        for library, manager in MANAGERS:
            with self.subTest(manager=manager):
                out = self.client(library, manager, self.settings("arrow"), {"kind": "functions"})
                # SQLFetch (13) is reported in both tables; SQLDescribeParam in none.
                self.assertEqual(out["functions"], [[0, 0, 0], 0, 0, 0, 1, 1])

    def test_a_numeric_setting_out_of_range_refuses_the_connect(self):
        for key, value, range_text in (("StringColumnLength", "-5", "1 to 2147483647"),
                                       ("RowsToFetchPerBlock", "0", "1 to 2147483647"),
                                       ("timeout", "1e11", "0 to 2147483647")):
            with self.subTest(key=key):
                out = self.pyodbc("try:\n    cnxn()\nexcept pyodbc.Error as e:\n    out = err(e)",
                                  self.settings("arrow", **{key: value}))
                self.assertEqual(out[0], "HY000")
                self.assertIn('Invalid %s "%s": expected a whole number from %s' % (key, value, range_text), out[1])

    # ---- Cancel ----

    def test_a_cancel_during_a_large_fetch_ends_it_with_hy008_on_every_route(self):
        query = "SELECT i, 'row ' || i AS s FROM range(4000000) t(i)"
        for route in ROUTES:
            with self.subTest(route=route):
                # A cancellation that the driver manager finds between two fetches (on a loaded machine,
                # the reader thread may not have reached the next one) closes its cursor there: the next
                # fetch is refused by the manager (HY010) before the driver sees it. That run found no
                # fetch to cancel and is made again.
                for _ in range(5):
                    self.emulator.control("POST", "/_reset")
                    out = self.client("libombrelodbcw.so", "libodbc.so.2", self.settings(route),
                                      {"kind": "cancel", "sql": query, "after": 20000, "rowset": 1000})
                    if out["fetch"][1] != ["HY010", "[unixODBC][Driver Manager]Function sequence error"]:
                        break
                self.assertEqual(out["exec"], [0])
                self.assertEqual(out["cancel"], 0)
                rc, state, rows = out["fetch"]
                self.assertEqual((rc, state), (-1, ["HY008", "Operation canceled"]), out)
                self.assertLess(rows, 4000000)
                self.assertLess(out["seconds"], 1.0)
                self.assertEqual(out["close"], 0)
                self.assertEqual(out["again"], [0])
                self.assertEqual(out["again_rows"], [["42"]])

    # ---- Malformed pages ----

    def test_a_malformed_page_is_an_error_never_data(self):
        query = "SELECT i AS n, 'r' || i AS s FROM range(2500) t(i) ORDER BY n"
        target = "NorvexOmbrel.GetQueryResults"
        # The first page of 1,000 rows begins with the header row the result repeats: 999 rows of the result.
        cases = [
            ({"nonObjectCell": {"row": 3, "column": 2, "value": 5}},
             "The result page holds a malformed cell at row 1002, column 2 (not an object); the rest of the result "
             "cannot be read.", 999),
            ({"repeatNextToken": True, "times": 500},
             "The service returned the same page token twice; the rest of the result cannot be read.", 1999),
        ]
        for change, message, rows in cases:
            with self.subTest(change=change):
                self.emulator.control("POST", "/_reset")
                rules = [{"method": "POST", "prefix": "/", "nvzTarget": target, "pass": True, "times": 1},
                         dict({"method": "POST", "prefix": "/", "nvzTarget": target, "pass": True}, **change)]
                self.emulator.control("POST", "/_rules", rules)
                out = self.client("libombrelodbcw.so", "libodbc.so.2", self.settings("pages"),
                                  {"kind": "fetch", "sql": query})
                self.assertEqual(out["end"], ["HY000", message])
                self.assertEqual(out["rows"], rows)
                pages = [r for r in self.emulator.control("GET", "/_requests")
                         if dict((n.lower(), v) for n, v in r["headers"]).get("x-nvz-target") == target]
                self.assertLessEqual(len(pages), 3)


class LostService(unittest.TestCase):
    """The emulator killed while a query starts, while it is polled and while its rows are fetched: a
    fresh emulator for each case."""

    vars().update({name: Routes.__dict__[name] for name in ("write_ini", "env", "settings", "client")})

    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-lost-e2e-")
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)

    def kill_when(self, emulator, operation):
        """Kills the emulator once a request of `operation` has arrived (a thread; joined by the caller)."""
        def wait_and_kill():
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                for r in emulator.control("GET", "/_requests"):
                    headers = {n.lower(): v for n, v in r["headers"]}
                    if headers.get("x-nvz-target") == "NorvexOmbrel." + operation:
                        emulator.process.kill()
                        return
                time.sleep(0.02)
        thread = threading.Thread(target=wait_and_kill)
        thread.start()
        return thread

    def test_a_service_that_goes_away_is_a_lost_link_on_every_route(self):
        # Some 30 MB: more than one block of the CSV route's object reads.
        query = "SELECT i, repeat('x', 90) || i AS s FROM range(300000) t(i)"
        one = {"NVX_MAX_ATTEMPTS": "1"}
        for route in ROUTES:
            for phase in ("execute", "poll", "fetch"):
                with self.subTest(route=route, phase=phase):
                    emulator = ombrel_local.Emulator(tempfile.mkdtemp(dir=self.work), WORKGROUPS)
                    try:
                        task = {"kind": "fetch", "sql": query}
                        killer = None
                        if phase == "fetch":
                            task.update(kill=emulator.process.pid, after=1500)
                        else:
                            operation = "StartQueryExecution" if phase == "execute" else "GetQueryExecution"
                            emulator.control("POST", "/_rules", [{"method": "POST", "prefix": "/",
                                                                  "nvzTarget": "NorvexOmbrel." + operation,
                                                                  "delayMs": 120000}])
                            killer = self.kill_when(emulator, operation)
                        # Pages and batches of 1,000 rows, objects read 10 MiB at a time: the kill
                        # after 1,500 rows leaves most of the result unread.
                        out = self.client("libombrelodbcw.so", "libodbc.so.2",
                                          self.settings(route, emulator, RowsToFetchPerBlock="1000",
                                                        ZibResultBlockSize="10485760"), task, extra_env=one)
                        if killer is not None:
                            killer.join()
                        if phase == "fetch":
                            self.assertEqual(out["exec"], [0])
                            self.assertGreaterEqual(out["rows"], 1500)
                            failure = out["end"]
                        else:
                            self.assertEqual(out["exec"][0], -1, out)
                            failure = out["exec"][1:]
                        self.assertIsNotNone(failure, out)
                        self.assertEqual(failure[0], "08S01", out)
                    finally:
                        emulator.process.kill()
                        emulator.stop()
                        emulator.process.stdout.close()


if __name__ == "__main__":
    unittest.main()
