#!/usr/bin/env python3
"""The Arrow IPC result stream end to end: the emulator writes each result with npm apache-arrow
while the driver reads it, cuts bodies on request and answers byte ranges; pyodbc over unixODBC with
the UTF-16 library and C clients over iODBC with the UTF-32 library.

Environment: OMBREL_DRIVER_DIR, OMBREL_PRELOAD, OMBREL_IODBC_QUERY_CLIENT, OMBREL_IODBC_ROWSET_CLIENT,
OMBREL_SOURCE_DIR.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
IODBC_CLIENT = os.environ.get("OMBREL_IODBC_QUERY_CLIENT", "")
ROWSET_CLIENT = os.environ.get("OMBREL_IODBC_ROWSET_CLIENT", "")
EMULATOR_DIR = os.path.join(SOURCE, "tools", "ombrel-local")
STREAM_PREFIX = "/query-executions/"
ARROW = "application/vnd.apache.arrow.stream"

# Eight types over 2500 rows, and a row holding a NULL of each type.
TYPED_QUERY = ("SELECT * FROM (SELECT i::INTEGER AS c_int, i::BIGINT * 1000 AS c_bigint, i / 7.0::DOUBLE AS c_double, "
               "(i / 1000.0)::DECIMAL(18,3) AS c_decimal, 'row-' || i AS c_varchar, "
               "DATE '2024-01-01' + (i % 1000)::INTEGER AS c_date, "
               "TIMESTAMP '2024-01-01 00:00:00' + to_seconds(i) AS c_timestamp, i % 2 = 0 AS c_boolean "
               "FROM range(2500) t(i) UNION ALL SELECT NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) "
               "ORDER BY c_int NULLS LAST")
SMALL_QUERY = "SELECT i::INTEGER AS n, 'r' || i AS s FROM range(1500) t(i) ORDER BY n"
FETCH_ALL = "c = cnxn().cursor()\nc.execute(%r)\nout = [[repr(v) for v in r] for r in c.fetchall()]"


def arrow_bytes(script):
    """Bytes that npm apache-arrow writes: `script` sets `out` to a Uint8Array."""
    code = "const A = require('apache-arrow');\nlet out;\n" + script + \
           "\nprocess.stdout.write(Buffer.from(out).toString('base64'));\n"
    result = subprocess.run(["node", "-e", code], cwd=EMULATOR_DIR, capture_output=True, text=True, timeout=60,
                            check=True)
    return base64.b64decode(result.stdout)


class ArrowStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-arrow-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work, ["--arrow-batch-rows", "60"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.dir = tempfile.mkdtemp(dir=self.work)

    def settings(self, fetcher="GetQueryResultStream", **extra):
        return self.emulator.data_source("primary", ResultFetcher=fetcher, **extra)

    def pyodbc(self, code, settings=None):
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "e2e",
                               settings or self.settings())
        script = ("import json, pyodbc\n"
                  "def cnxn():\n    return pyodbc.connect('DSN=e2e', autocommit=True)\n"
                  "def err(e):\n    return [e.args[0], e.args[1] if len(e.args) > 1 else '']\n"
                  "out = None\n" + code + "\nprint('OUT ' + json.dumps(out, default=str))\n")
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(script)
        result = python_clients.run(["/usr/bin/python3", path], env=ombrel_local.odbc_env(self.dir, True, PRELOAD),
                                timeout=300, driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    def iodbc(self, program, *args, settings=None):
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbc.so"), "e2e",
                               settings or self.settings())
        result = subprocess.run([program, "DSN=e2e", *args], env=ombrel_local.odbc_env(self.dir, False, PRELOAD),
                                capture_output=True, text=True, timeout=300)
        return result.stdout.splitlines()

    def stream_gets(self):
        """The result-stream requests: (target, range header or None)."""
        out = []
        for r in self.emulator.control("GET", "/_requests"):
            if r["method"] == "GET" and r["target"].startswith(STREAM_PREFIX):
                headers = {n.lower(): v for n, v in r["headers"]}
                out.append((r["target"], headers.get("range")))
        return out

    def rules(self, *rules):
        self.emulator.control("POST", "/_rules", list(rules))

    def last_query_id(self):
        return self.emulator.control("GET", "/_queries")[-1]["QueryExecutionId"]

    # ---- Rows ----

    def test_rows_equal_those_of_the_paged_route(self):
        paged = self.pyodbc(FETCH_ALL % TYPED_QUERY, self.settings("GetQueryResults"))
        self.emulator.control("POST", "/_reset")
        streamed = self.pyodbc(FETCH_ALL % TYPED_QUERY)
        self.assertEqual(len(streamed), 2501)
        self.assertEqual(streamed[-1], ["None"] * 8)
        self.assertEqual(streamed, paged)
        self.assertEqual(len(self.stream_gets()), 1)

        self.emulator.control("POST", "/_reset")
        lines = self.iodbc(IODBC_CLIENT, "SELECT 1 AS a, 'x' AS b, DATE '2024-02-29' AS c, CAST(1.5 AS DECIMAL(10,2)) AS d")
        self.assertEqual(lines, ["1|x|2024-02-29|1.50"])

    def test_writes_count_rows_and_ddl_has_no_result(self):
        out = self.pyodbc("c = cnxn().cursor()\n"
                          "c.execute('CREATE OR REPLACE TABLE u(i INT)')\n"
                          "ddl = [c.description, c.rowcount]\n"
                          "c.execute('CREATE OR REPLACE TABLE t(i BIGINT)')\n"
                          "c.execute('INSERT INTO t SELECT * FROM range(5)')\n"
                          "out = ddl + [c.rowcount]")
        self.assertEqual(out, [None, 0, 5])

    def test_column_wise_rowsets_cross_batches(self):
        lines = self.iodbc(ROWSET_CLIENT, "SELECT i::INTEGER AS n, 'r' || i AS s FROM range(120) t(i) ORDER BY n",
                           "100")
        self.assertEqual(lines, ["fetch rc=0 rows=100 statuses=" + ",".join(["0"] * 100) + " first=0|r0 last=99|r99",
                                 "fetch rc=0 rows=20 statuses=" + ",".join(["0"] * 20) + " first=100|r100 last=119|r119",
                                 "fetch rc=100"])

    def test_typed_column_wise_rowsets_equal_row_wise_ones(self):
        # Column-wise arrays of natural C types are copied a run of rows at a time, beside a decimal read
        # as text cell by cell; row-wise binding reads every cell one at a time. Both must agree, NULLs,
        # truncations (a decimal cut to 4 bytes) and their diagnostics included, whatever the rowset
        # size against the 60-row batches.
        for rowset, width in (("1", "64"), ("7", "64"), ("100", "64"), ("61", "4"), ("3000", "64")):
            with self.subTest(rowset=rowset, width=width):
                by_column = self.iodbc(ROWSET_CLIENT, TYPED_QUERY, rowset, "typed", width)
                self.emulator.control("POST", "/_reset")
                by_row = self.iodbc(ROWSET_CLIENT, TYPED_QUERY, rowset, "typed", width, "rows")
                self.assertTrue(by_column == by_row, "the bindings differ: %s" % next(
                    ("fetch %d:\n%s\n%s" % (k, a[:600], b[:600]) for k, (a, b) in enumerate(zip(by_column, by_row))
                     if a != b), "in their number of fetches"))
                self.assertEqual(by_column[-1], "fetch rc=100")
                self.assertEqual(sum(line.count(" [") for line in by_column), 2501)
                if width == "4":
                    self.assertTrue(by_column[0].startswith("fetch rc=1 rows=61 statuses=6,6,"), by_column[0][:200])
                    self.assertIn(" diag=01004@1:4 diag=01004@2:4 ", by_column[0][:2000])
        self.assertIn(" [4:2499 8:2499000 8:357 5:2.499 8:row-2499 6:2025-05-14 16:2024-01-01 00:41:39.0 1:0] ",
                      by_column[0][-400:])
        self.assertTrue(by_column[0].endswith(
            " [-1:0 -1:0 -1:0 -1: -1: -1:0000-00-00 -1:0000-00-00 00:00:00.0 -1:0]"), by_column[0][-200:])

    def test_max_length_cuts_text_as_the_paged_route_does(self):
        # SQL_ATTR_MAX_LENGTH 2 over a text column: bound column-wise beside an int (rowset 100 over the
        # 60-row batches) as text and as binary, then read by SQLGetData; no value longer than 2 bytes and
        # no truncation warning, exactly as on the paged route.
        code = r"""
