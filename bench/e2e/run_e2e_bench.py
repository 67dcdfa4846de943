#!/usr/bin/env python3
"""Rows per second of one million typed rows read end to end through unixODBC and the UTF-16
library from the local emulator: a C client binding every column column-wise (1000 rows per fetch)
and pyodbc's fetchmany(1000), on both result routes (paged GetQueryResults and the
newline-delimited JSON stream), each as a ratio to the engine's own read of the same query in
Node, measured in the same run. Target: the C client on the stream at least 0.2 of the engine.

    run_e2e_bench.py BUILD_DIR [--rows N]
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

QUERY = ("SELECT i::INTEGER AS c_int, i::BIGINT * 1000 AS c_bigint, i / 7.0::DOUBLE AS c_double, "
         "(i / 1000.0)::DECIMAL(18,3) AS c_decimal, 'row-' || i AS c_varchar, "
         "DATE '2024-01-01' + (i % 1000)::INTEGER AS c_date, "
         "TIMESTAMP '2024-01-01 00:00:00' + to_seconds(i) AS c_timestamp, i % 2 = 0 AS c_boolean "
         "FROM range({rows}) t(i)")

PYODBC = """
import json, sys, time, pyodbc
c = pyodbc.connect('DSN=bench', autocommit=True).cursor()
start = time.monotonic()
c.execute(sys.argv[1])
rows = 0
while True:
    batch = c.fetchmany(1000)
    if not batch:
        break
    rows += len(batch)
print(json.dumps({"rows": rows, "seconds": time.monotonic() - start}))
"""


def last_json(text):
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no result in: " + text[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rows", type=int, default=1000000)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    query = QUERY.replace("{rows}", str(args.rows))
    with ombrel_local.session("ombrel-bench-") as (work, emulator):
        engine = last_json(subprocess.run(["node", os.path.join(HERE, "engine_read.js"), query], check=True,
                                          capture_output=True, text=True).stdout)
        base = engine["rows"] / engine["seconds"]
        print("engine read (Node): %.0f rows/s" % base)
        library = os.path.join(build, "driver", "libombrelodbcw.so")
        client = os.path.join(build, "bench", "e2e", "ombrel_e2e_fetch_client")
        script = os.path.join(work, "pyodbc_fetch.py")
        with open(script, "w") as f:
            f.write(PYODBC)
        for route, workgroup in (("GetQueryResults", "primary"), ("stream", "v3")):
            settings = emulator.data_source(workgroup)
            ombrel_local.write_ini(work, library, "bench", settings)
            env = ombrel_local.odbc_env(work, True)
            connection = "DSN=bench"
            for name, command in (("C column-wise", [client, connection, query]),
                                  ("pyodbc fetchmany", ["/usr/bin/python3", script, query])):
                result = last_json(subprocess.run(command, env=env, check=True, capture_output=True,
                                                  text=True).stdout)
                if result["rows"] != args.rows:
                    raise RuntimeError("%s on %s read %d rows" % (name, route, result["rows"]))
                rate = result["rows"] / result["seconds"]
                print("%-17s %-16s %10.0f rows/s  %.3fx the engine" % (name, route, rate, rate / base))
        return 0


if __name__ == "__main__":
    sys.exit(main())
