#!/usr/bin/env python3
"""The driver end to end: both driver managers load the built libraries through temporary ini files
and run queries against the local query-service emulator (DuckDB behind it). Each client runs in a
process of its own, so that a sanitized driver can have its runtimes preloaded there and a crash
fails one case only.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_IODBC_QUERY_CLIENT (the iODBC query client), OMBREL_SOURCE_DIR (the project).
"""

import base64
import datetime
import glob
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
import nvx4_signer  # noqa: E402
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
IODBC_CLIENT = os.environ.get("OMBREL_IODBC_QUERY_CLIENT", "")
ROW_QUERY = "SELECT 1 AS a, 'x' AS b, DATE '2024-02-29' AS c, CAST(1.5 AS DECIMAL(10,2)) AS d"
INVALID_SIGNATURE = ("The request signature we calculated does not match the signature you provided. "
                     "Check your NVX Secret Access Key and signing method.")
UNRECOGNIZED = "The security token included in the request is invalid."


class Emulator(ombrel_local.Emulator):
    def reset(self):
        self.control("POST", "/_reset")

    def query_requests(self):
        """The query-service requests received: (operation or "GET", parsed body or target, record)."""
        out = []
        for r in self.control("GET", "/_requests"):
            headers = {n.lower(): v for n, v in r["headers"]}
            if "x-nvz-target" in headers:
                body = bytes.fromhex(r["bodyHex"]).decode() or "{}"
                out.append((headers["x-nvz-target"].split(".", 1)[1], json.loads(body), r))
            elif r["method"] == "GET" and ("QueryExecutionId=" in r["target"] or
                                           r["target"].startswith("/query-executions/")):
                out.append(("GET", r["target"], r))
        return out


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = Emulator(cls.work, ["--catalog", "fn=SKARVEL"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.reset()
        self.dir = tempfile.mkdtemp(dir=self.work)

    # ---- Clients ----

    def settings(self, workgroup="primary", **extra):
        # The TLS handshake counts towards the connect timeout, whose one-second default a loaded
        # machine can exceed with the sanitized driver: a refused certificate
        # then reads as a timeout (curl code 28) instead of the verification failure (60).
        extra.setdefault("ConnectionTimeout", "30000")
        return self.emulator.data_source(workgroup, **extra)

    def write_ini(self, library, settings, wide=None):
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, library), "e2e", settings, wide)

    def env(self, unix_odbc, extra_env=None):
        return ombrel_local.odbc_env(self.dir, unix_odbc, PRELOAD, extra_env)

    def pyodbc(self, code, settings=None, wide=None, extra_env=None, timeout=120):
        """Runs `code` under pyodbc with `cnxn()` connecting to the data source; the JSON value it
        assigns to `out` comes back."""
        self.write_ini("libombrelodbcw.so", settings or self.settings(), wide)
        script = ("import json, decimal, datetime, pyodbc, threading, time\n"
                  "def cnxn():\n    return pyodbc.connect('DSN=e2e', autocommit=True)\n"
                  "def err(e):\n    return [e.args[0], e.args[1] if len(e.args) > 1 else '']\n"
                  "out = None\n" + code + "\nprint('OUT ' + json.dumps(out, default=str))\n")
        path = os.path.join(self.dir, "client.py")
        with open(path, "w") as f:
            f.write(script)
        result = python_clients.run(["/usr/bin/python3", path], env=self.env(True, extra_env), timeout=timeout,
                                    driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    # ---- Rows, parameters, pages ----

    def test_rows_and_parameters_on_both_routes(self):
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                out = self.pyodbc(
                    "c = cnxn().cursor()\n"
                    "c.execute(\"%s\")\n"
                    "rows = c.fetchall()\n"
                    "d = c.description[3]\n"
                    "c.execute('SELECT ? AS p, ? AS q', 42, \"it's\")\n"
                    "out = {'row': [repr(v) for v in rows[0]], 'n': len(rows), 'd': [d[4], d[5]],\n"
                    "       'params': [repr(v) for v in c.fetchall()[0]]}" % ROW_QUERY,
                    self.settings(workgroup))
                self.assertEqual(out["n"], 1)
                self.assertEqual(out["row"], ["1", "'x'", "datetime.date(2024, 2, 29)", "Decimal('1.50')"])
                self.assertEqual(out["d"], [10, 2])
                self.assertIn(out["params"][0], ("42", "'42'"))
                self.assertEqual(out["params"][1], "\"it's\"")

    def test_pages_arrive_in_order_with_the_tokens_given(self):
        query = "SELECT i, 'r' || i AS s FROM range(2500) t(i)"
        code = ("c = cnxn().cursor()\nc.execute(\"%s\")\nrows = c.fetchall()\n"
                "out = [len(rows), all(r[0] == i and r[1] == 'r%%d' %% i for i, r in enumerate(rows))]" % query)
        self.assertEqual(self.pyodbc(code, self.settings(ResultFetcher="GetQueryResults")), [2500, True])
        pages = [(body, r) for op, body, r in self.emulator.query_requests() if op == "GetQueryResults"]
        self.assertEqual(len(pages), 3)
        self.assertTrue(all(b["MaxResults"] == 1000 for b, _ in pages))
        self.assertNotIn("NextToken", pages[0][0])
        self.assertEqual([b.get("NextToken") for b, _ in pages[1:]], ["tok-1000", "tok-2000"])

        self.emulator.reset()
        self.assertEqual(self.pyodbc(code, self.settings("v3", RowsToFetchPerBlock="1000")), [2500, True])
        gets = [t for op, t, _ in self.emulator.query_requests() if op == "GET"]
        self.assertEqual(len(gets), 3, gets)

    def test_streamed_batches_name_each_parameter_once(self):
        self.assertEqual(self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT i FROM range(25000) t(i)')\n"
                                     "out = [r[0] for r in c.fetchall()] == list(range(25000))", self.settings("v3")),
                         True)
        gets = [r for op, _, r in self.emulator.query_requests() if op == "GET"]
        self.assertEqual(len(gets), 3)
        tokens = []
        for r in gets:
            with self.subTest(target=r["target"]):
                path, _, query = r["target"].partition("?")
                self.assertEqual(path, "/")
                names = [pair.split("=", 1)[0] for pair in query.split("&")]
                self.assertEqual(sorted(names), sorted(set(names)))
                self.assertLessEqual({"MaxResults", "QueryExecutionId"}, set(names))
                params = urllib.parse.parse_qs(query)
                self.assertEqual(params["MaxResults"], ["10000"])
                tokens.append(params.get("NextToken", [None])[0])
                headers = [(n.lower(), v) for n, v in r["headers"]]
                self.assertIn(("x-nvz-api-version", "2018-03-20"), headers)
        self.assertEqual(tokens, [None, "tok-10000", "tok-20000"])

        # The service refuses a query string that repeats a parameter, signature or not.
        status, body = self.signed_call(None, None, query="MaxResults=5&MaxResults=5&QueryExecutionId=x")
        self.assertEqual((status, body["__type"]), (400, "InvalidRequestException"))

    def test_insert_counts_rows_on_both_routes(self):
        for workgroup in ("primary", "v3"):
            with self.subTest(workgroup=workgroup):
                table = "t_" + workgroup
                out = self.pyodbc(
                    "c = cnxn().cursor()\n"
                    "c.execute('CREATE OR REPLACE TABLE %s (i BIGINT)')\n"
                    "c.execute('INSERT INTO %s SELECT * FROM range(5)')\n"
                    "out = c.rowcount" % (table, table), self.settings(workgroup))
                self.assertEqual(out, 5)

    def test_writes_with_returning_give_their_rows_on_every_route(self):
        code = (
            "c = cnxn().cursor()\n"
            "c.execute('CREATE OR REPLACE TABLE {t} (id INTEGER, v VARCHAR)')\n"
            "def run(sql, *params):\n"
            "    c.execute(sql, *params)\n"
            "    names = [d[0] for d in c.description] if c.description else None\n"
            "    rows = [list(r) for r in c.fetchall()] if names else None\n"
            "    return [names, rows, c.rowcount]\n"
            "out = [run(\"INSERT INTO {t} VALUES (1, 'a'), (2, 'b') RETURNING id, v\"),\n"
            "       run(\"UPDATE {t} SET v = 'z' WHERE id = 2 RETURNING *\"),\n"
            "       run('DELETE FROM {t} WHERE id = 1 RETURNING id'),\n"
            "       run('INSERT INTO {t} VALUES (?, ?) RETURNING v', 5, 'p'),\n"
            "       run(\"UPDATE {t} SET v = 'y' WHERE id = 99 RETURNING id\"),\n"
            "       run(\"INSERT INTO {t} VALUES (3, 'RETURNING')\"),\n"
            "       run('INSERT INTO {t} VALUES (4, \\'x\\') -- RETURNING id'),\n"
            "       run('/* RETURNING */ DELETE FROM {t} WHERE id = 4'),\n"
            "       run('SELECT id, v FROM {t} ORDER BY id')]")
        routes = [("primary", "GetQueryResults"), ("primary", "GetQueryResultStream"), ("v3", None)]
        for workgroup, fetcher in routes:
            with self.subTest(workgroup=workgroup, fetcher=fetcher):
                table = "ret_%s_%s" % (workgroup, (fetcher or "auto").lower())
                extra = {"ResultFetcher": fetcher} if fetcher else {}
                out = self.pyodbc(code.replace("{t}", table), self.settings(workgroup, **extra))
                self.assertEqual(out[0], [["id", "v"], [[1, "a"], [2, "b"]], -1])
                self.assertEqual(out[1], [["id", "v"], [[2, "z"]], -1])
                self.assertEqual(out[2], [["id"], [[1]], -1])
                self.assertEqual(out[3], [["v"], [["p"]], -1])
                self.assertEqual(out[4], [["id"], [], -1])
                # Plain writes keep their count, whatever their literals and comments hold.
                self.assertEqual(out[5:8], [[None, None, 1], [None, None, 1], [None, None, 1]])
                self.assertEqual(out[8][1], [[2, "z"], [3, "RETURNING"], [5, "p"]])

        # The iODBC client, with the UTF-32 library, reads the returned rows too.
        for workgroup in ("primary", "v3"):
            with self.subTest(client="iodbc", workgroup=workgroup):
                table = "ret_iodbc_" + workgroup
                self.pyodbc("cnxn().cursor().execute('CREATE OR REPLACE TABLE %s (id INTEGER, v VARCHAR)')" % table,
                            self.settings(workgroup))
                self.write_ini("libombrelodbc.so", self.settings(workgroup))
                result = subprocess.run(
                    [IODBC_CLIENT, "DSN=e2e", "INSERT INTO %s VALUES (7, 'q'), (8, NULL) RETURNING v, id" % table],
                    env=self.env(False), capture_output=True, text=True, timeout=120)
                self.assertEqual(result.stdout.splitlines(), ["q|7", "NULL|8"], result.stderr)

    def test_a_streamed_batch_without_its_metadata_line_fails_the_fetch(self):
        # The second batch of the streamed route answered 200 with an empty body or with other text: the
        # application gets an error where that batch's rows were due, never a short result as if whole.
        for body in ("", "garbage\n"):
            with self.subTest(body=body):
                self.emulator.reset()
                self.emulator.control("POST", "/_rules", [
                    {"method": "GET", "prefix": "/", "pass": True, "times": 1},
                    {"method": "GET", "prefix": "/", "status": 200, "body": body,
                     "headers": {"content-type": "application/x-ndjson"}}])
                out = self.pyodbc(
                    "c = cnxn().cursor()\nc.execute('SELECT i FROM range(15000) t(i)')\nrows = []\n"
                    "try:\n    rows += c.fetchall()\n    out = [None, len(rows)]\n"
                    "except pyodbc.Error as e:\n    out = [err(e), len(rows)]", self.settings("v3"))
                self.assertEqual(out[0][0], "HY000", out)
                self.assertIn("The result batch arrived without its metadata line; the rest of the result cannot "
                              "be read.", out[0][1])

    def test_a_result_page_without_its_result_set_fails_the_fetch(self):
        # The second page of the paged route answered 200 with no result set, a result set that is no
        # object, or rows that are no list: the application gets an error where that page's rows were due,
        # never a short result as if whole. A page of no rows and no next token still ends the result.
        query = ("c = cnxn().cursor()\nc.execute('SELECT i FROM range(3500) t(i)')\nrows = []\n"
                 "try:\n    rows += c.fetchall()\n    out = [None, len(rows)]\n"
                 "except pyodbc.Error as e:\n    out = [err(e), len(rows)]")
        settings = self.settings("primary", ResultFetcher="GetQueryResults", RowsToFetchPerBlock="1000")
        for body in ("{}", '{"ResultSet":{}}', '{"ResultSet":5}', '{"ResultSet":{"Rows":{}},"NextToken":"n"}',
                     '{"ResultSet":{"Rows":[]}}'):
            with self.subTest(body=body):
                self.emulator.reset()
                self.emulator.control("POST", "/_rules", [
                    {"method": "POST", "prefix": "/", "nvzTarget": "NorvexOmbrel.GetQueryResults", "pass": True,
                     "times": 1},
                    {"method": "POST", "prefix": "/", "nvzTarget": "NorvexOmbrel.GetQueryResults", "status": 200,
                     "body": body, "headers": {"content-type": "application/x-nvz-json-1.1"}}])
                out = self.pyodbc(query, settings)
                if body == '{"ResultSet":{"Rows":[]}}':
                    # The first page's 1,000 rows, less the header row the results file repeats.
                    self.assertEqual(out, [None, 999])
                    continue
                self.assertEqual(out[0][0], "HY000", out)
                self.assertIn("The result page arrived without its result set; the rest of the result cannot be "
                              "read.", out[0][1])

    def test_the_duckdb_work_groups_default_route_runs_each_statement_once(self):
        # No ResultFetcher: "auto" takes the first route this build can open.
        out = self.pyodbc(
            "c = cnxn().cursor()\nout = []\n"
            "for sql in ('CREATE OR REPLACE TABLE once_t (i INTEGER)', 'INSERT INTO once_t VALUES (1), (2)',\n"
            "            'SELECT count(*) FROM once_t'):\n"
            "    try:\n        c.execute(sql)\n        out.append(c.rowcount)\n"
            "    except pyodbc.Error as e:\n        out.append(err(e))\n"
            "out.append(c.fetchall()[0][0] if isinstance(out[-1], int) else None)\n"
            "out.append(c.execute('SELECT count(*) FROM once_t').fetchone()[0])")
        self.assertEqual(out[1], 2)
        self.assertEqual(out[3:], [2, 2])
        self.assertEqual(len([op for op, _, _ in self.emulator.query_requests() if op == "StartQueryExecution"]), 4)

        # The connect names the values this build serves; a transport it lacks is refused there, before any
        # query is sent, and each one it names serves a query.
        connect = ("try:\n    c = cnxn().cursor()\n    out = ['ok', c.execute('SELECT 41 + 1').fetchone()[0]]\n"
                   "except pyodbc.Error as e:\n    out = err(e)")
        out = self.pyodbc(connect, self.settings(ResultFetcher="Foo"))
        self.assertEqual(out[0], "HYC00")
        prefix = ("Option 'ResultFetcher' value 'Foo' is not supported on DuckDB for workgroup 'primary' (managed "
                  "storage). Supported values are: ")
        self.assertIn(prefix, out[1])
        offered = out[1].split(prefix, 1)[1].split(".", 1)[0].split(", ")
        self.assertEqual(offered[0], "auto")
        self.assertIn("GetQueryResults", offered)
        for fetcher in ("GetQueryResultStream", "GetQueryResults", "GetQueryResultsStream", "Zib"):
            with self.subTest(fetcher=fetcher):
                self.emulator.reset()
                out = self.pyodbc(connect, self.settings(ResultFetcher=fetcher))
                started = [op for op, _, _ in self.emulator.query_requests() if op == "StartQueryExecution"]
                if fetcher in offered:
                    self.assertEqual(out, ["ok", 42])
                else:
                    self.assertEqual(out[0], "HYC00")
                    self.assertIn("Option 'ResultFetcher' value '%s' is not supported on DuckDB" % fetcher, out[1])
                    self.assertEqual(started, [])

    # ---- Errors and keys ----

    def test_a_failed_query_reports_the_engine_message(self):
        out = self.pyodbc("try:\n    cnxn().cursor().execute('SELECT * FROM no_such_table')\n"
                          "except pyodbc.Error as e:\n    out = err(e)")
        self.assertEqual(out[0], "42000")
        self.assertIn("[NorvexOmbrel][OmbrelClientError]: ErrorType: 1006, ExceptionMessage: Catalog Error: "
                      "Table with name no_such_table does not exist!", out[1])
        self.assertIn("(1006)", out[1])

    def test_wrong_keys_are_refused_with_one_request_each(self):
        cases = [({"PWD": "wrong-secret"}, "Failed to retrieve the configuration of workgroup 'primary': "
                  "permission denied: " + INVALID_SIGNATURE),
                 ({"UID": "NOSUCHKEY"}, UNRECOGNIZED)]
        for change, message in cases:
            with self.subTest(change=change):
                self.emulator.reset()
                # The narrow connect: after a failed wide connect the application side (pyodbc over
                # unixODBC) connects a second time by itself; each attempt sends one request.
                out = self.pyodbc("try:\n    pyodbc.connect('DSN=e2e', autocommit=True, ansi=True)\n"
                                  "except pyodbc.Error as e:\n    out = err(e)",
                                  self.settings(**change), extra_env={"NVX_MAX_ATTEMPTS": "1"})
                self.assertEqual(out[0], "28000")
                self.assertIn(message, out[1])
                requests = [(op, body) for op, body, _ in self.emulator.query_requests()]
                self.assertEqual(len(requests), 1, requests)

    def test_python_recomputes_every_signature(self):
        self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 1')\nout = c.fetchall()[0][0]")
        records = self.emulator.query_requests()
        self.assertGreaterEqual(len(records), 4)
        for _, _, r in records:
            check = nvx4_signer.verify_wire_request({"method": r["method"], "target": r["target"],
                                                     "headers": r["headers"], "body_hex": r["bodyHex"],
                                                     "secret_key": self.emulator.secret_key})
            self.assertTrue(check["ok"], r["target"])
            self.assertTrue(dict((n.lower(), v) for n, v in r["headers"])["user-agent"].endswith(
                " lib/NorvexOmbrelODBC#4.0.0.0 md/auth#IAM_Credentials"))

        # A request python signs is accepted; a body byte changed after signing is not.
        self.assertEqual(self.signed_call("GetWorkGroup", {"WorkGroup": "primary"})[0], 200)
        self.assertEqual(self.signed_call("GetWorkGroup", {"WorkGroup": "primary"}, tamper=True)[0], 403)

    def signed_call(self, operation, body, tamper=False, query=None):
        """One query-service call on the plain listener, signed by python's hmac and hashlib: a POST of
        `operation`, or with `query` a GET of the result stream."""
        port = self.emulator.ports["http"]
        method = "POST" if query is None else "GET"
        data = json.dumps(body).encode() if query is None else b""
        date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
        headers = [["host", "127.0.0.1:%d" % port]]
        if query is None:
            headers += [["content-type", "application/x-nvz-json-1.1"], ["x-nvz-target", "NorvexOmbrel." + operation]]
        signed = nvx4_signer.sign_request({"method": method, "path": "/", "query": query or "", "headers": headers,
                                           "body_hex": data.hex(), "access_key": self.emulator.access_key,
                                           "secret_key": self.emulator.secret_key, "region": "us-east-1",
                                           "service": "ombrel", "date": date})
        sent = dict(headers)
        sent.update({"x-nvz-date": date, "x-nvz-content-sha256": signed["payload_hash"],
                     "authorization": signed["authorization"]})
        if tamper:
            data = data[:-1] + b" "
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request(method, "/" if query is None else "/?" + query, data, sent)
            response = connection.getresponse()
            return response.status, json.loads(response.read() or b"{}")
        finally:
            connection.close()

    def test_catalog_listings_page_and_refuse_unknown_names(self):
        status, body = self.signed_call("ListDataCatalogs", {})
        self.assertEqual(status, 200)
        self.assertEqual(body["DataCatalogsSummary"], [{"CatalogName": "NvxDataCatalog", "Type": "DREVO"},
                                                       {"CatalogName": "fn", "Type": "SKARVEL"}])
        for operation, request in (("ListDatabases", {"CatalogName": "nope"}),
                                   ("ListTableMetadata", {"CatalogName": "fn", "DatabaseName": "nope"}),
                                   ("GetTableMetadata", {"CatalogName": "fn", "DatabaseName": "default",
                                                         "TableName": "nope"})):
            with self.subTest(operation=operation):
                status, body = self.signed_call(operation, request)
                self.assertEqual(status, 400)
                self.assertEqual(body["__type"], "MetadataException")

    # ---- Cancel and timeout over a held query ----

    def test_cancel_and_timeout_stop_the_held_query(self):
        self.emulator.control("POST", "/_queries", {"match": "held_query", "runMs": 60000})
        out = self.pyodbc(
            "conn = cnxn()\nc = conn.cursor()\n"
            "def cancel():\n"
            "    while True:\n"
            "        states = [q['State'] for q in json.load(__import__('urllib.request').request.urlopen(\n"
            "            'http://127.0.0.1:%d/_queries')) if 'held_query' in q['Query']]\n"
            "        if 'RUNNING' in states:\n"
            "            c.cancel()\n            return\n"
            "        time.sleep(0.01)\n"
            "t = threading.Thread(target=cancel)\nt.start()\n"
            "try:\n    c.execute('SELECT 1 AS held_query')\n    first = None\n"
            "except pyodbc.Error as e:\n    first = err(e)\n"
            "t.join()\n"
            "c.execute('SELECT 2')\nsecond = [tuple(r) for r in c.fetchall()]\n"
            "conn.timeout = 1\nc2 = conn.cursor()\n"
            "try:\n    c2.execute('SELECT 3 AS held_query')\n    third = None\n"
            "except pyodbc.Error as e:\n    third = err(e)\n"
            "out = [first, second, third]" % self.emulator.ports["control"])
        self.assertEqual(out[0][0], "HY008")
        self.assertIn("Operation canceled", out[0][1])
        self.assertEqual(out[1], [[2]])
        self.assertEqual(out[2][0], "HYT00")
        self.assertIn("Timeout expired", out[2][1])
        stops = [op for op, _, _ in self.emulator.query_requests() if op == "StopQueryExecution"]
        self.assertEqual(len(stops), 2)

    # ---- TLS and proxy ----

    def test_certificates_are_verified_unless_turned_off_with_0(self):
        cases = [({"TrustedCerts": None}, "08001"), ({"TrustedCerts": None, "VerifySSL": "true"}, "08001"),
                 ({"TrustedCerts": None, "VerifySSL": "0"}, None)]
        for change, state in cases:
            with self.subTest(change=change):
                out = self.pyodbc("try:\n    cnxn()\n    out = None\nexcept pyodbc.Error as e:\n    out = err(e)",
                                  self.settings(**change), extra_env={"NVX_MAX_ATTEMPTS": "1"})
                if state is None:
                    self.assertIsNone(out)
                else:
                    self.assertEqual(out[0], state)
                    self.assertIn("network failure: curlCode: 60", out[1])

    def test_a_certificate_for_another_name_or_out_of_date_is_refused(self):
        # A server before the emulator with certificates of another CA, which TrustedCerts names.
        folder = os.path.join(self.dir, "certs")
        os.makedirs(folder)
        make_certificates(folder)
        cases = [("good", None, None), ("wrongname", None, "no alternative certificate subject name matches"),
                 ("expired", None, "certificate has expired"), ("wrongname", "0", None), ("expired", "0", None)]
        for name, verify, refusal in cases:
            with self.subTest(certificate=name, VerifySSL=verify):
                front = TlsFront(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"),
                                 self.emulator.ports["http"])
                endpoint = "https://127.0.0.1:%d" % front.port
                try:
                    out = self.pyodbc("try:\n    c = cnxn().cursor()\n    c.execute('SELECT 7')\n"
                                      "    out = c.fetchall()[0][0]\nexcept pyodbc.Error as e:\n    out = err(e)",
                                      self.settings(EndpointOverride=endpoint, StreamingEndpointOverride=endpoint,
                                                    TrustedCerts=os.path.join(folder, "ca.pem"), VerifySSL=verify),
                                      extra_env={"NVX_MAX_ATTEMPTS": "1"})
                finally:
                    front.close()
                if refusal is None:
                    self.assertEqual(out, 7)
                else:
                    self.assertEqual(out[0], "08001", out)
                    self.assertIn("network failure: curlCode: 60", out[1])
                    self.assertIn(refusal, out[1])

    def test_a_proxy_that_refuses_fails_the_connect_and_its_password_stays_out_of_the_log(self):
        # The password holds "%41", which libcurl would read as an escaped "A" if given it bare.
        proxy = ConnectProxy("PX-USER:PX%41SS-31")
        logs = os.path.join(self.dir, "logs")
        os.makedirs(logs)
        code = "try:\n    cnxn().cursor().execute('SELECT 7')\n    out = None\nexcept pyodbc.Error as e:\n    out = err(e)"
        cases = [({}, "response 407"), ({"ProxyUID": "PX-USER", "ProxyPWD": "PX-WRONG-77"}, "response 407"),
                 ({"ProxyUID": "PX-USER", "ProxyPWD": "PX%41SS-31"}, None)]
        try:
            for change, refusal in cases:
                with self.subTest(change=change):
                    out = self.pyodbc(code, self.settings(UseProxy="1", ProxyHost="127.0.0.1", ProxyPort=str(proxy.port),
                                                          **change),
                                      wide={"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"},
                                      extra_env={"NVX_MAX_ATTEMPTS": "1"})
                    if refusal is None:
                        self.assertIsNone(out)
                    else:
                        self.assertEqual(out[0], "08001", out)
                        self.assertIn(refusal, out[1])
        finally:
            proxy.close()
        # A proxy nobody listens on.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead = s.getsockname()[1]
        out = self.pyodbc(code, self.settings(UseProxy="1", ProxyHost="127.0.0.1", ProxyPort=str(dead)),
                          extra_env={"NVX_MAX_ATTEMPTS": "1"})
        self.assertEqual(out[0], "08001", out)
        self.assertIn("curlCode: 7", out[1])
        text = self.read_logs(logs)
        for secret in ("PX%41SS-31", "PX-WRONG-77", base64.b64encode(b"PX-USER:PX%41SS-31").decode(),
                       base64.b64encode(b"PX-USER:PX-WRONG-77").decode()):
            self.assertNotIn(secret, text)

    def test_requests_go_through_the_connections_proxy(self):
        proxy = ConnectProxy()
        try:
            out = self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 7')\nout = c.fetchall()[0][0]",
                              self.settings(UseProxy="1", ProxyHost="127.0.0.1", ProxyPort=str(proxy.port),
                                            ProxyUID="PX-USER", ProxyPWD="PX-PASS"))
        finally:
            proxy.close()
        self.assertEqual(out, 7)
        self.assertIn("CONNECT 127.0.0.1:%d" % self.emulator.ports["https"], proxy.lines)
        self.assertIn("Proxy-Authorization: Basic " + base64.b64encode(b"PX-USER:PX-PASS").decode(), proxy.lines)

    # ---- The SDK's lifetime and its log lines ----

    def read_logs(self, folder):
        text = ""
        for path in glob.glob(os.path.join(folder, "*")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def test_the_sdk_starts_with_the_first_connection_and_stops_after_the_last(self):
        logs = os.path.join(self.dir, "logs")
        os.makedirs(logs)
        # Counted while the third connection is open.
        out = self.pyodbc(
            "import glob\n"
            "a = cnxn(); b = cnxn(); a.close(); b.close(); c = cnxn()\n"
            "text = ''.join(open(p, errors='replace').read() for p in glob.glob(%r + '/*'))\n"
            "out = [text.count('Global NVX SDK initialization succeeded.'),\n"
            "       text.count('Global NVX SDK shutdown succeeded.')]\n"
            "c.close()" % logs, wide={"LogLevel": "LOG_DEBUG", "LogPath": logs})
        self.assertEqual(out, [2, 1])

    def test_sdk_lines_follow_use_nvx_logger_and_hide_secrets(self):
        cases = [("10", "LOG_DEBUG", True), ("true", "LOG_DEBUG", False), ("1", "LOG_TRACE", True)]
        for use, level, expect_sdk in cases:
            with self.subTest(use=use, level=level):
                logs = tempfile.mkdtemp(dir=self.dir)
                settings = self.settings(SessionToken="T-SECRET") if level == "LOG_TRACE" else self.settings()
                self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 1')\nout = c.fetchall()[0][0]", settings,
                            wide={"LogLevel": level, "LogPath": logs, "UseNvxLogger": use})
                text = self.read_logs(logs)
                self.assertEqual("[DEBUG] " in text, expect_sdk)
                if level == "LOG_DEBUG":
                    self.assertNotIn("[TRACE] ", text)
                else:
                    self.assertIn("[TRACE] ", text)
                    self.assertNotIn("T-SECRET", text)
                    self.assertNotIn(self.emulator.secret_key, text)

    # ---- Catalog listings ----

    def test_tables_and_columns_come_from_the_engines_information_schema(self):
        out = self.pyodbc(
            "c = cnxn().cursor()\n"
            "c.execute('CREATE OR REPLACE TABLE t (a INTEGER, b VARCHAR, c DECIMAL(10,2), e INTEGER[])')\n"
            "c.execute('CREATE OR REPLACE VIEW v AS SELECT a FROM t')\n"
            "tables = [tuple(r)[:4] for r in c.tables(catalog='NvxDataCatalog', schema='default').fetchall()]\n"
            "columns = [(r.column_name, r.data_type, r.column_size, r.ordinal_position)\n"
            "           for r in c.columns(table='t').fetchall()]\n"
            "out = [tables, columns]")
        self.assertIn(["NvxDataCatalog", "default", "t", "TABLE"], out[0])
        self.assertIn(["NvxDataCatalog", "default", "v", "VIEW"], out[0])
        self.assertEqual(out[1], [["a", 4, 10, 1], ["b", 12, 65535, 2], ["c", 3, 10, 3], ["e", 12, 65535, 4]])

        out = self.pyodbc(
            "c = cnxn().cursor()\n"
            "for name in ('b2', 'a1', 'b1'):\n"
            "    c.execute('CREATE OR REPLACE TABLE %s (x INTEGER)' % name)\n"
            "out = [r.table_name for r in c.tables(catalog='fn', schema='default', table='b%').fetchall()]",
            self.settings(Catalog="fn"))
        self.assertEqual(out, ["b1", "b2"])

    # ---- The other clients ----

    def test_isql_and_the_iodbc_client_print_the_row(self):
        self.write_ini("libombrelodbcw.so", self.settings())
        result = subprocess.run(["isql", "-b", "-d|", "e2e"], input=ROW_QUERY + "\n", env=self.env(True),
                                capture_output=True, text=True, timeout=120)
        self.assertIn("1|x|2024-02-29|1.50", result.stdout.splitlines(), result.stdout + result.stderr)

        for workgroup in ("primary", "v3"):
            self.write_ini("libombrelodbc.so", self.settings(workgroup))
            result = subprocess.run([IODBC_CLIENT, "DSN=e2e", ROW_QUERY], env=self.env(False), capture_output=True,
                                    text=True, timeout=120)
            self.assertEqual(result.stdout.splitlines(), ["1|x|2024-02-29|1.50"], result.stderr)


