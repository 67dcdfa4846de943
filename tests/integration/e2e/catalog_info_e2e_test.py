#!/usr/bin/env python3
"""Information answers, type information and the catalog calls without a service answer, end to end
through both driver managers against the emulator's two work groups: v3 (engine version 3) and
primary (DuckDB). The ODBC names and numbers come from iODBC's headers.

Environment: as e2e_test.py, plus OMBREL_IODBC_CATALOG_CLIENT (the iODBC catalog client).
"""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import python_clients  # noqa: E402

CATALOG_CLIENT = os.environ.get("OMBREL_IODBC_CATALOG_CLIENT", "")


def header_names():
    """SQL_ names of sql.h and sqlext.h with their numbers (aliases resolved), and the ODBC keywords."""
    # The ODBC headers the build uses (iODBC's or unixODBC's: their numbers are the same).
    include = os.environ.get("OMBREL_ODBC_INCLUDE_DIR", "/usr/include/iodbc")
    text = "".join(open(os.path.join(include, f)).read() for f in ("sql.h", "sqlext.h"))
    names = {m.group(1): int(m.group(2), 0)
             for m in re.finditer(r"#define\s+(SQL_\w+)\s+\(?(-?(?:0x[0-9A-Fa-f]+|\d+))L?\)?\s", text)}
    for m in re.finditer(r"#define\s+(SQL_\w+)\s+(SQL_\w+)\s", text):
        if m.group(2) in names:
            names.setdefault(m.group(1), names[m.group(2)])
    # Not in iODBC's header.
    names.setdefault("SQL_CONVERT_GUID", 173)
    keywords = re.search(r'#define SQL_ODBC_KEYWORDS((?:\s*\\?\s*"[^"]*")+)', text).group(1)
    return names, set("".join(re.findall(r'"([^"]*)"', keywords)).upper().split(","))


NAMES, ODBC_KEYWORDS = header_names()

# name: (v3, primary)
INFO = {
    "SQL_DRIVER_NAME": ("Norvex Ombrel ODBC Driver",) * 2, "SQL_DBMS_NAME": ("Norvex Ombrel",) * 2,
    "SQL_DBMS_VER": ("03.00.0000", "04.00.0000"), "SQL_IDENTIFIER_QUOTE_CHAR": ('"',) * 2,
    "SQL_CATALOG_NAME_SEPARATOR": (".",) * 2, "SQL_MAX_COLUMN_NAME_LEN": (0, 0), "SQL_TXN_CAPABLE": (0, 0),
    "SQL_MAX_SCHEMA_NAME_LEN": (256, 256), "SQL_GETDATA_EXTENSIONS": (11, 11), "SQL_SCROLL_OPTIONS": (1, 1),
    "SQL_SPECIAL_CHARACTERS": ("", "$"), "SQL_STRING_FUNCTIONS": (0x00F75FFF, 0x00FD7FDF),
    "SQL_SQL92_PREDICATES": (0x3F07, 0x3E07), "SQL_CONVERT_VARCHAR": (0x00A2F99D, 0x00A2F9FD),
    "SQL_CONVERT_DATE": (0x00808100, 0x00A2F9DD),
}
SHAPES = {
    "primaryKeys": "TABLE_CAT TABLE_SCHEM TABLE_NAME COLUMN_NAME KEY_SEQ PK_NAME",
    "foreignKeys": "PKTABLE_CAT PKTABLE_SCHEM PKTABLE_NAME PKCOLUMN_NAME FKTABLE_CAT FKTABLE_SCHEM FKTABLE_NAME "
                   "FKCOLUMN_NAME KEY_SEQ UPDATE_RULE DELETE_RULE FK_NAME PK_NAME DEFERRABILITY",
    "statistics": "TABLE_CAT TABLE_SCHEM TABLE_NAME NON_UNIQUE INDEX_QUALIFIER INDEX_NAME TYPE ORDINAL_POSITION "
                  "COLUMN_NAME ASC_OR_DESC CARDINALITY PAGES FILTER_CONDITION",
    "procedures": "PROCEDURE_CAT PROCEDURE_SCHEM PROCEDURE_NAME NUM_INPUT_PARAMS NUM_OUTPUT_PARAMS NUM_RESULT_SETS "
                  "REMARKS PROCEDURE_TYPE",
    "procedureColumns": "PROCEDURE_CAT PROCEDURE_SCHEM PROCEDURE_NAME COLUMN_NAME COLUMN_TYPE DATA_TYPE TYPE_NAME "
                        "COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS NUM_PREC_RADIX NULLABLE REMARKS COLUMN_DEF "
                        "SQL_DATA_TYPE SQL_DATETIME_SUB CHAR_OCTET_LENGTH ORDINAL_POSITION IS_NULLABLE",
    "rowIdColumns": "SCOPE COLUMN_NAME DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH DECIMAL_DIGITS PSEUDO_COLUMN",
}
# Information types by the size of their answer, listed from the ODBC reference independently of the driver.
TWO_BYTES = {0, 1, 9, 12, 15, 22, 23, 24, 28, 30, 31, 32, 33, 34, 35, 46, 75, 84, 85, 88, 93, 97, 98, 99, 100, 101,
             106, 107, 114, 116, 10005}
