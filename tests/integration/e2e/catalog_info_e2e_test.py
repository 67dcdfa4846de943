#!/usr/bin/env python3
"""Information answers, type information and the catalog calls without a service answer, end to end
through both driver managers against the emulator's two work groups: v3 (engine version 3) and
primary (DuckDB). The ODBC names and numbers come from iODBC's headers.

Environment: as e2e_test.py, plus OMBREL_IODBC_CATALOG_CLIENT (the iODBC catalog client).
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

CATALOG_CLIENT = os.environ.get("OMBREL_IODBC_CATALOG_CLIENT", "")


def header_names():
    """SQL_ names of sql.h and sqlext.h with their numbers (aliases resolved), and the ODBC keywords."""
    text = "".join(open("/usr/include/iodbc/%s" % f).read() for f in ("sql.h", "sqlext.h"))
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
    "SQL_MAX_SCHEMA_NAME_LEN": (256, 256), "SQL_GETDATA_EXTENSIONS": (15, 15), "SQL_SCROLL_OPTIONS": (1, 1),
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
TYPES = [-9] * 5 + [-8, -7, -6, -5, -3, 1, 3, 4, 5, 7, 8, 9, 11] + [12] * 5 + [91, 93]


class CatalogInfo(unittest.TestCase):
    # The client helpers of the end-to-end tests.
    settings = e2e_test.EndToEnd.settings
    write_ini = e2e_test.EndToEnd.write_ini
    env = e2e_test.EndToEnd.env
    pyodbc = e2e_test.EndToEnd.pyodbc

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ombrel-info-")
        cls.emulator = e2e_test.Emulator(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.emulator.reset()
        self.dir = tempfile.mkdtemp(dir=self.work)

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
