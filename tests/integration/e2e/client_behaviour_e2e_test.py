#!/usr/bin/env python3
"""What reporting tools and scripts do with the driver, end to end against the emulator's two work
groups (primary: DuckDB, on its default result route; v3: engine version 3, streamed results): every column type
read as its natural Python type and piece by piece through SQLGetData, descriptions, parameters of
each type, executemany and row counts, fetch sizes across pages, catalog calls, information types,
errors, several statements on one connection, transactions and timeouts, and a cancel. Values are
compared with DuckDB's own answers for the same SQL (the npm DuckDB package the emulator runs on,
asked directly by duckdb_oracle.js).

Environment: as e2e_test.py.
"""

import datetime
import decimal
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import python_clients  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SQL_C_CHAR, SQL_C_WCHAR, SQL_C_DOUBLE = 1, -8, 8

# name: (SQL expression, its NULL, v3 too). The expressions are DuckDB SQL; the v3 work group runs the
# same engine behind engine-3 type names, so DuckDB-only syntax stays on primary.
COLUMNS = [
    ("ti", "CAST(-7 AS TINYINT)", True), ("si", "CAST(-300 AS SMALLINT)", True),
    ("i", "CAST(-70000 AS INTEGER)", True), ("bi", "CAST(-9000000000 AS BIGINT)", True),
    ("uti", "CAST(200 AS UTINYINT)", True), ("ubi", "CAST(18446744073709551615 AS UBIGINT)", True),
    ("hi", "CAST(170141183460469231731687303715884105727 AS HUGEINT)", True),
    ("d1", "CAST(1.5 AS DECIMAL(10,2))", True), ("d2", "CAST(-12345678901234.567 AS DECIMAL(18,3))", True),
    ("d3", "CAST(0.000001 AS DECIMAL(38,10))", True), ("d4", "CAST(123 AS DECIMAL(5,0))", True),
    ("d5", "CAST(12345678901234567890123456789.123456789 AS DECIMAL(38,9))", True),
    ("db", "CAST(0.1 AS DOUBLE)", True), ("db2", "CAST(-1e300 AS DOUBLE)", True),
    ("r", "CAST(0.1 AS REAL)", True), ("bt", "TRUE", True), ("bf", "FALSE", True),
    ("dt", "DATE '2024-02-29'", True), ("dt0", "DATE '0001-01-01'", True),
    ("tm", "TIME '13:14:15.123456'", True), ("ts", "TIMESTAMP '2024-02-29 13:14:15.123456'", True),
    ("ts0", "TIMESTAMP '1999-12-31 23:59:59'", True),
    ("vc", "'h\u00e9llo w\u00f6rld \U0001F600 \u65e5\u672c'", True), ("ev", "''", True),
    ("lv", "repeat('abcdefghij', 1000)", True), ("bl", "'\\x00\\x01\\xFFabc'::BLOB", True),
    ("ebl", "''::BLOB", True), ("u", "uuid '12345678-1234-5678-1234-567812345678'", False),
    ("arr", "[1, 2, 3]", False),
]


def oracle(queries):
    """DuckDB's own answer to each query: columns (name, type) and rows of VARCHAR texts, or error."""
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(queries, f)
        f.flush()
        result = subprocess.run(["node", os.path.join(HERE, "duckdb_oracle.js"),
                                 os.path.join(e2e_test.SOURCE, "tools", "ombrel-local"), f.name],
                                capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("the DuckDB oracle failed: " + result.stderr)
    return json.loads(result.stdout)


def blob_bytes(text):
    """DuckDB's VARCHAR text of a BLOB (printable bytes as themselves, others as \\xHH) to bytes."""
    out, i = bytearray(), 0
    while i < len(text):
        if text.startswith("\\x", i):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ord(text[i]))
            i += 1
    return bytes(out)


def natural(duck_type, text):
    """The Python value a client should read for DuckDB's text of a value of `duck_type`."""
    if text is None:
        return None
    t = duck_type.upper()
    if t in ("TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT", "UINTEGER"):
        return int(text)
    if t.startswith("DECIMAL") or t in ("UBIGINT", "HUGEINT"):
        return decimal.Decimal(text)
    if t == "DOUBLE":
        return float(text)
    if t == "FLOAT":
        # A REAL reaches Python as the double of its single-precision value.
        return struct.unpack("f", struct.pack("f", float(text)))[0]
    if t == "BOOLEAN":
        return text == "true"
    if t == "DATE":
        return datetime.date.fromisoformat(text.rjust(10, "0"))
    if t == "TIME":
        return datetime.time.fromisoformat(text)
    if t == "TIMESTAMP":
        return datetime.datetime.fromisoformat(text)
    if t == "BLOB":
        return blob_bytes(text)
    return text


# Description (type code name, column size, scale) by the driver's rules for each engine's type names:
# DuckDB texts keep their declared precision and date-time digits; engine 3 reports 3 digits for
# timestamps and 0 for times. Character columns take the default StringColumnLength (255), complex ones
# ComplexTypeColumnLength (65535), varbinary BinaryColumnLength (32767).
DESCRIPTION = {
    "ti": ("int", 3, 0), "si": ("int", 5, 0), "i": ("int", 10, 0), "bi": ("int", 19, 0), "uti": ("int", 3, 0),
    "ubi": ("Decimal", 20, 0), "hi": ("Decimal", 39, 0), "d1": ("Decimal", 10, 2), "d2": ("Decimal", 18, 3),
    "d3": ("Decimal", 38, 10), "d4": ("Decimal", 5, 0), "d5": ("Decimal", 38, 9), "db": ("float", 53, 0),
    "db2": ("float", 53, 0), "r": ("float", 24, 0), "bt": ("bool", 1, 0), "bf": ("bool", 1, 0),
    "dt": ("date", 10, 0), "dt0": ("date", 10, 0), "tm": ("time", 21, (6, 0)), "ts": ("datetime", 32, (6, 3)),
    "ts0": ("datetime", 32, (6, 3)), "vc": ("str", 255, 0), "ev": ("str", 255, 0), "lv": ("str", 255, 0),
    "bl": ("bytearray", 32767, 0), "ebl": ("bytearray", 32767, 0), "u": ("str", 255, 0),
    "arr": ("str", 65535, 0),
}

