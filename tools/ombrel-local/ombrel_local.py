"""Runs the emulator for python3 programs (the demo, the end-to-end tests, the benchmark): fresh
test keys in a private file, the emulator as a child process, its control calls, and the private
driver-manager ini files that point a data source at it."""

import contextlib
import json
import os
import secrets
import shutil
import subprocess
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))

# The work groups that serve each result route, as the emulator's arguments, and each route's work
# group with the data-source settings beyond the defaults that pick it.
ROUTE_WORKGROUPS = ["--workgroup", "primary=duckdb", "--workgroup", "v3=v3", "--workgroup",
                    "bucketed=duckdb@zib://res/out/"]
ROUTES = {
    "arrow": ("primary", {}),
    "pages": ("primary", {"ResultFetcher": "GetQueryResults"}),
    "ndjson": ("v3", {}),
    "csv": ("bucketed", {}),
}


def write_private(path, text):
    """Writes a file only its owner can read: it may hold keys."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


class Emulator:
    """The emulator with fresh keys under `work`; stopped by stop() (closing its standard input)."""

    def __init__(self, work, extra_args=()):
        self.access_key = "NVXT" + secrets.token_hex(8).upper()
        self.secret_key = secrets.token_urlsafe(30)
        keys = os.path.join(work, "keys.json")
        write_private(keys, json.dumps({"accessKeyId": self.access_key, "secretAccessKey": self.secret_key}))
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "main.js"), "--state-dir", os.path.join(work, "state"), "--keys", keys,
             *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line or line.startswith("ombrel-local:"):
            self.process.wait()
            raise RuntimeError(line.strip() or "the emulator did not start")
        self.ports = json.loads(line)
        self.endpoint = "https://127.0.0.1:%d" % self.ports["https"]

    def control(self, method, path, body=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.ports["control"], path), method=method,
                                         data=None if body is None else json.dumps(body).encode())
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.loads(response.read())

    def data_source(self, workgroup="primary", **extra):
        """The settings of a data source for this emulator; a value None drops the key."""
        values = {"Driver": "Norvex Ombrel ODBC Driver", "NvxRegion": "us-east-1", "Workgroup": workgroup,
                  "EndpointOverride": self.endpoint, "StreamingEndpointOverride": self.endpoint,
                  "DrevoEndpointOverride": self.endpoint,
                  "TrustedCerts": self.ports["ca"], "UID": self.access_key, "PWD": self.secret_key}
        values.update(extra)
        return {k: v for k, v in values.items() if v is not None}

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def ini_section(name, settings):
    return "[%s]\n" % name + "".join("%s = %s\n" % kv for kv in settings.items())


def write_driver(folder, library):
    """odbcinst.ini naming the driver library, private."""
    write_private(os.path.join(folder, "odbcinst.ini"), "[Norvex Ombrel ODBC Driver]\nDriver = %s\n" % library)


def write_ini(folder, library, dsn, settings, wide=None):
    """odbcinst.ini naming the driver library and odbc.ini with one data source (and the
    driver-wide section when given), both private."""
    write_driver(folder, library)
    text = ini_section(dsn, settings)
    if wide:
        text += ini_section("OMBREL_WIDE_SETTINGS", wide)
    write_private(os.path.join(folder, "odbc.ini"), text)


def write_route_ini(folder, library, emulator, routes):
    """As write_ini, with a data source named after each of `routes` (entries of ROUTES) that reads
    `emulator` on that route."""
    write_driver(folder, library)
    text = "".join(ini_section(route, emulator.data_source(workgroup, ZibEndpointOverride=emulator.endpoint, **extra))
                   for route, (workgroup, extra) in routes.items())
    write_private(os.path.join(folder, "odbc.ini"), text)


def odbc_env(folder, unix_odbc, preload="", extra=None):
    """The environment under which either manager reads the ini files of `folder`: unixODBC takes
    ODBCINSTINI as a name inside ODBCSYSINI, iODBC as a path."""
    env = dict(os.environ)
    env.update({"ODBCSYSINI": folder, "ODBCINI": os.path.join(folder, "odbc.ini"), "HOME": folder,
                "ODBCINSTINI": "odbcinst.ini" if unix_odbc else os.path.join(folder, "odbcinst.ini")})
    if preload:
        env.update({"LD_PRELOAD": preload, "ASAN_OPTIONS": "detect_leaks=0"})
    env.update(extra or {})
    return env


@contextlib.contextmanager
def session(prefix, extra_args=()):
    """A temporary folder with the emulator running in it: (folder, emulator). Both are gone after."""
    work = tempfile.mkdtemp(prefix=prefix)
    emulator = None
    try:
        emulator = Emulator(work, extra_args)
        yield work, emulator
    finally:
        if emulator is not None:
            emulator.stop()
        shutil.rmtree(work, ignore_errors=True)
