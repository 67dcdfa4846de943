#!/usr/bin/env python3
"""The driver's main job end to end: starts the local query-service emulator with fresh keys, writes
temporary driver-manager ini files for it, runs one query through unixODBC's isql and the UTF-16
driver library, and cleans everything up again.

    run_demo.py DRIVER_DIR [--preload LIBS]
"""

import argparse
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EMULATOR = os.path.join(HERE, "..", "ombrel-local", "main.js")
QUERY = "SELECT 1 AS a, 'x' AS b, DATE '2024-02-29' AS c, CAST(1.5 AS DECIMAL(10,2)) AS d"


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def start_emulator(work, keys_file):
    process = subprocess.Popen(
        ["node", EMULATOR, "--state-dir", os.path.join(work, "state"), "--keys", keys_file],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    if not line:
        process.wait()
        raise RuntimeError("the emulator did not start")
    return process, json.loads(line)


def stop_emulator(process):
    # Closing its standard input ends it; a stuck one is ended by its id.
    try:
        process.stdin.close()
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("driver_dir")
    parser.add_argument("--preload", default="")
    parser.add_argument("--workgroup", default="primary")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ombrel-demo-")
    process = None
    try:
        access_key = "DEMO" + secrets.token_hex(8).upper()
        secret_key = secrets.token_urlsafe(30)
        keys_file = os.path.join(work, "keys.json")
        write_private(keys_file, json.dumps({"accessKeyId": access_key, "secretAccessKey": secret_key}))
        process, ports = start_emulator(work, keys_file)
        endpoint = "https://127.0.0.1:%d" % ports["https"]

        driver = os.path.join(os.path.abspath(args.driver_dir), "libombrelodbcw.so")
        write_private(os.path.join(work, "odbcinst.ini"),
                      "[Norvex Ombrel ODBC Driver]\nDriver = %s\n" % driver)
        write_private(os.path.join(work, "odbc.ini"), "\n".join([
            "[ombrel-demo]",
            "Driver = Norvex Ombrel ODBC Driver",
            "NvxRegion = us-east-1",
            "Workgroup = %s" % args.workgroup,
            "ResultFetcher = GetQueryResults",
            "EndpointOverride = %s" % endpoint,
            "StreamingEndpointOverride = %s" % endpoint,
            "TrustedCerts = %s" % ports["ca"],
            "UID = %s" % access_key,
            "PWD = %s" % secret_key,
            ""]))

        env = dict(os.environ)
        env.update({"ODBCSYSINI": work, "ODBCINSTINI": "odbcinst.ini", "ODBCINI": os.path.join(work, "odbc.ini"),
                    "HOME": work})
        if args.preload:
            env.update({"LD_PRELOAD": args.preload, "ASAN_OPTIONS": "detect_leaks=0"})
        print("query:", QUERY)
        result = subprocess.run(["isql", "-b", "-d|", "ombrel-demo"], input=QUERY + "\n", env=env,
                                capture_output=True, text=True, timeout=120)
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        ok = result.returncode == 0 and "1|x|2024-02-29|1.50" in result.stdout.splitlines()
        print("demo:", "the row came back through the driver" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        if process is not None:
            stop_emulator(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
