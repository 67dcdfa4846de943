#!/usr/bin/env python3
"""The pyodbc programs that run_emulator_compare.py runs against an emulator, one mode per program. Each
prints one JSON line; a wrong row or count is an error (exit 1), never a figure.

  leave DSN SQL MS            runs SQL and reads its rows until MS ms after the program began, then ends
                              with os._exit from another thread, as a killed script or a closed program
                              does; prints where the query was ("executing", "fetching", or "finished"
                              when its rows all came first).
  probe CSV_DSN ARROW_DSN K   a new client's queries, each timed as the client sees it (execute and
                              every row): 100 rows and then 300,000 rows on CSV_DSN, and 100 rows on
                              ARROW_DSN, each range starting at K; every row checked.
  preview DSN SQL             runs SQL, reads its first row and closes the cursor and the connection, as
                              a client previewing a table does; prints the row's id and value length.
  whole DSN SQL ROWS          reads every row of a wide query (see WIDE in run_emulator_compare.py) and
                              checks each value against its id.
"""

import decimal
import json
import os
import sys
import threading
import time

BEGAN = time.monotonic()

import pyodbc  # noqa: E402 (the program's clock starts before the driver manager loads)

PROBE_SQL = "SELECT i AS id, 'r' || i::VARCHAR AS s, i * 1.5 AS d FROM range({start}, {end}) t(i) ORDER BY i"


def fail(text):
    print(json.dumps({"error": text}), flush=True)
    sys.exit(1)


def connect(dsn):
    return pyodbc.connect("DSN=" + dsn, autocommit=True)


def leave(dsn, sql, ms):
    state = {"where": "connecting", "rows": 0}

    def end():
        delay = BEGAN + ms / 1000.0 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        print(json.dumps({"ending": state["where"], "rows": state["rows"], "ms": ms}), flush=True)
        os._exit(0)

    threading.Thread(target=end, daemon=True).start()
    cursor = connect(dsn).cursor()
    state["where"] = "executing"
    cursor.execute(sql)
    state["where"] = "fetching"
    while True:
        batch = cursor.fetchmany(10000)
        if not batch:
            break
        state["rows"] += len(batch)
    state["where"] = "finished"
    # The other thread still ends the program, at its time.
    threading.Event().wait()


def timed_range(connection, start, rows):
    """Seconds to execute PROBE_SQL over `rows` rows from `start` and read them all, each row checked."""
    began = time.monotonic()
    cursor = connection.cursor()
    cursor.execute(PROBE_SQL.format(start=start, end=start + rows))
    count = 0
    while True:
        batch = cursor.fetchmany(10000)
        if not batch:
            break
        for row in batch:
            i = start + count
            expected = (i, "r%d" % i, decimal.Decimal(i) * decimal.Decimal("1.5"))
            if (int(row[0]), row[1], decimal.Decimal(str(row[2]))) != expected:
                fail("row %d of range(%d, ...) is %r" % (count, start, tuple(row)))
            count += 1
    cursor.close()
    if count != rows:
        fail("range(%d, ...) gave %d rows, not %d" % (start, count, rows))
    return time.monotonic() - began


def probe(csv_dsn, arrow_dsn, k):
    out = {}
    began = time.monotonic()
    csv = connect(csv_dsn)
    out["connect_s"] = time.monotonic() - began
    out["csv_100"] = timed_range(csv, k, 100)
    out["csv_300k"] = timed_range(csv, k + 1000, 300000)
    csv.close()
    began = time.monotonic()
    arrow = connect(arrow_dsn)
    out["arrow_connect_s"] = time.monotonic() - began
    out["arrow_100"] = timed_range(arrow, k + 400000, 100)
    arrow.close()
    print(json.dumps(out), flush=True)


def wide_value(row):
    """The id and the check of one row of a wide query: its value is one letter repeated, then the id."""
    i, value = int(row[0]), row[1]
    tail = str(i)
    body = value[:-len(tail)] if value.endswith(tail) else None
    ok = bool(body) and body == body[0] * len(body)
    return i, ok, len(value)


def preview(dsn, sql):
    connection = connect(dsn)
    try:
        cursor = connection.cursor()
        cursor.execute(sql)
        row = cursor.fetchone()
        cursor.close()
    finally:
        connection.close()
    if row is None:
        fail("no first row")
    i, ok, length = wide_value(row)
    if not ok:
        fail("the first row's value (id %d, %d characters) is not the query's" % (i, length))
    print(json.dumps({"id": i, "length": length, "seconds": time.monotonic() - BEGAN}), flush=True)


def whole(dsn, sql, rows):
    connection = connect(dsn)
    ids = set()
    lengths = set()
    try:
        cursor = connection.cursor()
        cursor.execute(sql)
        while True:
            batch = cursor.fetchmany(16)
            if not batch:
                break
            for row in batch:
                i, ok, length = wide_value(row)
                if not ok or i in ids:
                    fail("row with id %d (%d characters) is wrong or repeated" % (i, length))
                ids.add(i)
                lengths.add(length - len(str(i)))
        cursor.close()
    finally:
        connection.close()
    if len(ids) != rows or max(ids) - min(ids) != rows - 1:
        fail("%d distinct rows, not %d" % (len(ids), rows))
    print(json.dumps({"rows": len(ids), "widths": sorted(lengths), "seconds": time.monotonic() - BEGAN}), flush=True)


def main(argv):
    modes = {"leave": (leave, 3), "probe": (probe, 3), "preview": (preview, 2), "whole": (whole, 3)}
    if not argv or argv[0] not in modes or len(argv) - 1 != modes[argv[0]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    mode, args = argv[0], argv[1:]
    if mode == "leave":
        leave(args[0], args[1], int(args[2]))
    elif mode == "probe":
        probe(args[0], args[1], int(args[2]))
    elif mode == "whole":
        whole(args[0], args[1], int(args[2]))
    else:
        preview(*args)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except pyodbc.Error as e:
        fail("pyodbc: %s" % e)
