#!/usr/bin/env python3
"""The local query service as a spreadsheet and a long test meet it through the driver (pyodbc over
unixODBC with the UTF-16 library): a table listed by SQLTables and selected by the three-part name a
tool builds from the listing, on every route, in the default catalog and in an added one; schema
listings without a system schema; texts holding the bytes CSV writers treat specially on every route;
executions forgotten by a reset; and wide binary cells streamed before the low-speed rule gives up.

Environment: as e2e_test.py.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import ombrel_local  # noqa: E402

WORKGROUPS = ["--workgroup", "primary=duckdb", "--workgroup", "v3=v3", "--workgroup", "bucketed=duckdb@zib://res/out/",
              "--catalog", "extra=SKARVEL"]
# Route name: (work group, settings beyond the data source's).
ROUTES = {
    "arrow": ("primary", {}),
    "pages": ("primary", {"ResultFetcher": "GetQueryResults"}),
    "stream": ("primary", {"ResultFetcher": "GetQueryResultStream"}),
    "ndjson": ("v3", {}),
    "csv": ("bucketed", {}),
}


class EmulatorService(unittest.TestCase):
    vars().update({name: e2e_test.EndToEnd.__dict__[name] for name in ("write_ini", "env", "pyodbc")})

    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-service-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = e2e_test.Emulator(cls.work, WORKGROUPS)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.reset()
        self.dir = tempfile.mkdtemp(dir=self.work)

    def settings(self, route, **extra):
        workgroup, route_settings = ROUTES[route]
        values = dict(route_settings, ConnectionTimeout="30000", ZibEndpointOverride=self.emulator.endpoint)
        values.update(extra)
        return self.emulator.data_source(workgroup, **values)

    def test_a_listed_table_is_selected_by_the_three_part_name_built_from_the_listing(self):
        # The added catalog's type is listed on engine 3 by a SHOW TABLES statement of its own SQL.
        self.pyodbc("c = cnxn().cursor()\n"
                    "c.execute('CREATE OR REPLACE TABLE \"NvxDataCatalog\".\"default\".t1 AS SELECT 1 AS a, \\'one\\' AS b')\n"
                    "c.execute('CREATE OR REPLACE TABLE extra.\"default\".t2 AS SELECT 2 AS a, \\'two\\' AS b')\n"
                    "out = 0", self.settings("arrow"))
        # As a tool does: the listing's catalog, schema and table, each quoted with the driver's quote.
        code = ("c = cnxn().cursor()\n"
                "q = cnxn().getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR)\n"
                "out = {}\n"
                "for catalog, table in (('NvxDataCatalog', 't1'), ('extra', 't2')):\n"
                "    listed = [tuple(r)[:3] for r in c.tables(catalog=catalog, schema='default', table=table).fetchall()]\n"
                "    rows = []\n"
                "    for cat, schem, name in listed:\n"
                "        try:\n"
                "            sql = 'SELECT * FROM ' + '.'.join(q + p + q for p in (cat, schem, name))\n"
                "            rows.append([list(r) for r in c.execute(sql).fetchall()])\n"
                "            rows.append([list(r) for r in c.execute(sql.replace(q, '').upper()).fetchall()])\n"
                "        except pyodbc.Error as e:\n"
                "            rows.append(err(e))\n"
                "    out[catalog] = [listed, rows]\n")
        for route in ROUTES:
            with self.subTest(route=route):
                out = self.pyodbc(code, self.settings(route))
                self.assertEqual(out["NvxDataCatalog"], [[["NvxDataCatalog", "default", "t1"]],
                                                         [[[1, "one"]], [[1, "one"]]]])
                self.assertEqual(out["extra"], [[["extra", "default", "t2"]], [[[2, "two"]], [[2, "two"]]]])

    def test_schema_listings_hold_no_system_schema(self):
        out = self.pyodbc("c = cnxn().cursor()\n"
                          "c.execute('CREATE SCHEMA IF NOT EXISTS \"NvxDataCatalog\".sales')\n"
                          "out = sorted(tuple(r)[:2] for r in c.tables(catalog='', schema='%', table='', "
                          "tableType='').fetchall())",
                          self.settings("arrow"))
        self.assertEqual(out, [[None, "default"], [None, "sales"]])

    def test_texts_with_the_bytes_csv_writers_treat_specially_arrive_on_every_route(self):
        texts = ["C#", "a#b", "#", '"', "'", ",", ";", "|", "\t", "\n", "\r\n", "\x00", "\x01", "\x02", "\x1f",
                 "\\", " lead", "trail ", "", "x#\"y\",\nz"]
        sql = "SELECT * FROM (VALUES %s) v(id, t) ORDER BY id" % ", ".join(
            "(%d, %s)" % (i, " || ".join("chr(%d)" % ord(ch) for ch in t) if t else "''") for i, t in enumerate(texts))
        code = "out = [list(r) for r in cnxn().cursor().execute(%r).fetchall()]" % sql
        for route in ROUTES:
            with self.subTest(route=route):
                self.assertEqual(self.pyodbc(code, self.settings(route)), [[i, t] for i, t in enumerate(texts)])
        # Binary cells holding the same bytes, as DuckDB writes their text on the pages route.
        blob = "SELECT encode('C#') AS b, encode(chr(35) || chr(34) || chr(10)) AS c"
        out = self.pyodbc("out = [bytes(v).hex() for v in cnxn().cursor().execute(%r).fetchone()]" % blob,
                          self.settings("pages"))
        self.assertEqual(out, ["4323", "23220a"])

    def test_a_reset_forgets_executions_and_their_ids_are_unknown(self):
        code = ("c = cnxn().cursor()\n"
                "c.execute('SELECT i FROM range(5000) t(i)')\n"
                "out = len(c.fetchall())")
        self.assertEqual(self.pyodbc(code, self.settings("pages")), 5000)
        ids = [e["QueryExecutionId"] for e in self.emulator.control("GET", "/_queries")]
        self.assertTrue(ids)
        self.emulator.reset()
        self.assertEqual(self.emulator.control("GET", "/_queries"), [])
        status, body = self.signed(ids[-1])
        self.assertEqual((status, body["__type"]), (400, "InvalidRequestException"))
        self.assertEqual(body["message"], "QueryExecution %s was not found" % ids[-1])

    def test_the_services_memory_stays_flat_over_hundreds_of_fetched_results(self):
        # Every result was kept in memory for ever (here some 1 MB each), so that a long run ended with
        # the emulator killed for want of memory.
        code = ("c = cnxn().cursor()\n"
                "out = 0\n"
                "for n in range(%d):\n"
                "    c.execute('SELECT i, repeat(\\'x\\', 500) || i || \\' of %%d\\' AS s FROM range(2000) t(i)' %% n)\n"
                "    out += len(c.fetchall())\n")
        self.assertEqual(self.pyodbc(code % 30, self.settings("arrow"), timeout=600), 30 * 2000)
        warm = self.rss_mb()
        self.assertEqual(self.pyodbc(code % 150, self.settings("arrow"), timeout=600), 150 * 2000)
        self.assertLess(self.rss_mb() - warm, 100, "from %d MB" % warm)

    def rss_mb(self):
        with open("/proc/%d/status" % self.emulator.process.pid) as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024

    def signed(self, execution_id):
        return e2e_test.EndToEnd.signed_call(self, "GetQueryExecution", {"QueryExecutionId": execution_id})

    def test_wide_binary_cells_stream_before_the_low_speed_rule_gives_up(self):
        # Some 200 MB of engine 3's spaced pairs: rendered whole before the first byte went out, the
        # stream stayed silent past the driver's ten-second rule.
        code = ("c = cnxn().cursor()\n"
                "start = time.monotonic()\n"
                "try:\n"
                "    c.execute('SELECT i, encode(repeat(chr(65 + (i % 26)::INTEGER), 65536)) AS b FROM range(1000) t(i)')\n"
                "    first = c.fetchone()\n"
                "    took = time.monotonic() - start\n"
                "    n, ok = 1, len(first[1]) == 65536\n"
                "    for r in c:\n"
                "        n += 1\n"
                "        ok = ok and bytes(r[1]) == bytes([65 + r[0] % 26]) * 65536\n"
                "    out = [n, ok, took]\n"
                "except pyodbc.Error as e:\n"
                "    out = err(e)\n")
        out = self.pyodbc(code, self.settings("ndjson"), timeout=600)
        self.assertEqual(out[:2], [1000, True], out)
        # No batch was asked for twice: none was given up for silence and fetched again.
        gets = [target for op, target, _ in self.emulator.query_requests() if op == "GET"]
        self.assertTrue(gets)
        self.assertEqual(len(gets), len(set(gets)), gets)
        self.assertLess(out[2], 15, out)


if __name__ == "__main__":
    unittest.main()