# The start of a client that calls a driver manager's library (argv[1]) through ctypes: the calls'
# return types, an ODBC 3 environment, a connection handle, a statement handle to allocate, and
# state(), the SQLSTATE and message of a handle's first record.
CTYPES_PRELUDE = r"""
import ctypes, json, os, signal, sys, threading, time
lib = ctypes.CDLL(sys.argv[1])
for f in ('SQLAllocHandle', 'SQLSetEnvAttr', 'SQLDriverConnect', 'SQLConnect', 'SQLGetDiagRec', 'SQLExecDirect',
          'SQLFetch', 'SQLGetData', 'SQLBindCol', 'SQLSetStmtAttr', 'SQLFreeStmt', 'SQLCancel', 'SQLNumResultCols',
          'SQLFreeHandle', 'SQLDisconnect'):
    getattr(lib, f).restype = ctypes.c_short
h = ctypes.c_void_p
env, dbc, stmt = h(), h(), h()
lib.SQLAllocHandle(1, None, ctypes.byref(env))
lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
lib.SQLAllocHandle(2, env, ctypes.byref(dbc))
def state(kind, handle):
    s, m, n = ctypes.create_string_buffer(6), ctypes.create_string_buffer(2048), ctypes.c_short()
    lib.SQLGetDiagRec(kind, handle, 1, s, None, m, 2048, ctypes.byref(n))
    return [s.value.decode(), m.value.decode(errors='replace')]
"""

# Runs in a process of its own (the sanitizer runtimes preloaded) through a driver manager's library:
# connects with argv[3], runs argv[4], fetches one row and reads each column of argv[5] ([C type, buffer
# bytes] per column, in order) piece by piece with SQLGetData until it stops giving data.
PIECES_CLIENT = CTYPES_PRELUDE + r"""
rc = lib.SQLDriverConnect(dbc, None, sys.argv[3].encode(), -3, None, 0, None, 0)
out = {'connect': [rc] + (state(2, dbc) if rc else [])}
lib.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
rc = lib.SQLExecDirect(stmt, sys.argv[4].encode(), -3)
out['exec'] = [rc] + (state(3, stmt) if rc else [])
out['fetch'] = lib.SQLFetch(stmt)
out['columns'] = []
for column, (ctype, size) in enumerate(json.loads(sys.argv[5]), 1):
    calls = []
    for _ in range(100000):
        buf = ctypes.create_string_buffer(b'\xee' * size, size)
        ind = ctypes.c_ssize_t(-7)
        rc = lib.SQLGetData(stmt, column, ctype, buf, size, ctypes.byref(ind))
        calls.append([rc, ind.value, buf.raw.hex()] + (state(3, stmt) if rc not in (0, 100) else []))
        if rc not in (0, 1):
            break
    out['columns'].append(calls)
lib.SQLFreeHandle(3, stmt)
lib.SQLDisconnect(dbc)
lib.SQLFreeHandle(2, dbc)
lib.SQLFreeHandle(1, env)
print('OUT ' + json.dumps(out))
"""


