#!/usr/bin/env python3
"""The driver's main job end to end: starts the local query-service emulator with fresh keys, writes
temporary driver-manager ini files for it, runs one query through unixODBC's isql and the UTF-16
driver library, and cleans everything up again.

    run_demo.py DRIVER_DIR [--preload LIBS] [--workgroup NAME]
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ombrel-local"))
import ombrel_local  # noqa: E402

QUERY = "SELECT 1 AS a, 'x' AS b, DATE '2024-02-29' AS c, CAST(1.5 AS DECIMAL(10,2)) AS d"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver_dir")
    parser.add_argument("--preload", default="")
    parser.add_argument("--workgroup", default="primary")
    args = parser.parse_args()

    with ombrel_local.session("ombrel-demo-") as (work, emulator):
        library = os.path.join(os.path.abspath(args.driver_dir), "libombrelodbcw.so")
        ombrel_local.write_ini(work, library, "ombrel-demo", emulator.data_source(args.workgroup))
        print("query:", QUERY)
        result = subprocess.run(["isql", "-b", "-d|", "ombrel-demo"], input=QUERY + "\n",
                                env=ombrel_local.odbc_env(work, True, args.preload), capture_output=True, text=True,
                                timeout=120)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        ok = result.returncode == 0 and "1|x|2024-02-29|1.50" in result.stdout.splitlines()
        print("demo:", "the row came back through the driver" if ok else "FAILED")
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
