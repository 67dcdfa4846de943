#!/usr/bin/env python3
"""A streamed result the application drops part-way ends on the wire, as the server sees it.

The driver (UTF-16 library, unixODBC, pooling on, default settings) reads the engine-3 work group's
newline-delimited JSON batches over HTTP/2 through a relay that reads the frames (h2_watch). A pyodbc
client takes one row, or a few thousand, of a large result and drops the rest: by closing the cursor,
by closing the connection (back to the pool) with the cursor open, or by running another statement
on the cursor. After each drop the client waits, its pooled connection alive, while the test checks
that every body stream the server had not ended was ended by the client within the bound: reset, or
its connection sent GOAWAY or closed.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_SOURCE_DIR (the source tree, for the emulator).
"""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
sys.path.insert(0, HERE)
import ombrel_local  # noqa: E402
from h2_watch import H2Watch  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
ROWS = 1000000
# A second data source asks for the whole result in one batch, larger than the client's HTTP/2
# window: a dropped body whose transfer went on would hold the server's write on that window.
WHOLE_BATCH = {"RowsToFetchPerBlock": "1000000"}
# A batch body the server had sent this much of is one the client was reading.
BODY_BYTES = 16 * 1024
# How long the client may take to end a stream it dropped.
END_BOUND_S = 10

# The client: each step runs the query on a pooled connection, drops the result as the step says,
# prints what it got and waits for the test's go-ahead on stdin with its pool alive.
CLIENT = r"""
import json, sys
import pyodbc
pyodbc.pooling = True
steps = json.loads(sys.argv[1])
k = 1
for n, (dsn, how, take) in enumerate(steps):
    connection = pyodbc.connect("DSN=" + dsn, autocommit=True)
    cursor = connection.cursor()
    cursor.execute("SELECT i, 'r' || i AS s, i * 1.5 AS d FROM range(%d, %d) t(i) ORDER BY i" % (k, k + ROWS))
    rows = cursor.fetchmany(take)
    first = int(rows[0][0]) if rows else None
    last = int(rows[-1][0]) if rows else None
    if how == "cursor":
        cursor.close()
        connection.close()
    elif how == "connection":
        connection.close()
    elif how == "statement":
        cursor.execute("SELECT 7")
        seven = cursor.fetchone()[0]
        if seven != 7:
            raise SystemExit("the next statement gave %r" % (seven,))
        cursor.close()
        connection.close()
    print(json.dumps({"step": n, "first": first, "last": last, "expected": [k, k + take - 1]}), flush=True)
    if sys.stdin.readline().strip() != "go":
        break
    k += ROWS + 7
print("done", flush=True)
""".replace("ROWS", str(ROWS))


class DroppedStreamTest(unittest.TestCase):
    def test_dropped_bodies_end_on_the_wire(self):
        self.run_case([("ndjson", "cursor", 1)] * 4 + [("ndjson", "connection", 1)] * 2 +
                      [("ndjson", "statement", 1)] * 2 + [("ndjson", "cursor", 25000)] +
                      [("whole", "cursor", 1)] * 3 + [("whole", "statement", 1)] * 2 + [("whole", "cursor", 25000)])

    # unixODBC returns a connection to its pool without freeing the statements the application left
    # open on it: the driver keeps that statement, and its transfer, until the pooled connection
    # ends. A batch the server could send whole is not held on the wire by it; a larger one is.
    @unittest.expectedFailure
    def test_connection_back_to_pool_with_a_batch_open(self):
        self.run_case([("whole", "connection", 1)] * 2)

    def run_case(self, steps):
        library = os.path.join(DRIVER_DIR, "libombrelodbcw.so")
        self.assertTrue(os.path.isfile(library), "the UTF-16 driver library is missing: %s" % library)
        with ombrel_local.session("ombrel-dropped-", ombrel_local.ROUTE_WORKGROUPS) as (work, emulator):
            watch = H2Watch(work, ("127.0.0.1", emulator.ports["https"]), emulator.ports["ca"])
            try:
                settings = emulator.data_source("v3", EndpointOverride=watch.endpoint,
                                                StreamingEndpointOverride=watch.endpoint,
                                                DrevoEndpointOverride=watch.endpoint, TrustedCerts=watch.ca)
                whole = dict(settings, **WHOLE_BATCH)
                ombrel_local.write_private(os.path.join(work, "odbc.ini"), ombrel_local.ini_section("ndjson", settings) +
                                           ombrel_local.ini_section("whole", whole))
                ombrel_local.write_private(
                    os.path.join(work, "odbcinst.ini"),
                    "[ODBC]\nPooling = Yes\n\n[Norvex Ombrel ODBC Driver]\nDriver = %s\nCPTimeout = 120\n" % library)
                env = ombrel_local.odbc_env(work, True, PRELOAD)
                self.run_steps(watch, env, steps)
            finally:
                watch.close()

    def run_steps(self, watch, env, steps):
        client = subprocess.Popen(["/usr/bin/python3", "-c", CLIENT, json.dumps(steps)], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        failures = []
        out, err = "", ""
        exercised = 0
        seen = set()
        try:
            for n, (dsn, how, take) in enumerate(steps):
                line = client.stdout.readline()
                if not line:
                    break
                report = json.loads(line)
                self.assertEqual([report["first"], report["last"]], report["expected"], "step %d (%s, %s)" % (n, dsn, how))
                # The batches this step read: bodies the server was still sending when the client dropped them.
                new = [s for s in watch.body_streams(BODY_BYTES) if id(s) not in seen]
                seen.update(id(s) for s in new)
                if any(not s.server_ended for s in new):
                    exercised += 1
                still = watch.wait_until_ended(BODY_BYTES, END_BOUND_S)
                if still:
                    failures.append("step %d (%s, %s after %d rows): %s" % (n, dsn, how, take, ", ".join(
                        "stream %d of connection %d (%d bytes) still open" % (s.sid, s.connection.number, s.data_bytes)
                        for s in still)))
                client.stdin.write("go\n")
                client.stdin.flush()
            out, err = client.communicate(timeout=120)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        self.assertEqual(client.returncode, 0, err[-3000:])
        self.assertIn("done", out)
        self.assertEqual(failures, [])
        # Most drops met a body still on its way; otherwise the case tested nothing.
        self.assertGreaterEqual(exercised, len(steps) // 2, "only %d drops met a body still being sent" % exercised)


if __name__ == "__main__":
    unittest.main()