# Binds through unixODBC directly (ctypes), with every length, indicator, status and count field the
# driver reads or writes placed at an odd address: parameters and columns bound row-wise over a packed
# struct with a bind offset of 1 (itself stored at an odd address), column-wise indicator arrays one
# byte off, and SQLGetData's length at an odd address. `out` gets what came back.
ODD_ADDRESS_CLIENT = """
import ctypes
odbc = ctypes.CDLL('libodbc.so.2')
SQLLEN = ctypes.c_long
def ok(rc, what, kind=3, handle=None):
    if rc in (0, 1, 100):
        return rc
    state, text = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
    odbc.SQLGetDiagRec(kind, handle, 1, state, None, text, 512, None)
    raise RuntimeError('%s rc=%d %s %s' % (what, rc, state.value, text.value))
class Row(ctypes.Structure):
    _pack_ = 1
    _fields_ = [('i', ctypes.c_int32), ('i_ind', SQLLEN), ('s', ctypes.c_char * 8), ('s_ind', SQLLEN)]
SIZE = ctypes.sizeof(Row)
env, dbc, st = ctypes.c_void_p(), ctypes.c_void_p(), ctypes.c_void_p()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
ok(odbc.SQLDriverConnect(dbc, None, b'DSN=e2e', -3, None, 0, None, 0), 'connect', 2, dbc)
odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
def run(sql):
    return ok(odbc.SQLExecDirect(st, sql.encode(), -3), sql, 3, st)
def attr(a, v):
    ok(odbc.SQLSetStmtAttr(st, a, ctypes.c_void_p(v), 0), 'attr %d' % a, 3, st)
def read(address, ctype):
    value = ctype()
    ctypes.memmove(ctypes.byref(value), address, ctypes.sizeof(ctype))
    return value.value
scratch = ctypes.create_string_buffer(64)
offset_at = ctypes.addressof(scratch) + 3
ctypes.memmove(offset_at, ctypes.byref(SQLLEN(1)), 8)
rows = ctypes.create_string_buffer(1 + 4 * SIZE)
base = ctypes.addressof(rows)
def field(r, name):
    return base + r * SIZE + getattr(Row, name).offset
run('CREATE OR REPLACE TABLE odd_{w} (i INTEGER, s VARCHAR)')
attr(18, SIZE)
attr(17, offset_at)
ok(odbc.SQLBindParameter(st, 1, 1, -16, 4, 0, 0, ctypes.c_void_p(field(0, 'i')), 0, ctypes.c_void_p(field(0, 'i_ind'))), 'p1', 3, st)
ok(odbc.SQLBindParameter(st, 2, 1, 1, 12, 8, 0, ctypes.c_void_p(field(0, 's')), 8, ctypes.c_void_p(field(0, 's_ind'))), 'p2', 3, st)
for k in range(1, 6):
    row = Row(k, 4, ('r%d' % k).encode(), -1 if k == 3 else -3)
    ctypes.memmove(base + 1, ctypes.byref(row), SIZE)
    run('INSERT INTO odd_{w} VALUES (?, ?)')
odbc.SQLFreeStmt(st, 3)
attr(17, 0)
counts = ctypes.create_string_buffer(64)
fetched_at, status_at = ctypes.addressof(counts) + 1, ctypes.addressof(counts) + 17
def fetch_all(rowsets, cells):
    while ok(odbc.SQLFetch(st), 'fetch', 3, st) != 100:
        n = read(fetched_at, ctypes.c_ulong)
        statuses = [read(status_at + 2 * r, ctypes.c_ushort) for r in range(3)]
        rowsets.append([n, statuses] + [cells(r) for r in range(n)])
    odbc.SQLFreeStmt(st, 0)
# Row-wise: a packed struct per row, one byte past the bound addresses.
attr(5, SIZE); attr(27, 3); attr(23, offset_at); attr(26, fetched_at); attr(25, status_at)
ok(odbc.SQLBindCol(st, 1, -16, ctypes.c_void_p(field(0, 'i')), 4, ctypes.c_void_p(field(0, 'i_ind'))), 'c1', 3, st)
ok(odbc.SQLBindCol(st, 2, 1, ctypes.c_void_p(field(0, 's')), 8, ctypes.c_void_p(field(0, 's_ind'))), 'c2', 3, st)
run('SELECT i, s FROM odd_{w} ORDER BY i')
row_wise = []
def packed(r):
    cell = Row()
    ctypes.memmove(ctypes.byref(cell), base + 1 + r * SIZE, SIZE)
    return [cell.i, cell.i_ind, cell.s.decode() if cell.s_ind >= 0 else None, cell.s_ind]
fetch_all(row_wise, packed)
# Column-wise: the indicator arrays start one byte off.
odbc.SQLFreeStmt(st, 2)
attr(5, 0); attr(23, 0)
ints = (ctypes.c_int32 * 3)()
texts = ctypes.create_string_buffer(24)
inds = ctypes.create_string_buffer(2 + 6 * 8)
i_ind, s_ind = ctypes.addressof(inds) + 1, ctypes.addressof(inds) + 25
ok(odbc.SQLBindCol(st, 1, -16, ints, 4, ctypes.c_void_p(i_ind)), 'c1', 3, st)
ok(odbc.SQLBindCol(st, 2, 1, texts, 8, ctypes.c_void_p(s_ind)), 'c2', 3, st)
run('SELECT i, s FROM odd_{w} ORDER BY i')
column_wise = []
def columns(r):
    length = read(s_ind + 8 * r, SQLLEN)
    text = texts.raw[8 * r:8 * r + 8].split(b'\\0')[0].decode() if length >= 0 else None
    return [ints[r], read(i_ind + 8 * r, SQLLEN), text, length]
fetch_all(column_wise, columns)
# SQLGetData's length at an odd address.
odbc.SQLFreeStmt(st, 2)
attr(27, 1); attr(26, 0); attr(25, 0)
run("SELECT s FROM odd_{w} WHERE i = 2")
ok(odbc.SQLFetch(st), 'fetch', 3, st)
got = ctypes.create_string_buffer(16)
ok(odbc.SQLGetData(st, 1, 1, got, 16, ctypes.c_void_p(fetched_at)), 'getdata', 3, st)
out = [row_wise, column_wise, [got.value.decode(), read(fetched_at, SQLLEN)]]
"""