class StreamLineEndsApart(unittest.TestCase):
    """Streamed batches whose rows and last line end reach the driver in separate writes of the
    emulator, so that a line end arrives alone or joined to other pieces by the HTTP/2 framing."""

    settings = EndToEnd.settings
    write_ini = EndToEnd.write_ini
    env = EndToEnd.env
    pyodbc = EndToEnd.pyodbc

    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-e2e-apart-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = Emulator(cls.work, ["--stream-line-ends-apart"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)

    def signed_headers(self, method, port, query, body, extra):
        date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
        headers = [["host", "127.0.0.1:%d" % port]] + extra
        signed = nvx4_signer.sign_request({"method": method, "path": "/", "query": query, "headers": headers,
                                           "body_hex": body.hex(), "access_key": self.emulator.access_key,
                                           "secret_key": self.emulator.secret_key, "region": "us-east-1",
                                           "service": "ombrel", "date": date})
        return dict(headers, **{"x-nvz-date": date, "x-nvz-content-sha256": signed["payload_hash"],
                                "authorization": signed["authorization"]})

    def call(self, operation, body):
        port = self.emulator.ports["http"]
        data = json.dumps(body).encode()
        headers = self.signed_headers("POST", port, "", data, [["content-type", "application/x-nvz-json-1.1"],
                                                               ["x-nvz-target", "NorvexOmbrel." + operation]])
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            connection.request("POST", "/", data, headers)
            response = connection.getresponse()
            return json.loads(response.read())
        finally:
            connection.close()

    def test_http2_batch_bytes_are_the_rows_written(self):
        # The batch body as an HTTP/2 client receives it (the curl command, as the driver's transfer
        # negotiates h2 too), byte for byte: a text written behind a row buffer must arrive as itself.
        started = self.call("StartQueryExecution", {"QueryString": "SELECT i FROM range(12) t(i)", "WorkGroup": "v3"})
        execution = started["QueryExecutionId"]
        for _ in range(600):
            state = self.call("GetQueryExecution", {"QueryExecutionId": execution})
            if state["QueryExecution"]["Status"]["State"] not in ("QUEUED", "RUNNING"):
                break
            time.sleep(0.05)
        port = self.emulator.ports["https"]
        # Batches that end the result and batches followed by a token, of one row and of several.
        for offset, most in ((12, 1), (11, 2), (9, 4), (1, 12), (1, 2), (6, 1), (4, 3)):
            with self.subTest(offset=offset, most=most):
                query = "MaxResults=%d&NextToken=tok-%d&QueryExecutionId=%s" % (most, offset, execution)
                headers = self.signed_headers("GET", port, query, b"", [])
                command = ["curl", "-sS", "--http2", "--cacert", self.emulator.ports["ca"],
                           "https://127.0.0.1:%d/?%s" % (port, query)]
                for name, value in headers.items():
                    if name != "host":
                        command += ["-H", "%s: %s" % (name, value)]
                result = subprocess.run(command, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.split(b"\n")
                self.assertEqual(json.loads(lines[0])["columnInfo"][0]["Name"], "i")
                rows = [b'{"data":[{"varCharValue":"%d"}]}' % i for i in range(offset - 1, min(offset + most - 1, 12))]
                token = [b"tok-%d" % (offset + most)] if offset + most < 13 else []
                self.assertEqual(lines[1:], rows + token + [b""])

    def test_every_row_arrives_whole(self):
        # Each result's last batch ends with its rows, their line end and the body's end close together,
        # where a line end sent apart used to arrive as another byte: many results of different sizes
        # (the last batch from one row to a full block), then one large result in the default blocks.
        code = ("c = cnxn().cursor()\nout = []\n"
                "for count in %r:\n"
                "    c.execute('SELECT i, \\'r\\' || i AS s FROM range(%%d) t(i)' %% count)\n"
                "    n, ok = 0, True\n"
                "    while True:\n"
                "        rows = c.fetchmany(1000)\n"
                "        if not rows: break\n"
                "        for r in rows:\n"
                "            ok = ok and r[0] == n and r[1] == 'r%%d' %% n\n"
                "            n += 1\n"
                "    out.append([n, ok])")
        for counts, block in (([1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584], "100"),
                              ([200000], None)):
            with self.subTest(block=block):
                extra = {} if block is None else {"RowsToFetchPerBlock": block}
                self.assertEqual(self.pyodbc(code % (counts,), self.settings("v3", **extra), timeout=600),
                                 [[n, True] for n in counts])


def make_certificates(folder):
    """A CA of its own and three server certificates it signs, made by the openssl command: "good"
    for 127.0.0.1, "wrongname" for another host name, "expired" for 127.0.0.1 but long past."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=e2e other CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    os.makedirs(os.path.join(folder, "issued"))
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("1000\n")
    # `openssl ca` is the one that takes a start and an end date in the past.
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\nnew_certs_dir = issued\nserial = serial\n"
                "default_md = sha256\npolicy = p\nunique_subject = no\ncopy_extensions = copy\n[p]\ncommonName = supplied\n")
    for name, san, dates in (("good", "IP:127.0.0.1", ["-days", "2"]), ("wrongname", "DNS:other.example", ["-days", "2"]),
                             ("expired", "IP:127.0.0.1", ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"])):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key",
                "-out", name + ".csr", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san)
        openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", name + ".csr",
                "-out", name + ".pem", *dates)


class LoopbackServer:
    """A listener on the loopback whose connections each get a thread running `handle`."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(client,), daemon=True).start()

    def splice(self, client, upstream):
        """Passes bytes both ways until either side ends, then closes both."""
        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream)
        back.join(timeout=10)
        client.close()
        upstream.close()

    def close(self):
        self.server.close()


def pump(a, b):
    """Copies a to b until a ends, then shuts both down."""
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class TlsFront(LoopbackServer):
    """TLS on the loopback with a chosen certificate, passing the plain bytes on to a plain HTTP port."""

    def __init__(self, certificate, key, upstream_port):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.upstream_port = upstream_port
        super().__init__()

    def handle(self, client):
        try:
            secure = self.context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError):
            client.close()
            return
        self.splice(secure, socket.create_connection(("127.0.0.1", self.upstream_port)))


class ConnectProxy(LoopbackServer):
    """A CONNECT proxy on the loopback that records each request head and tunnels the bytes; given
    "user:password", it answers 407 to a request without those Basic credentials."""

    def __init__(self, credentials=None):
        self.required = None if credentials is None else \
            "Proxy-Authorization: Basic " + base64.b64encode(credentials.encode()).decode()
        self.lines = []
        super().__init__()

    def handle(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        lines = head.split(b"\r\n\r\n")[0].decode().split("\r\n")
        self.lines.extend(l.rsplit(" HTTP/", 1)[0] if i == 0 else l for i, l in enumerate(lines))
        if self.required is not None and self.required not in lines:
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"e2e\"\r\n"
                           b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            client.close()
            return
        host, port = lines[0].split()[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.splice(client, upstream)


if __name__ == "__main__":
    unittest.main(verbosity=2)
