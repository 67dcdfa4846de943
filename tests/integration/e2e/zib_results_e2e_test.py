#!/usr/bin/env python3
"""Results in the customer's bucket end to end: pyodbc over unixODBC against the emulator, whose
bucketed work groups write each query's rows into its object store as a CSV (or tab-separated)
object that the driver reads by ranged requests, with the store's faults injected per request.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_SOURCE_DIR (the project).
"""

import datetime
import http.client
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
import nvx4_signer  # noqa: E402
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
ROW_QUERY = "SELECT 1 AS a, 'x,\"y\"' AS b, NULL AS c, '' AS d, 'l1' || chr(10) || 'l2' AS e"
ROW = [1, 'x,"y"', None, "", "l1\nl2"]


class ZibResults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-zib-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work, [
            "--workgroup", "primary=duckdb", "--workgroup", "v3=v3",
            "--workgroup", "bucketed=duckdb@zib://res/out/", "--workgroup", "bucketed3=v3@zib://res/out/",
            "--catalog", "lake/sales=DREVO", "--page-size", "2"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.dir = tempfile.mkdtemp(dir=self.work)

    def settings(self, workgroup, **extra):
        extra.setdefault("ConnectionTimeout", "30000")
        extra.setdefault("ZibEndpointOverride", self.emulator.endpoint)
        return self.emulator.data_source(workgroup, **extra)

    def pyodbc(self, code, settings):
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "e2e", settings)
        script = ("import json, pyodbc\n"
                  "def cnxn():\n    return pyodbc.connect('DSN=e2e', autocommit=True)\n"
                  "def err(e):\n    return [e.args[0], e.args[1] if len(e.args) > 1 else '']\n"
                  "out = None\n" + code + "\nprint('OUT ' + json.dumps(out, default=str))\n")
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(script)
        env = ombrel_local.odbc_env(self.dir, True, PRELOAD, {"NVX_MAX_ATTEMPTS": "1"})
        result = python_clients.run(["/usr/bin/python3", path], env=env, timeout=300,
                                    driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    def requests(self):
        """(what, detail) of each request: the query operation and its body, or the object request."""
        out = []
        for r in self.emulator.control("GET", "/_requests"):
            headers = {n.lower(): v for n, v in r["headers"]}
            if "x-nvz-target" in headers:
                body = bytes.fromhex(r["bodyHex"]).decode() or "{}"
                out.append((headers["x-nvz-target"].split(".", 1)[1], json.loads(body)))
            elif r["target"].startswith("/res/"):
                out.append((r["method"], r["target"], headers.get("range")))
        return out

    def object_requests(self):
        return [r for r in self.requests() if r[0] in ("GET", "HEAD")]

    def test_rows_come_from_the_csv_object(self):
        for workgroup in ("bucketed", "bucketed3"):
            with self.subTest(workgroup=workgroup):
                self.emulator.control("POST", "/_reset")
                out = self.pyodbc("c = cnxn().cursor()\nc.execute(%r)\nout = [list(r) for r in c.fetchall()]"
                                  % ROW_QUERY, self.settings(workgroup))
                self.assertEqual(out, [ROW])
                requests = self.requests()
                pages = [body for op, body, *_ in requests if op == "GetQueryResults"]
                self.assertEqual(len(pages), 1)
                self.assertEqual(pages[0].get("MaxResults"), 1)
                objects = self.object_requests()
                self.assertEqual([r[0] for r in objects], ["HEAD", "GET"])
                self.assertRegex(objects[1][1], r"^/res/out/[0-9a-f-]+\.csv$")
                self.assertRegex(objects[1][2], r"^bytes=0-\d+$")
                self.assertEqual(objects[0][1], objects[1][1])

    def test_utility_statements_read_a_text_object_and_inserts_none(self):
        out = self.pyodbc(
            "c = cnxn().cursor()\nc.execute('CREATE TABLE t_zib (a INTEGER, b VARCHAR)')\n"
            "c.execute(\"INSERT INTO t_zib VALUES (1, 'q\\\"'), (2, NULL)\")\nn = c.rowcount\n"
            "c.execute('SHOW TABLES')\nout = [n, [list(r) for r in c.fetchall()]]", self.settings("bucketed"))
        self.assertEqual(out[0], 2)
        self.assertIn(["t_zib"], out[1])
        objects = self.object_requests()
        self.assertTrue(objects and all(r[1].endswith(".txt") for r in objects), objects)

    def test_failed_block_reads_are_retried_then_reported(self):
        rule = {"method": "GET", "prefix": "/res/out/", "status": 503,
                "body": "<Error><Code>SlowDown</Code><Message>later</Message></Error>",
                "headers": {"content-type": "application/xml"}}
        self.emulator.control("POST", "/_rules", [dict(rule, times=2)])
        out = self.pyodbc("c = cnxn().cursor()\nc.execute(%r)\nout = [list(r) for r in c.fetchall()]" % ROW_QUERY,
                          self.settings("bucketed"))
        self.assertEqual(out, [ROW])
        self.assertEqual([r[0] for r in self.object_requests()], ["HEAD", "GET", "GET", "GET"])

        self.emulator.control("POST", "/_reset")
        self.emulator.control("POST", "/_rules", [dict(rule, times=3)])
        out = self.pyodbc("try:\n    c = cnxn().cursor()\n    c.execute(%r)\n    out = c.fetchall()\n"
                          "except pyodbc.Error as e:\n    out = err(e)" % ROW_QUERY, self.settings("bucketed"))
        self.assertEqual(out[0], "08S01")
        self.assertRegex(out[1], r"Cannot read the result object zib://res/out/[0-9a-f-]+\.csv: the block at offset 0 "
                                 r"could not be read after 3 attempts \(0 of \d+ bytes fetched\), last failure "
                                 r"\(GetObject, HTTP 503\): ")

    def test_refused_objects_fall_back_to_the_routes_other_transport(self):
        for workgroup, status, fallback in (("bucketed", 403, "GetQueryResults"), ("bucketed3", 404, "GET")):
            with self.subTest(workgroup=workgroup):
                self.emulator.control("POST", "/_reset")
                self.emulator.control("POST", "/_rules", [{"method": "HEAD", "prefix": "/res/out/", "status": status}])
                out = self.pyodbc("c = cnxn().cursor()\nc.execute(%r)\nout = [list(r) for r in c.fetchall()]"
                                  % ROW_QUERY, self.settings(workgroup))
                self.assertEqual(out, [ROW])
                ops = [r[0] for r in self.requests()]
                self.assertEqual([op for op in ops if op in ("HEAD", "GET")][:1], ["HEAD"])
                self.assertNotIn("GET", [r[0] for r in self.object_requests()])
                if fallback == "GetQueryResults":
                    self.assertGreaterEqual(ops.count("GetQueryResults"), 2)
                else:
                    self.assertIn("GetQueryResultsStream", ops + [self.stream_seen()])

    def test_a_cut_object_fails_instead_of_giving_made_up_rows(self):
        # The store's size answer cut short: the driver reads the object as far as the store says it
        # goes. 120 bytes end right after the comma of the row of 9; no bytes leave out the header.
        query = "SELECT i, 'row-' || i AS s FROM range(20) t(i)"
        code = ("try:\n    c = cnxn().cursor()\n    c.execute(%r)\n    out = [list(r) for r in c.fetchall()]\n"
                "except pyodbc.Error as e:\n    out = err(e)" % query)
        for workgroup in ("bucketed", "bucketed3"):
            for size, message in ((120, "Incomplete record at the end of the result object"),
                                  (0, "The result object ends before its header line")):
                with self.subTest(workgroup=workgroup, size=size):
                    self.emulator.control("POST", "/_reset")
                    self.emulator.control("POST", "/_rules", [{"method": "HEAD", "prefix": "/res/out/", "bodySize": size}])
                    out = self.pyodbc(code, self.settings(workgroup))
                    self.assertEqual(out[0], "HY000", out)
                    self.assertIn("] " + message + " (", out[1])

    def test_objects_of_several_blocks_no_rows_or_the_wrong_columns(self):
        # The smallest block size splits a 23 MB object into three ranged reads, so records whose values
        # hold tabs, quotes, commas and line feeds straddle the block ends.
        value = "(chr(9) || '\"x,' || chr(10))"
        query = "SELECT i, repeat(%s, 30) || i AS s, NULL AS n FROM range(120000) t(i)" % value
        code = ("c = cnxn().cursor()\nc.execute(%r)\nrows = c.fetchall()\n"
                "out = [len(rows), [r[0] for r in rows] == list(range(120000)),\n"
                "       [list(r) for r in rows if r[1] != (chr(9) + '\"x,' + chr(10)) * 30 + str(r[0]) or r[2] is not None]]"
                % query)
        for workgroup in ("bucketed", "bucketed3"):
            with self.subTest(workgroup=workgroup):
                self.emulator.control("POST", "/_reset")
                out = self.pyodbc(code, self.settings(workgroup, ZibResultBlockSize="1000"))
                self.assertEqual(out, [120000, True, []])
                self.assertEqual([r[2] for r in self.object_requests()],
                                 [None, "bytes=0-10485759", "bytes=10485760-20971519", "bytes=20971520-23657791"])

        fetch = ("try:\n    c = cnxn().cursor()\n    c.execute('SELECT 1 AS a, 2 AS b')\n"
                 "    out = [[d[0] for d in c.description], [list(r) for r in c.fetchall()]]\n"
                 "except pyodbc.Error as e:\n    out = err(e)")
        malformed = ["HY000", "[HY000] Malformed record in the result object (0) (SQLFetch)"]
        for body, expected in (('"a","b"\n', [["a", "b"], []]),
                               ('"a","b"\n"1","2","3"\n', malformed),
                               ('"a","b"\n"1"\n', malformed)):
            with self.subTest(body=body):
                self.emulator.control("POST", "/_reset")
                self.emulator.control("POST", "/_rules", [
                    {"method": "HEAD", "prefix": "/res/out/", "bodySize": len(body)},
                    {"method": "GET", "prefix": "/res/out/", "body": body}])
                self.assertEqual(self.pyodbc(fetch, self.settings("bucketed")), expected)

    def signed_get(self, path):
        """A GET of the object store on the plain listener, signed by python's hmac and hashlib."""
        port = self.emulator.ports["http"]
        date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
        headers = [["host", "127.0.0.1:%d" % port]]
        signed = nvx4_signer.sign_request({"method": "GET", "path": path, "query": "", "headers": headers,
                                           "body_hex": "", "access_key": self.emulator.access_key,
                                           "secret_key": self.emulator.secret_key, "region": "us-east-1",
                                           "service": "zib", "date": date})
        sent = dict(headers)
        sent.update({"x-nvz-date": date, "x-nvz-content-sha256": signed["payload_hash"],
                     "authorization": signed["authorization"]})
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request("GET", path, None, sent)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_the_metadata_object_decodes_as_protoc_reads_it(self):
        self.pyodbc("c = cnxn().cursor()\nc.execute(\"SELECT CAST(1.5 AS DECIMAL(10,2)) AS amount, 'x' AS name\")\n"
                    "out = c.fetchall()[0][1]", self.settings("bucketed"))
        key = [r[1] for r in self.object_requests() if r[0] == "GET"][0]
        status, data = self.signed_get(key + ".metadata")
        self.assertEqual(status, 200)
        decoded = subprocess.run(["protoc", "--decode_raw"], input=data, capture_output=True, check=True).stdout.decode()
        # The first column record (field 4) holds its name, type, precision and scale (fields 4, 6, 7, 8).
        first = decoded.split("4 {", 1)[1].split("}", 1)[0]
        self.assertIn('4: "amount"', first)
        self.assertIn('6: "DECIMAL(10,2)"', first)
        self.assertIn("7: 10", first)
        self.assertIn("8: 2", first)

    def test_tables_of_data_catalog_catalogs_are_listed_through_it(self):
        code = ("conn = cnxn()\nc = conn.cursor()\n"
                "c.execute('CREATE TABLE \"lake/sales\".\"default\".orders (id INTEGER, total DOUBLE)')\n"
                "c.execute('CREATE TABLE \"lake/sales\".\"default\".refunds (id INTEGER)')\n"
                "c.execute('CREATE TABLE \"lake/sales\".\"default\".returns (id INTEGER)')\n"
                "out = [[r[0], r[1], r[2], r[3]] for r in c.tables(catalog='lake/sales', tableType='TABLE')]")
        out = self.pyodbc(code, self.settings("primary", DrevoEndpointOverride=self.emulator.endpoint))
        self.assertEqual(out, [["lake/sales", "default", "orders", "TABLE"], ["lake/sales", "default", "refunds", "TABLE"],
                               ["lake/sales", "default", "returns", "TABLE"]])
        records = self.emulator.control("GET", "/_requests")
        drevo = []
        for r in records:
            headers = {n.lower(): v for n, v in r["headers"]}
            target = headers.get("x-nvz-target", "")
            if target.startswith("NVXDrevo."):
                drevo.append(target.split(".", 1)[1])
                check = nvx4_signer.verify_wire_request({"method": r["method"], "target": r["target"],
                                                         "headers": r["headers"], "body_hex": r["bodyHex"],
                                                         "secret_key": self.emulator.secret_key})
                self.assertTrue(check["ok"], target)
                self.assertIn("/us-east-1/drevo/", headers["authorization"])
        self.assertIn("GetDatabases", drevo)
        self.assertGreaterEqual(drevo.count("GetTables"), 2)  # pages of two

    def test_each_endpoint_override_reaches_only_its_client(self):
        # The object store and the data catalog at an address nobody listens on: the query service's
        # own calls still succeed, only the object read fails.
        dead = "https://127.0.0.1:9"
        out = self.pyodbc("try:\n    c = cnxn().cursor()\n    c.execute('SELECT 1 AS a')\n    out = c.fetchall()\n"
                          "except pyodbc.Error as e:\n    out = err(e)",
                          self.settings("bucketed", ZibEndpointOverride=dead, DrevoEndpointOverride=dead))
        self.assertIn("Cannot read the result object zib://res/out/", out[1])
        ops = [r[0] for r in self.requests()]
        self.assertIn("StartQueryExecution", ops)
        self.assertEqual(self.object_requests(), [])

    def stream_seen(self):
        for r in self.emulator.control("GET", "/_requests"):
            if r["method"] == "GET" and "QueryExecutionId=" in r["target"]:
                return "GetQueryResultsStream"
        return ""


if __name__ == "__main__":
    unittest.main(verbosity=2)
