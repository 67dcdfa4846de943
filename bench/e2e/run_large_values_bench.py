#!/usr/bin/env python3
r"""Peak client memory of results with large values, through unixODBC and the UTF-16 library from
the local emulator: one column of 1 MiB or 64 KiB texts or binaries (and of 1 MiB texts of control
characters, which a page carries as \u escapes) read on the paged GetQueryResults route, and of
1 KiB or 1 MiB texts on the Arrow IPC result stream.

Each row runs the C fetch client (every column bound as 64-byte text, 1000 rows per fetch, so the
application's own buffers stay small) and prints the client's resident size once connected (idle),
its peak (the kernel's account of the finished process), the bytes of the result's values, the
bytes of its largest page (the page's JSON body, as the emulator renders it) or record batch (its
value bytes), and the peak above idle as a multiple of that largest page or batch.

Target, as a ratio in the same run: the peak above idle at most 1.3x the largest page or batch.

    run_large_values_bench.py BUILD_DIR
        [--rows pages-text,pages-binary,pages-binary-64k,pages-escaped-text,arrow-1k,arrow-1m]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "ombrel-local"))
import ombrel_local  # noqa: E402

from bench_setup import PYTHON, BenchError, built_programs, check_tools, run  # noqa: E402

MIB = 1024 * 1024
# A page holds at most this many rows on the paged route.
PAGE_ROWS = 1000
# The emulator's Arrow stream writes record batches of at most this many rows.
BATCH_ROWS = 65536

# key, route, rows, value bytes, value expression (DuckDB)
CASES = [
    ("pages-text", "pages", 128, MIB, "repeat('x', %d)" % MIB),
    ("pages-binary", "pages", 128, MIB, "unhex(repeat('A7', %d))" % MIB),
    ("pages-binary-64k", "pages", 2000, 64 * 1024, "unhex(repeat('A7', %d))" % (64 * 1024)),
    # Control characters travel as \u escapes, six bytes each.
    ("pages-escaped-text", "pages", 32, MIB, "repeat(chr(1), %d)" % MIB),
    ("arrow-1k", "arrow", 65536, 1024, "repeat('x', 1024)"),
    ("arrow-1m", "arrow", 256, MIB, "repeat('x', %d)" % MIB),
]
ROUTES = {"pages": {"ResultFetcher": "GetQueryResults"}, "arrow": {}}

# The text of one cell as the paged route renders it: DuckDB's own VARCHAR of the value.
PYODBC_CELL = """
import json, sys, pyodbc
c = pyodbc.connect(sys.argv[2], autocommit=True).cursor()
c.execute(sys.argv[1])
print(json.dumps({"text": c.fetchone()[0]}))
"""


def query(rows, expression):
    return "SELECT %s AS v FROM range(%d) t(i)" % (expression, rows)


def last_json(text):
    for line in reversed(text.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise BenchError("no result in: " + text[-2000:])


def run_client(client, env, sql, rows):
    """The fetch client's figures, with its peak RSS from the kernel (os.wait4)."""
    with tempfile.TemporaryFile(mode="w+") as err:
        child = subprocess.Popen([client, "DSN=bench", sql, "text"], env=env, stdout=subprocess.PIPE, stderr=err,
                                 text=True)
        out = child.stdout.read()
        child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            err.seek(0)
            raise BenchError("fetch client failed: %s %s" % (out[-2000:], err.read()[-2000:]))
    result = last_json(out)
    result["max_rss_kb"] = usage.ru_maxrss
    if result["rows"] != rows:
        raise BenchError("read %d rows of %d" % (result["rows"], rows))
    return result


def page_cell_bytes(script, env, expression):
    """The bytes one cell takes in a page's JSON body: {"VarCharValue":"..."} with DuckDB's text of
    the value, JSON-escaped."""
    done = subprocess.run([PYTHON, script, "SELECT CAST(%s AS VARCHAR)" % expression, "DSN=bench"],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError("pyodbc could not read a cell (%d): %s" % (done.returncode, done.stderr[-2000:].strip()))
    text = last_json(done.stdout)["text"]
    return len(json.dumps({"VarCharValue": text}, ensure_ascii=False, separators=(",", ":")).encode()) + \
        len('{"Data":[]},')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rows", default=",".join(c[0] for c in CASES))
    args = parser.parse_args()
    chosen = [c for c in CASES if c[0] in args.rows.split(",")]
    if not chosen:
        parser.error("--rows takes some of " + ",".join(c[0] for c in CASES))
    client, library = built_programs(args.build_dir)
    # pyodbc measures a page's cell.
    check_tools(pyodbc=any(c[1] == "pages" for c in chosen))
    worst = 0.0
    with ombrel_local.session("ombrel-bench-large-", ["--workgroup", "primary=duckdb"]) as (work, emulator):
        script = os.path.join(work, "cell.py")
        with open(script, "w") as f:
            f.write(PYODBC_CELL)
        for key, route, rows, value_bytes, expression in chosen:
            ombrel_local.write_ini(work, library, "bench", emulator.data_source("primary", **ROUTES[route]))
            env = ombrel_local.odbc_env(work, True)
            if route == "pages":
                cell = page_cell_bytes(script, env, expression)
                largest = min(rows, PAGE_ROWS) * cell
                unit = "page"
            else:
                largest = min(rows, BATCH_ROWS) * (value_bytes + 4)
                unit = "batch"
            result = run_client(client, env, query(rows, expression), rows)
            idle = result["idle_rss_kb"] * 1024
            peak = result["max_rss_kb"] * 1024
            ratio = (peak - idle) / largest
            worst = max(worst, ratio)
            print("%-18s %5d rows x %7d B: result %7.1f MB, largest %s %7.1f MB | client RSS idle %6.1f MB, "
                  "peak %7.1f MB, peak above idle %.2fx the largest %s (target <= 1.30x)" % (
                      key, rows, value_bytes, rows * value_bytes / 1e6, unit, largest / 1e6, idle / 1e6,
                      peak / 1e6, ratio, unit), flush=True)
    print("worst: %.2fx" % worst)
    return 0


if __name__ == "__main__":
    sys.exit(run(main))