TEXT = {2, 6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 20, 21, 25, 27, 29, 36, 37, 38, 39, 40, 41, 42, 45, 47, 73, 77, 87,
        89, 90, 94, 103, 111, 113, 10000, 10002, 10003, 10004}
REFUSED = {3, 4, 5, 76, 135, 171, 1750, 16384}
OUT_OF_RANGE = {174, 1000, 10006, 16383, 32768, 65535}
SWEEP = sorted(set(range(174)) | {1750, 65535} | set(range(10000, 10006)) | set(range(10021, 10026)) | REFUSED |
               OUT_OF_RANGE)

# Runs in a process of its own (the sanitizer runtimes preloaded): loads a driver library, connects with
# the connection string of argv[2] and prints, as JSON, each information type's code, length, bytes
# (hex), SQLSTATE and, for text, the wide form decoded in the library's unit; then SQLColumnsW with a
# lone U+D800.
DLOPEN_CLIENT = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
for f in ('SQLAllocHandle', 'SQLSetEnvAttr', 'SQLDriverConnect', 'SQLGetDiagRec', 'SQLGetInfo', 'SQLGetInfoW',
          'SQLColumnsW'):
    getattr(lib, f).restype = ctypes.c_short
unit = int(sys.argv[3])
h = ctypes.c_void_p
env, dbc, stmt = h(), h(), h()
lib.SQLAllocHandle(1, None, ctypes.byref(env))
lib.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
lib.SQLAllocHandle(2, env, ctypes.byref(dbc))
rc = lib.SQLDriverConnect(dbc, None, sys.argv[2].encode(), -3, None, 0, None, 0)
def state(kind, handle):
    s, m, n = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512), ctypes.c_short()
    lib.SQLGetDiagRec(kind, handle, 1, s, None, m, 512, ctypes.byref(n))
    return [s.value.decode(), m.value.decode()]
out = {'connect': [rc] + state(2, dbc), 'info': {}}
for t in json.loads(sys.argv[4]):
    buf = ctypes.create_string_buffer(b'\xab' * 4096, 4096)
    n = ctypes.c_short(-1)
    rc = lib.SQLGetInfo(dbc, t, buf, 4096, ctypes.byref(n))
    row = [rc, n.value, buf.raw[:max(n.value, 0)].hex() if rc == 0 else buf.raw[:8].hex()]
    row.append(state(2, dbc) if rc != 0 else None)
    wbuf = ctypes.create_string_buffer(4096)
    wn = ctypes.c_short(-1)
    if lib.SQLGetInfoW(dbc, t, wbuf, 4096, ctypes.byref(wn)) == 0:
        row.append(wbuf.raw[:wn.value].decode('utf-32-le' if unit == 4 else 'utf-16-le', 'replace'))
    out['info'][t] = row