import ctypes
odbc = ctypes.CDLL('libodbc.so.2')
L = ctypes.c_ssize_t
env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
assert odbc.SQLDriverConnect(dbc, None, b'DSN=e2e', -3, None, 0, None, 0) in (0, 1)
QUERY = b"SELECT i::INTEGER AS n, 'r' || i AS s FROM range(120) t(i) ORDER BY n"
out = []
for c_type in (1, -2):
    st = ctypes.c_void_p()
    odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
    odbc.SQLSetStmtAttr(st, 3, ctypes.c_void_p(2), 0)
    odbc.SQLSetStmtAttr(st, 27, ctypes.c_void_p(100), 0)
    fetched = ctypes.c_size_t()
    odbc.SQLSetStmtAttr(st, 26, ctypes.byref(fetched), 0)
    ints, int_ind = (ctypes.c_int * 100)(), (L * 100)()
    texts, text_ind = ctypes.create_string_buffer(1600), (L * 100)()
    assert odbc.SQLExecDirect(st, QUERY, -3) == 0
    odbc.SQLBindCol(st, 1, 4, ints, L(4), int_ind)
    odbc.SQLBindCol(st, 2, c_type, texts, L(16), text_ind)
    while True:
        rc = odbc.SQLFetch(st)
        if rc == 100:
            break
        out.append(['bound', c_type, rc] + [[ints[i], texts.raw[i * 16:i * 16 + min(text_ind[i], 16)].decode()]
                                            for i in range(fetched.value)])
    odbc.SQLFreeHandle(3, st)