class ClientBehaviour(unittest.TestCase):
    # The client helpers of the end-to-end tests, with their emulator for the class, reset for each
    # test, and a folder for each test's files.
    vars().update({name: e2e_test.EndToEnd.__dict__[name] for name in
                   ("settings", "write_ini", "env", "pyodbc", "signed_call", "setUpClass", "tearDownClass",
                    "setUp")})

    def started_queries(self):
        return [(body["QueryString"], body.get("ExecutionParameters"))
                for op, body, _ in self.emulator.query_requests() if op == "StartQueryExecution"]

    # ---- Values and descriptions ----

    def test_every_column_type_reads_as_duckdb_answers_it(self):
        for workgroup in ("primary", "v3"):
            columns = [c for c in COLUMNS if workgroup == "primary" or c[2]]
            values = "SELECT " + ", ".join("%s AS %s" % (sql, name) for name, sql, _ in columns)
            expected = oracle([values])[0]
            # Each NULL keeps its column's DuckDB type.
            nulls = "SELECT " + ", ".join("CAST(NULL AS %s) AS %s" % (duck, name)
                                          for (name, _, _), (_, duck) in zip(columns, expected["columns"]))
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\n"
                    "out = {}\n"
                    "for key, sql in (('values', %r), ('nulls', %r)):\n"
                    "    row = c.execute(sql).fetchall()\n"
                    "    out[key] = [[type(v).__name__, repr(v)] for v in row[0]] + [len(row)]\n"
                    "    out[key + '_desc'] = [[d[0], d[1].__name__, d[3], d[4], d[5], d[6]] for d in c.description]\n"
                    % (values, nulls), self.settings(workgroup))
                engine = 0 if workgroup == "primary" else 1
                for k, ((name, duck), text) in enumerate(zip(expected["columns"], expected["rows"][0])):
                    want = natural(duck, text)
                    kind, value = out["values"][k]
                    self.assertEqual(eval(value, {"datetime": datetime, "Decimal": decimal.Decimal,  # noqa: S307
                                                  "bytearray": bytearray}), want, name)
                    self.assertEqual(out["nulls"][k], ["NoneType", "None"], name)
                    type_name, size, scale = DESCRIPTION[name]
                    scale = scale[engine] if isinstance(scale, tuple) else scale
                    # The Arrow result stream of a DuckDB work group says each field is nullable; the
                    # pages of engine 3 say nothing.
                    nullable = True if workgroup == "primary" else None
                    for desc in (out["values_desc"][k], out["nulls_desc"][k]):
                        self.assertEqual(desc, [name, type_name, size, size, scale, nullable], name)
                self.assertEqual(out["values"][-1], 1)

    def test_duckdbs_own_texts_of_special_and_nested_values(self):
        # The driver reads DuckDB's texts as DuckDB writes them: nan and the infinities, a negative zero, a
        # FLOAT's shortest text, and the nested forms (strings bare unless they need quotes, maps with "=").
        columns = [("nz", "-0.0::DOUBLE"), ("nan", "'nan'::DOUBLE"), ("ninf", "'-inf'::DOUBLE"),
                   ("pinf", "'inf'::DOUBLE"), ("f", "0.1::FLOAT"), ("fz", "'-0.0'::FLOAT"), ("l", "[1, 2]"),
                   ("s", "{'a': 'x'}"), ("m", "MAP {'k': 1}"), ("q", "['a', 'b''c', NULL, '']"),
                   ("n", "{'k': [1, NULL], 'v': MAP {'a=b': 'c, d'}}")]
        query = "SELECT " + ", ".join("%s AS %s" % (sql, name) for name, sql in columns)
        expected = oracle([query])[0]
        texts = expected["rows"][0]
        self.assertEqual(texts[:6], ["-0.0", "nan", "-inf", "inf", "0.1", "-0.0"])
        self.assertEqual(texts[6:9], ["[1, 2]", "{'a': x}", "{k=1}"])

        # What the service sends: every value as DuckDB's own text.
        status, started = self.signed_call("StartQueryExecution", {"QueryString": query, "WorkGroup": "primary"})
        self.assertEqual(status, 200, started)
        status, page = self.signed_call("GetQueryResults", {"QueryExecutionId": started["QueryExecutionId"]})
        self.assertEqual(status, 200, page)
        self.assertEqual([c.get("VarCharValue") for c in page["ResultSet"]["Rows"][1]["Data"]], texts)

        path = os.path.join(self.dir, "pieces_client.py")
        with open(path, "w") as f:
            f.write(PIECES_CLIENT)
        floats = {k: duck for k, (_, duck) in enumerate(expected["columns"]) if duck in ("DOUBLE", "FLOAT")}

        def read(kinds):
            self.write_ini("libombrelodbcw.so", self.settings())
            result = python_clients.run(["/usr/bin/python3", path, "libodbc.so.2", "2", "DSN=e2e", query,
                                     json.dumps(kinds)], env=self.env(True), timeout=120,
                                        driver=os.path.join(e2e_test.DRIVER_DIR, "libombrelodbcw.so"))
            lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
            self.assertTrue(lines, result.stdout + result.stderr)
            out = json.loads(lines[-1][4:])
            self.assertEqual([out["connect"], out["exec"], out["fetch"]], [[0], [0], 0])
            # Each value arrives whole in one call; the next call on the column has no more data.
            for calls in out["columns"]:
                self.assertEqual([c[:2] for c in calls[1:]], [[100, -7]], calls)
            return [calls[0] for calls in out["columns"]]

        # As text: the text received, whole, in one call (a floating value's text is the driver's own
        # writing of the number).
        for k, call in enumerate(read([[SQL_C_CHAR, 256]] * len(columns))):
            if k in floats:
                continue
            with self.subTest(column=columns[k][0]):
                self.assertEqual(call[:2], [0, len(texts[k].encode())])
                self.assertEqual(bytes.fromhex(call[2]).split(b"\0")[0].decode(), texts[k])
        # As SQL_C_DOUBLE: the value the text names, the sign of zero kept.
        calls = read([[SQL_C_DOUBLE, 8] if k in floats else [SQL_C_CHAR, 256] for k in range(len(columns))])
        for k, duck in floats.items():
            with self.subTest(column=columns[k][0]):
                self.assertEqual(calls[k][:2], [0, 8])
                got = struct.unpack("<d", bytes.fromhex(calls[k][2])[:8])[0]
                want = natural(duck, texts[k])
                if math.isnan(want):
                    self.assertTrue(math.isnan(got))
                else:
                    self.assertEqual((got, math.copysign(1, got)), (want, math.copysign(1, want)))

        out = self.pyodbc("import math\nrow = cnxn().cursor().execute(%r).fetchone()\n"
                          "out = [repr(v) for v in row[:4]] + [math.copysign(1, row[0])]" % query)
        self.assertEqual(out, ["-0.0", "nan", "-inf", "inf", -1.0])

    def test_long_non_ascii_text_reads_whole(self):
        # pyodbc reads long values in pieces and joins them; pairs of UTF-16 units may straddle pieces.
        units = ["\u00e9", "\U0001F600", "a\U0001F600", "ab\U0001F600", "\u65e5"]
        counts = [1, 1000, 2047, 2048, 4095, 4096, 10000]
        cases = [("primary", {}), ("v3", {}), ("primary", {"UseWCharForStringTypes": "1"})]
        for workgroup, extra in cases:
            with self.subTest(workgroup=workgroup, extra=extra):
                out = self.pyodbc(
                    "c = cnxn().cursor()\nout = []\n"
                    "for unit in %r:\n"
                    "    for n in %r:\n"
                    "        try:\n"
                    "            v = c.execute('SELECT repeat(?, %%d) AS v' %% n, unit).fetchone()[0]\n"
                    "            out.append([unit, n, v == unit * n])\n"
                    "        except pyodbc.Error as e:\n"
                    "            out.append([unit, n, err(e)])\n" % (units, counts),
                    self.settings(workgroup, **extra))
                self.assertEqual([o for o in out if o[2] is not True], [])
                self.assertEqual(len(out), len(units) * len(counts))

    def test_get_data_in_pieces_through_both_managers(self):
        text = "h\u00e9llo \U0001F600 w\u00f6rld"
        query = ("SELECT '%s' AS t, '\\x00\\x01\\xFFabc'::BLOB AS b, CAST(-12345.678 AS DECIMAL(10,3)) AS d, "
                 "CAST(NULL AS VARCHAR) AS n" % text)
        clients = [("libombrelodbcw.so", "libodbc.so.2", 2, "primary"), ("libombrelodbc.so", "libiodbc.so.2", 4, "v3"),
                   ("libombrelodbc.so", "libiodbc.so.2", 4, "primary")]
        path = os.path.join(self.dir, "pieces_client.py")
        with open(path, "w") as f:
            f.write(PIECES_CLIENT)
        for library, manager, unit, workgroup in clients:
            with self.subTest(library=library, workgroup=workgroup):
                self.write_ini(library, self.settings(workgroup))
                # Text narrow, bytes as wide hexadecimal text, a decimal's text, a NULL.
                reads = [[SQL_C_CHAR, 5], [SQL_C_WCHAR, 3 * unit], [SQL_C_CHAR, 4], [SQL_C_CHAR, 8]]
                result = python_clients.run(["/usr/bin/python3", path, manager, str(unit), "DSN=e2e", query,
                                         json.dumps(reads)], env=self.env(manager == "libodbc.so.2"),
                                        timeout=120, driver=os.path.join(e2e_test.DRIVER_DIR, library))
                lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
                self.assertTrue(lines, result.stdout + result.stderr)
                out = json.loads(lines[-1][4:])
                self.assertEqual([out["connect"], out["exec"], out["fetch"]], [[0], [0], 0])
                narrow, wide, number, null = out["columns"]

                # Text, 5 bytes at a time: 4 bytes and a terminator per cut piece, UTF-8 sequences cut
                # anywhere, the rest's length each time, 01004 until the end, then SQL_NO_DATA.
                data = text.encode()
                # The Arrow result stream of a DuckDB work group hands text to its column accessors, which
                # word the warning their own way.
                cut = ("String data, right truncated" if workgroup == "primary"
                       else "Output string data right truncation.")
                self.assert_pieces(narrow, data, 4, 1, cut)
                # Bytes as hexadecimal wide text, two units and a terminator at a time.
                hex_text = "0001FF616263".encode("utf-16-le" if unit == 2 else "utf-32-le")
                self.assert_pieces(wide, hex_text, 2 * unit, unit, "Output string data right truncation.")
                # A number's text that does not fit before its point is out of range, nothing consumed.
                self.assertEqual(number[0][0], -1)
                self.assertEqual(number[0][3:], ["22003", "Numeric value out of range."])
                # NULL: the indicator, then no more data.
                self.assertEqual([c[:2] for c in null], [[0, -1], [100, -7]])

    def test_numbers_and_dates_read_in_pieces_end_with_their_whole_text(self):
        # A number or a timestamp read through SQLGetData with a buffer that holds its integer digits but
        # not the rest: the first piece warns, the next ones carry the rest, and the read ends. Under the
        # second engine the value's own text is delivered, and is cut by the same rule.
        query = ("SELECT CAST(-12345.678 AS DOUBLE) AS f, TIMESTAMP '2024-02-29 12:34:56.789' AS ts, "
                 "DATE '2024-02-29' AS dt, CAST(-12345.678 AS DOUBLE) AS cut")
        clients = [("libombrelodbcw.so", "libodbc.so.2", 2, "primary", "GetQueryResults"),
                   ("libombrelodbcw.so", "libodbc.so.2", 2, "primary", "GetQueryResultStream"),
                   ("libombrelodbc.so", "libiodbc.so.2", 4, "v3", None)]
        path = os.path.join(self.dir, "pieces_client.py")
        with open(path, "w") as f:
            f.write(PIECES_CLIENT)
        for library, manager, unit, workgroup, fetcher in clients:
            with self.subTest(library=library, workgroup=workgroup, fetcher=fetcher):
                self.write_ini(library, self.settings(workgroup, ResultFetcher=fetcher))
                reads = [[SQL_C_CHAR, 8], [SQL_C_WCHAR, 21 * unit], [SQL_C_CHAR, 8], [SQL_C_CHAR, 6]]
                result = python_clients.run(["/usr/bin/python3", path, manager, str(unit), "DSN=e2e", query,
                                         json.dumps(reads)], env=self.env(manager == "libodbc.so.2"),
                                        timeout=120, driver=os.path.join(e2e_test.DRIVER_DIR, library))
                lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
                self.assertTrue(lines, result.stdout + result.stderr)
                out = json.loads(lines[-1][4:])
                self.assertEqual([out["connect"], out["exec"], out["fetch"]], [[0], [0], 0])
                number, timestamp, date, cut = out["columns"]
                message = "Output string data right truncation."
                # -12345. and its terminator, then 678; SQL_NO_DATA after.
                self.assert_pieces(number, b"-12345.678", 7, 1, message)
                self.assertEqual(len(number), 3)
                fraction = ".789" if workgroup == "v3" else ".789000"
                wide = ("2024-02-29 12:34:56" + fraction).encode("utf-16-le" if unit == 2 else "utf-32-le")
                self.assert_pieces(timestamp, wide, 20 * unit, unit, message)
                self.assertEqual(len(timestamp), 3)
                # A date has no part that may be cut, and a number none before its point.
                for calls in (date, cut):
                    self.assertEqual(len(calls), 1)
                    self.assertEqual([calls[0][0]] + calls[0][3:], [-1, "22003", "Numeric value out of range."])

    def assert_pieces(self, calls, data, room, terminator, message):
        joined, remaining = b"", len(data)
        for k, call in enumerate(calls[:-1]):
            rc, indicator, written = call[0], call[1], bytes.fromhex(call[2])
            self.assertEqual(indicator, remaining, k)
            piece = min(room, remaining)
            self.assertEqual(written[piece:piece + terminator], b"\0" * terminator, k)
            joined += written[:piece]
            remaining -= piece
            if remaining:
                self.assertEqual((rc, call[3:]), (1, ["01004", message]), k)
            else:
                self.assertEqual(rc, 0, k)
        self.assertEqual(joined, data)
        self.assertEqual(calls[-1][:2], [100, -7])

    # ---- Parameters ----

    def test_parameters_of_each_type(self):
        params = ("[42, -9000000000, 1.25, decimal.Decimal('-123.4500'), \"h\u00e9llo 'q' \U0001F600\", "
                  "b'\\x00\\x01\\xff', datetime.date(2024, 2, 29), datetime.datetime(2024, 2, 29, 13, 14, 15, 123456), "
                  "None, True, datetime.time(13, 14, 15), 'x' * 5000, '']")
        code = ("c = cnxn().cursor()\nout = []\n"
                "for v in %s:\n"
                "    try:\n"
                "        r = c.execute('SELECT ? AS p, typeof(?) AS t', v, v).fetchone()\n"
                "        out.append([repr(r[0]), r[0] == v, r[1]])\n"
                "    except pyodbc.Error as e:\n"
                "        out.append(err(e))\n" % params)
        out = self.pyodbc(code)
        self.assertEqual([o[1] for o in out], [True] * 13, out)
        self.assertEqual([o[2] for o in out], ["INTEGER", "BIGINT", "DOUBLE", "DECIMAL(7,4)", "VARCHAR", "BLOB",
                                               "DATE", "TIMESTAMP", '"NULL"', "BOOLEAN", "TIME", "VARCHAR",
                                               "VARCHAR"])
        literals = [p[0] for _, p in self.started_queries()]
        self.assertEqual(literals[:11], ["42", "-9000000000", "DOUBLE '1.25'", "CAST('-123.4500' AS DECIMAL(7,4))",
                                         "'h\u00e9llo ''q'' \U0001F600'", "BLOB '\\x00\\x01\\xff'",
                                         "DATE '2024-02-29'", "TIMESTAMP '2024-02-29 13:14:15.123456'", "NULL",
                                         "TRUE", "TIME '13:14:15.000'"])

        # Engine 3 literals: the same values in that dialect's forms (the emulator's DuckDB reads the
        # texts, so only the literals sent are compared for binary, decimal and timestamp values).
        self.emulator.reset()
        out = self.pyodbc(code, self.settings("v3"))
        for k in (0, 1, 2, 4, 6, 8, 9, 10, 11, 12):
            self.assertTrue(out[k][1], out[k])
        literals = [p[0] for _, p in self.started_queries()]
        self.assertEqual([literals[k] for k in (3, 5, 7)], ["DECIMAL '-123.4500'", "X'0001ff'",
                                                            "TIMESTAMP '2024-02-29 13:14:15.123'"])

    def test_a_marker_inside_any_literal_is_text(self):
        # Each query has one marker outside its literals and comments, as the driver counts them, and
        # the service binds that one.
        cases = [("SELECT $$?$$ AS a, ? AS p", "?"), ("SELECT $t1$ ? $t1$ AS a, ? AS p", " ? "),
                 ("SELECT E'\\'?' AS a, ? AS p", "'?"), ("SELECT e'it''s ?' AS a, ? AS p", "it's ?"),
                 ("SELECT '?' /* /* ? */ ? */ AS a, ? AS p", "?"),
                 ("SELECT \"?\" AS a, ? AS p FROM (SELECT 1 AS \"?\")", 1),
                 ("SELECT E'x'\n'\\'?' AS a, ? AS p", "x'?"), ("SELECT '\\' AS a, ? AS p -- ?", "\\")]
        out = self.pyodbc(
            "c = cnxn().cursor()\nout = []\n"
            "for sql, _ in %r:\n"
            "    try:\n        out.append(list(c.execute(sql, 7).fetchone()))\n"
            "    except pyodbc.Error as e:\n        out.append(err(e))\n" % cases)
        self.assertEqual(out, [[want, 7] for _, want in cases])
        self.assertEqual([p for _, p in self.started_queries()], [["7"]] * len(cases))

    def test_a_negative_value_after_a_minus_stays_a_number(self):
        # "1-?" with -5 must not read "1--5", a comment swallowing the rest of the line.
        out = self.pyodbc(
            "c = cnxn().cursor()\nout = []\n"
            "for sql in ['SELECT 1-? AS d, 2 AS e', 'SELECT -? AS d, 2 AS e']:\n"
            "    out.append(list(c.execute(sql, -5).fetchone()))\n")
        self.assertEqual(out, [[6, 2], [5, 2]])

    def test_long_parameters_arrive_whole(self):
        # pyodbc sends long values in pieces of 65535 bytes: wide text is cut inside its units and pairs.
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\nout = []\n"
                    "for v in ['\u00e9\U0001F600' * 50000, 'x' * 40000, '\u00e9' * 40000]:\n"
                    "    r = c.execute('SELECT ? AS p, length(?) AS n', v, v).fetchone()\n"
                    "    out.append([r[0] == v, r[1], len(v)])\n"
                    "r = c.execute('SELECT ? AS p', bytes(range(256)) * 400).fetchone()\n"
                    "out.append(r[0] == bytes(range(256)) * 400)", self.settings(workgroup))
                self.assertEqual(out[:3], [[True, 100000, 100000], [True, 40000, 40000], [True, 40000, 40000]])
                # Every byte value, backslash and quotes included, through DuckDB's BLOB text (engine 3's
                # binary literal is not one DuckDB reads as bytes).
                self.assertEqual(out[3], workgroup == "primary")

    def test_executemany_and_row_counts(self):
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\nout = []\n"
                    "out.append(c.execute('CREATE OR REPLACE TABLE m_%(w)s (i INTEGER, s VARCHAR)').rowcount)\n"
                    "c.executemany('INSERT INTO m_%(w)s VALUES (?, ?)', [(1, 'a'), (2, 'b\u00e9'), (3, None)])\n"
                    "out.append([tuple(r) for r in c.execute('SELECT * FROM m_%(w)s ORDER BY i').fetchall()])\n"
                    "out.append(c.rowcount)\n"
                    "out.append(c.execute(\"UPDATE m_%(w)s SET s = 'z' WHERE i >= 2\").rowcount)\n"
                    "out.append(c.execute('DELETE FROM m_%(w)s WHERE i = 1').rowcount)\n"
                    "out.append(c.execute('DELETE FROM m_%(w)s WHERE i = 99').rowcount)\n"
                    "out.append(c.execute('INSERT INTO m_%(w)s SELECT i, NULL FROM range(10, 1510) t(i)').rowcount)\n"
                    % {"w": workgroup}, self.settings(workgroup))
                self.assertEqual(out, [0, [[1, "a"], [2, "b\u00e9"], [3, None]], -1, 2, 1, 0, 1500])

    def test_fast_executemany_binds_lengths_at_any_address(self):
        # pyodbc's fast_executemany binds its parameters row-wise in one packed buffer, so the
        # length/indicator fields sit at addresses no SQLLEN would; every row must arrive whole.
        # Parameter arrays are refused, so each call carries one row (a parameter set size of 1).
        rows = [(i, "v%d" % i if i % 3 else None, i * 1.5) for i in range(1, 8)]
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\nout = []\n"
                    "c.execute('CREATE OR REPLACE TABLE f_%(w)s (i INTEGER, s VARCHAR, d DOUBLE)')\n"
                    "c.fast_executemany = True\n"
                    "for row in %(rows)r:\n    c.executemany('INSERT INTO f_%(w)s VALUES (?, ?, ?)', [row])\n"
                    "out.append([tuple(r) for r in c.execute('SELECT * FROM f_%(w)s ORDER BY i').fetchall()])\n"
                    % {"w": workgroup, "rows": rows}, self.settings(workgroup))
                self.assertEqual(out, [[list(r) for r in rows]])

    def test_lengths_and_statuses_at_odd_addresses(self):
        rows = [[k, 4, None if k == 3 else "r%d" % k, -1 if k == 3 else 2] for k in range(1, 6)]
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(ODD_ADDRESS_CLIENT.replace("{w}", workgroup), self.settings(workgroup))
                expected = [[3, [0, 0, 0]] + rows[:3], [2, [0, 0, 3]] + rows[3:]]
                self.assertEqual(out, [expected, expected, ["r2", 2]])

    # ---- Fetching ----

    def test_fetch_sizes_across_page_boundaries(self):
        code = ("c = cnxn().cursor()\n"
                "c.execute(\"SELECT i, 'r' || i AS s FROM range(2500) t(i)\")\n"
                "a = [c.fetchone()]; b = c.fetchmany(998); d = c.fetchmany(3); e = c.fetchmany(1200)\n"
                "f = c.fetchall(); g = c.fetchone()\n"
                "rows = a + b + d + e + f\n"
                "out = [[len(x) for x in (b, d, e, f)], g, len(rows),\n"
                "       all(r[0] == i and r[1] == 'r%d' % i for i, r in enumerate(rows))]")
        for workgroup, extra in (("primary", {}), ("v3", {"RowsToFetchPerBlock": "1000"}), ("v3", {})):
            with self.subTest(workgroup=workgroup, extra=extra):
                self.assertEqual(self.pyodbc(code, self.settings(workgroup, **extra)),
                                 [[998, 3, 1200, 298], None, 2500, True])

    def test_statements_on_one_connection(self):
        out = self.pyodbc(
            "cn = cnxn()\nc1 = cn.cursor(); c2 = cn.cursor()\n"
            "c1.execute('SELECT i FROM range(5) t(i)'); first = c1.fetchone()[0]\n"
            "c2.execute(\"SELECT 'other'\"); other = c2.fetchone()[0]\n"
            "rest = [r[0] for r in c1.fetchall()]\n"
            "c1.execute('SELECT 2, 3'); again = list(c1.fetchall()[0])\n"
            "c1.close()\n"
            "try:\n    c1.execute('SELECT 1'); closed = None\nexcept pyodbc.ProgrammingError as e:\n"
            "    closed = str(e)\n"
            "c3 = cn.cursor(); c3.execute('SELECT 4')\n"
            "c3.execute('SELECT 5')\n"
            "out = [first, other, rest, again, closed, c3.fetchone()[0], c3.nextset(), c2.fetchall()]")
        self.assertEqual(out, [0, "other", [1, 2, 3, 4], [2, 3], "Attempt to use a closed cursor.", 5, False, []])

    # ---- Catalog calls and information ----

    def test_catalog_calls_and_information_tools_ask(self):
        out = self.pyodbc(
            "cn = cnxn(); c = cn.cursor()\n"
            "c.execute('CREATE OR REPLACE TABLE ct (a INTEGER, b VARCHAR, c DECIMAL(10,2), d TIMESTAMP, '\n"
            "          'f BOOLEAN, g DATE, h DOUBLE, i BIGINT)')\n"
            "tables = [tuple(r) for r in c.tables(table='ct').fetchall()]\n"
            "columns = [(r.column_name, r.data_type, r.type_name, r.column_size, r.decimal_digits, r.nullable,\n"
            "            r.ordinal_position) for r in c.columns(table='ct')]\n"
            "types = [(r[0], r[1]) for r in c.getTypeInfo(pyodbc.SQL_INTEGER).fetchall()]\n"
            "empty = [len(c.primaryKeys('ct').fetchall()), len(c.foreignKeys('ct').fetchall()),\n"
            "         len(c.statistics('ct').fetchall())]\n"
            "names = ['SQL_DBMS_NAME', 'SQL_DBMS_VER', 'SQL_DRIVER_NAME', 'SQL_IDENTIFIER_QUOTE_CHAR',\n"
            "         'SQL_CATALOG_NAME_SEPARATOR', 'SQL_MAX_COLUMN_NAME_LEN', 'SQL_MAX_TABLE_NAME_LEN',\n"
            "         'SQL_MAX_SCHEMA_NAME_LEN', 'SQL_MAX_CATALOG_NAME_LEN', 'SQL_MAX_IDENTIFIER_LEN',\n"
            "         'SQL_MAX_STATEMENT_LEN', 'SQL_MAX_CONCURRENT_ACTIVITIES', 'SQL_SEARCH_PATTERN_ESCAPE']\n"
            "info = [cn.getinfo(getattr(pyodbc, n)) for n in names]\n"
            "out = [tables, columns, types, empty, info]")
        tables, columns, types, empty, info = out
        self.assertEqual(tables, [["NvxDataCatalog", "default", "ct", "TABLE", None]])
        self.assertEqual(columns, [["a", 4, "integer", 10, 0, 1, 1], ["b", 12, "varchar", 65535, None, 1, 2],
                                   ["c", 3, "decimal", 10, 2, 1, 3], ["d", 93, "timestamp", 32, 6, 1, 4],
                                   ["f", -7, "boolean", 1, None, 1, 5], ["g", 91, "date", 10, None, 1, 6],
                                   ["h", 8, "double", 53, None, 1, 7], ["i", -5, "bigint", 19, 0, 1, 8]])
        self.assertEqual(types, [["integer", 4]])
        self.assertEqual(empty, [0, 0, 0])
        self.assertEqual(info, ["Norvex Ombrel", "04.00.0000", "Norvex Ombrel ODBC Driver", '"', ".", 0, 0, 256,
                                0, 255, 0, 0, "\\"])

    # ---- Errors ----

    def test_errors_carry_their_sqlstate_and_duckdbs_message(self):
        queries = ["SELEC 1", "SELECT * FROM no_such_table", "SELECT CAST('x' AS INTEGER)"]
        expected = oracle(queries)
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\nout = []\n"
                    "for q in %r:\n"
                    "    try:\n        c.execute(q)\n        out.append(None)\n"
                    "    except pyodbc.Error as e:\n        out.append(err(e))\n"
                    "out.append(c.execute('SELECT 5').fetchone()[0])" % queries, self.settings(workgroup))
                for (state, native), got, want in zip((("42000", 1006), ("42000", 1006), ("HY000", 1000)), out,
                                                      expected):
                    self.assertEqual(got[0], state)
                    self.assertIn("[NorvexOmbrel][OmbrelClientError]: ErrorType: %d, ExceptionMessage: " % native,
                                  got[1])
                    # DuckDB's first line (its suggestions after it vary between databases).
                    self.assertIn(want["error"].split("\n")[0], got[1])
                    self.assertIn("(%d)" % native, got[1])
                self.assertEqual(out[-1], 5)

    # ---- Connection behaviour ----

    def test_transactions_and_timeouts_tools_set(self):
        out = self.pyodbc(
            "cn = pyodbc.connect('DSN=e2e', timeout=5)\n"
            "out = [cn.autocommit]\n"
            "c = cn.cursor(); out.append(c.execute('SELECT 1').fetchone()[0])\n"
            "cn.commit(); cn.rollback()\n"
            "cn.autocommit = True; out.append(cn.autocommit)\n"
            "cn.timeout = 30; out.append(cn.timeout)\n"
            "out.append(cn.cursor().execute('SELECT 2').fetchone()[0])\n"
            "cn.close()")
        self.assertEqual(out, [False, 1, True, 30, 2])

    def test_connections_and_statements_used_from_several_threads(self):
        # Each thread's rows are its own whatever the others do at the same time: connections of their
        # own, and cursors sharing one connection. A cancel from another thread while a fetch loop runs
        # ends it (all rows, or an error with its SQLSTATE) without a hang, and the cursor runs again.
        out = self.pyodbc(
            "def sums(make, n):\n"
            "    got = {}\n"
            "    def work(k):\n"
            "        try:\n"
            "            c = make()\n"
            "            c.execute('SELECT i, \\'r\\' || i FROM range(%d) t(i)' % (3000 + k))\n"
            "            rows = c.fetchall()\n"
            "            got[k] = [len(rows), sum(r[0] for r in rows), rows[-1][1]]\n"
            "        except Exception as e:\n"
            "            got[k] = repr(e)\n"
            "    ts = [threading.Thread(target=work, args=(k,)) for k in range(n)]\n"
            "    [t.start() for t in ts]; [t.join() for t in ts]\n"
            "    return [got[k] for k in range(n)]\n"
            "shared = cnxn()\n"
            "out = {'own': sums(lambda: cnxn().cursor(), 4), 'shared': sums(shared.cursor, 3)}\n"
            "c = shared.cursor()\n"
            "c.execute('SELECT i FROM range(200000) t(i)')\n"
            "state = {'n': 0, 'end': None}\n"
            "def fetch():\n"
            "    try:\n"
            "        while c.fetchmany(500):\n"
            "            state['n'] += 500\n"
            "        state['end'] = 'all'\n"
            "    except pyodbc.Error as e:\n"
            "        state['end'] = e.args[0]\n"
            "f = threading.Thread(target=fetch); f.start()\n"
            "while state['n'] < 2000 and f.is_alive():\n    time.sleep(0.005)\n"
            "c.cancel(); f.join(300)\n"
            "out['cancel'] = [f.is_alive(), state['end']]\n"
            "out['again'] = c.execute('SELECT 42').fetchone()[0]", timeout=600)
        for key, n in (("own", 4), ("shared", 3)):
            self.assertEqual(out[key], [[3000 + k, (3000 + k) * (2999 + k) // 2, "r%d" % (2999 + k)]
                                        for k in range(n)], key)
        self.assertFalse(out["cancel"][0])
        self.assertIn(out["cancel"][1], ("all", "HY008", "HY010"))
        self.assertEqual(out["again"], 42)

    def test_cancel_and_timeout_on_the_streamed_route(self):
        # The held query's cancel comes from another thread once the emulator reports it running.
        self.emulator.control("POST", "/_queries", {"match": "held_query", "runMs": 60000})
        out = self.pyodbc(
            "import urllib.request\n"
            "conn = cnxn(); c = conn.cursor()\n"
            "def running():\n"
            "    with urllib.request.urlopen('http://127.0.0.1:%d/_queries') as r:\n"
            "        return any(q['State'] == 'RUNNING' and 'held_query' in q['Query'] for q in json.load(r))\n"
            "def cancel_when_running():\n"
            "    while not running():\n        time.sleep(0.01)\n"
            "    c.cancel()\n"
            "def failure(cursor, sql):\n"
            "    try:\n        cursor.execute(sql)\n    except pyodbc.Error as e:\n        return e.args[0]\n"
            "canceller = threading.Thread(target=cancel_when_running); canceller.start()\n"
            "first = failure(c, 'SELECT 1 AS held_query'); canceller.join()\n"
            "second = [tuple(r) for r in c.execute('SELECT 2').fetchall()]\n"
            "conn.timeout = 1\n"
            "out = [first, second, failure(conn.cursor(), 'SELECT 3 AS held_query')]"
            % self.emulator.ports["control"], self.settings("v3"))
        self.assertEqual(out, ["HY008", [[2]], "HYT00"])
        stops = [op for op, _, _ in self.emulator.query_requests() if op == "StopQueryExecution"]
        self.assertEqual(len(stops), 2)

if __name__ == "__main__":
    unittest.main(verbosity=2)