small = ctypes.create_string_buffer(6)
n = ctypes.c_short()
out['truncated'] = [lib.SQLGetInfo(dbc, 6, small, 6, ctypes.byref(n)), small.value.decode(), n.value] + state(2, dbc)
lib.SQLAllocHandle(3, dbc, ctypes.byref(stmt))
name = (b'\x00\xd8' if unit == 2 else b'\x00\xd8\x00\x00') + b'\x00' * unit
out['lone'] = [lib.SQLColumnsW(stmt, None, 0, None, 0, name, -3, None, 0)] + state(3, stmt)
print('OUT ' + json.dumps(out))
"""

TYPES = [-9] * 5 + [-8, -7, -6, -5, -3, 1, 3, 4, 5, 7, 8, 9, 11] + [12] * 5 + [91, 93]


class CatalogInfo(unittest.TestCase):
    # The client helpers of the end-to-end tests.
    settings = e2e_test.EndToEnd.settings
    write_ini = e2e_test.EndToEnd.write_ini
    env = e2e_test.EndToEnd.env
    pyodbc = e2e_test.EndToEnd.pyodbc

    # An emulator for the class, reset for each test, and a folder for each test's files.
    setUpClass = classmethod(e2e_test.EndToEnd.setUpClass.__func__)
    tearDownClass = classmethod(e2e_test.EndToEnd.tearDownClass.__func__)
    setUp = e2e_test.EndToEnd.setUp

    def test_pyodbc_information_types_shapes_and_type_information(self):
        for engine, workgroup in enumerate(("v3", "primary")):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn()\n"
                    "cur = c.cursor()\n"
                    "cur.execute('CREATE OR REPLACE TABLE t (a INTEGER)')\n"
                    "info = {n: c.getinfo(v) for n, v in %r.items()}\n"
                    "shapes = {}\n"
                    "for name, call in [('primaryKeys', lambda: cur.primaryKeys('t')),\n"
                    "                   ('foreignKeys', lambda: cur.foreignKeys('t')),\n"
                    "                   ('statistics', lambda: cur.statistics('t')),\n"
                    "                   ('procedures', lambda: cur.procedures()),\n"
                    "                   ('procedureColumns', lambda: cur.procedureColumns()),\n"
                    "                   ('rowIdColumns', lambda: cur.rowIdColumns('t'))]:\n"
                    "    rows = call().fetchall()\n"
                    "    shapes[name] = [len(rows), ' '.join(d[0].upper() for d in cur.description)]\n"
                    "types = [tuple(r) for r in cur.getTypeInfo(0).fetchall()]\n"
                    "time = [cur.getTypeInfo(92).fetchall(), len(cur.description)]\n"
                    "try:\n"
                    "    cur.getTypeInfo(13)\n"
                    "    refused = None\n"
                    "except pyodbc.Error as e:\n"
                    "    refused = err(e)\n"
                    "out = {'info': info, 'keywords': c.getinfo(%d), 'shapes': shapes, 'types': types,\n"
                    "       'time': time, 'refused': refused}"
                    % ({n: NAMES[n] for n in INFO}, NAMES["SQL_KEYWORDS"]),
                    self.settings(workgroup))
                self.assertEqual(out["info"], {n: v[engine] for n, v in INFO.items()})
                words = out["keywords"].split(",") if out["keywords"] else []
                if engine == 0:
                    self.assertEqual(words, [])
                else:
                    self.assertIn("QUALIFY", words)
                    self.assertFalse([w for w in words if w.upper() in ODBC_KEYWORDS])
                    self.assertEqual(words, sorted(words))
                self.assertEqual(out["shapes"], {n: [0, columns] for n, columns in SHAPES.items()})
                self.assertEqual([r[1] for r in out["types"]], TYPES)
                self.assertEqual([r[0] for r in out["types"] if r[1] == 12],
                                 ["varchar", "string", "array", "map", "struct"])
                scale = (3, 6)[engine]
                self.assertEqual([(r[13], r[14], r[15], r[16], r[11]) for r in out["types"] if r[1] == 93],
                                 [(scale, scale, 9, 3, None)])
                self.assertEqual(out["time"], [[], 19])
                self.assertEqual(out["refused"][0], "HY004")

    def test_every_information_type_by_dlopen_of_both_libraries(self):
        path = os.path.join(self.dir, "dlopen_client.py")
        with open(path, "w") as f:
            f.write(DLOPEN_CLIENT)
        for library, unit in (("libombrelodbc.so", 4), ("libombrelodbcw.so", 2)):
            for engine, workgroup in enumerate(("v3", "primary")):
                with self.subTest(library=library, workgroup=workgroup):
                    settings = self.settings(workgroup)
                    settings.pop("Driver")
                    connection = ";".join("%s=%s" % kv for kv in settings.items())
                    result = python_clients.run(
                        ["/usr/bin/python3", path, os.path.join(e2e_test.DRIVER_DIR, library), connection, str(unit),
                         json.dumps(SWEEP)], env=self.env(True), timeout=120,
                        driver=os.path.join(e2e_test.DRIVER_DIR, library))
                    lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
                    self.assertTrue(lines, result.stdout + result.stderr)
                    out = json.loads(lines[-1][4:])
                    self.assertEqual(out["connect"][0], 0, out["connect"])
                    for t in SWEEP:
                        rc, length, data, diag = out["info"][str(t)][:4]
                        if t in REFUSED or t in OUT_OF_RANGE:
                            self.assertEqual(rc, -1, t)
                            self.assertEqual(diag, ["HYC00", "Optional feature not implemented"] if t in REFUSED
                                             else ["HY096", "Information type out of range"], t)
                            self.assertEqual(data, "ab" * 8, t)  # the buffer untouched
                            self.assertEqual(length, -1, t)
                            continue
                        self.assertEqual(rc, 0, (t, diag))
                        if t in TEXT:
                            text = bytes.fromhex(data).decode()
                            self.assertEqual(out["info"][str(t)][4], text, t)
                        else:
                            self.assertEqual(length, 2 if t in TWO_BYTES else 4, t)
                    for name, values in INFO.items():
                        data = bytes.fromhex(out["info"][str(NAMES[name])][2])
                        got = data.decode() if isinstance(values[0], str) else int.from_bytes(data, "little")
                        self.assertEqual(got, values[engine], name)
                    self.assertEqual(out["truncated"], [1, "Norve", 25, "01004", "String data, right-truncated"])
                    self.assertEqual(out["lone"][:2], [-1, "HY000"])
                    self.assertEqual(out["lone"][2], "Invalid UTF-32 code point" if unit == 4
                                     else "Lone high surrogate in UTF-16 input")

    def test_iodbc_client_under_odbc2_gets_the_odbc2_names(self):
        for workgroup in ("v3", "primary"):
            with self.subTest(workgroup=workgroup):
                self.write_ini("libombrelodbc.so", self.settings(workgroup))

                def run(*call):
                    result = subprocess.run([CATALOG_CLIENT, "2", "DSN=e2e", *call], env=self.env(False),
                                            capture_output=True, text=True, timeout=120)
                    return result.stdout

                out = run("primarykeys", "NULL", "NULL", "t")
                self.assertIn("columns=TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME\nrc=100",
                              out)
                out = run("procedures", "NULL", "NULL", "NULL")
                self.assertIn("columns=PROCEDURE_QUALIFIER,PROCEDURE_OWNER,PROCEDURE_NAME,", out)
                out = run("typeinfo", "0")
                self.assertIn("columns=TYPE_NAME,DATA_TYPE,PRECISION,LITERAL_PREFIX,LITERAL_SUFFIX,CREATE_PARAMS,"
                              "NULLABLE,CASE_SENSITIVE,SEARCHABLE,UNSIGNED_ATTRIBUTE,MONEY,AUTO_INCREMENT,"
                              "LOCAL_TYPE_NAME,MINIMUM_SCALE,MAXIMUM_SCALE\n", out)
                self.assertEqual(out.count("row="), 25, out)
                out = run("info", "6", "18", "174")
                self.assertIn("info=6 len=25 text=Norvex Ombrel ODBC Driver", out)
                self.assertIn("text=%s" % ("03.00.0000" if workgroup == "v3" else "04.00.0000"), out)
                self.assertIn("info=174 rc=-1 state=HY096", out)

    def test_isql_help_lists_tables_and_columns(self):
        self.pyodbc("cnxn().cursor().execute('CREATE OR REPLACE TABLE t (a INTEGER)')")
        self.write_ini("libombrelodbcw.so", self.settings())

        def isql(command, *options):
            result = subprocess.run(["isql", "-b", "-c", "-d|", *options, "e2e"], input=command + "\n",
                                    env=self.env(True), capture_output=True, text=True, timeout=120)
            return result.stdout.splitlines()

        out = isql("help")
        self.assertIn("TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|TABLE_TYPE|REMARKS", out)
        self.assertIn("NvxDataCatalog|default|t|TABLE|", out)
        self.assertIn("TABLE_CAT|TABLE_SCHEM|TABLE_NAME|TABLE_TYPE|REMARKS", isql("help", "-3"))
        self.assertIn("NvxDataCatalog|default|t|a|4|integer|10|4|0|10|1|", isql("help t"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