st = ctypes.c_void_p()
odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
odbc.SQLSetStmtAttr(st, 3, ctypes.c_void_p(2), 0)
assert odbc.SQLExecDirect(st, QUERY, -3) == 0
value, length = ctypes.create_string_buffer(16), L()
while odbc.SQLFetch(st) != 100:
    rc = odbc.SQLGetData(st, 2, 1, value, L(16), ctypes.byref(length))
    out.append(['got', rc, length.value, value.value.decode()])
odbc.SQLFreeHandle(3, st)
odbc.SQLDisconnect(dbc)
"""
        streamed = self.pyodbc(code)
        self.assertEqual(len(self.stream_gets()), 3)
        self.emulator.control("POST", "/_reset")
        paged = self.pyodbc(code, self.settings("GetQueryResults"))
        self.assertEqual(streamed, paged)
        texts = ["r%d" % i for i in range(120)]
        cut = [t[:2] for t in texts]
        bound = [["bound", c_type, 0] + [[i, cut[i]] for i in range(start, min(start + 100, 120))]
                 for c_type in (1, -2) for start in (0, 100)]
        self.assertEqual(streamed, bound + [["got", 0, 2, t] for t in cut])

    # ---- Resumption ----

    def test_a_cut_body_is_resumed_from_the_offset_reached(self):
        expected = [[repr(i), repr("r%d" % i)] for i in range(1500)]
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "pass": True, "cutAfter": 4096, "times": 1})
        self.assertEqual(self.pyodbc(FETCH_ALL % SMALL_QUERY), expected)
        gets = self.stream_gets()
        self.assertEqual([g[1] for g in gets], [None, "bytes=4096-"])
        self.assertEqual(gets[0][0], gets[1][0])

    def test_a_cut_body_without_range_support_fails(self):
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "pass": True, "cutAfter": 4096, "times": 1,
                    "headers": {"accept-ranges": None}})
        out = self.pyodbc("c = cnxn().cursor()\nc.execute(%r)\ntry:\n    c.fetchall()\n"
                          "except pyodbc.Error as e:\n    out = err(e)" % SMALL_QUERY)
        self.assertEqual(out[0], "08S01")
        self.assertIn("GetQueryResultStream resume request returned an inconsistent response: the service did not "
                      "advertise byte-range resumption (Accept-Ranges: bytes) so the interrupted stream cannot be "
                      "resumed. Byte offset reached: 4096.", out[1])
        self.assertEqual(len(self.stream_gets()), 1)

    def test_a_range_answer_from_another_offset_fails(self):
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "pass": True, "cutAfter": 4096, "times": 1},
                   {"method": "GET", "prefix": STREAM_PREFIX, "status": 206, "times": 1, "bodySize": 100,
                    "headers": {"content-type": ARROW, "content-range": "bytes 0-99/100"}})
        out = self.pyodbc("c = cnxn().cursor()\nc.execute(%r)\ntry:\n    c.fetchall()\n"
                          "except pyodbc.Error as e:\n    out = err(e)" % SMALL_QUERY)
        self.assertEqual(out[0], "08S01")
        self.assertIn("Content-Range start 0 does not match bytes_received_ 4096", out[1])

    # ---- Opening and decoding ----

    def test_content_types_other_than_arrow_are_refused(self):
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "status": 200, "body": "{}",
                    "headers": {"content-type": "application/json"}})
        out = self.pyodbc("try:\n    cnxn().cursor().execute('SELECT 1')\nexcept pyodbc.Error as e:\n    out = err(e)")
        self.assertEqual(out[0], "HY000")
        self.assertIn("Unexpected Content-Type 'application/json' on the query-result stream. Expected "
                      "'application/vnd.apache.arrow.stream'. No rows will be delivered for this result set.", out[1])

        self.emulator.control("POST", "/_reset")
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "pass": True,
                    "headers": {"content-type": " APPLICATION/vnd.apache.arrow.stream ; v=1"}})
        self.assertEqual(self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 7 AS x')\nout = c.fetchall()[0][0]"), 7)

    def test_streams_without_their_end_marker_are_refused(self):
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "status": 200, "body": "",
                    "headers": {"content-type": ARROW}})
        out = self.pyodbc("try:\n    cnxn().cursor().execute('SELECT 1')\nexcept pyodbc.Error as e:\n    out = err(e)")
        self.assertEqual(out[0], "HY000")
        self.assertIn("Arrow IPC decode failed at byte offset 0, message index 0: stream ended at a message boundary "
                      "without the Arrow IPC end-of-stream marker; the result may be incomplete [Query ID: %s]"
                      % self.last_query_id(), out[1])

        # A schema message and nothing after it: the first fetch fails.
        whole = arrow_bytes("const w = new A.RecordBatchStreamWriter();\n"
                            "w.reset(undefined, new A.Schema([new A.Field('x', new A.Int32(), true, "
                            "new Map([['OMBREL:type_details', 'INTEGER']]))]));\n"
                            "w.finish();\nout = w.toUint8Array(true);")
        schema_only = whole[:-8]
        self.emulator.control("POST", "/_reset")
        self.rules({"method": "GET", "prefix": STREAM_PREFIX, "status": 200,
                    "bodyBase64": base64.b64encode(schema_only).decode(), "headers": {"content-type": ARROW}})
        out = self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 1 AS x')\nout = ['executed']\ntry:\n"
                          "    c.fetchall()\nexcept pyodbc.Error as e:\n    out += err(e)")
        self.assertEqual(out[:2], ["executed", "08S01"])
        self.assertIn("Arrow IPC decode failed at byte offset %d, message index 1: stream ended at a message boundary "
                      "without the Arrow IPC end-of-stream marker; the result may be incomplete [Query ID: %s]"
                      % (len(schema_only), self.last_query_id()), out[2])


if __name__ == "__main__":
    unittest.main()
