"""Python client processes for the end-to-end tests, started cheaply.

A sanitized driver needs the sanitizer runtimes preloaded into each client, and a python3 started
under them spends most of a CPU second before it runs a line of the client. Loading the sanitized driver
(some 300 MB) then costs more again. A fork server pays both once per set of start-up settings: it
starts under the preload, imports the standard modules the clients use, loads the driver library
the clients will use (a driver manager keeps a loaded driver until the process ends, and loading
it again gives the same library, so only where the load happens moves), and forks one child for
each client run. The driver manager is loaded and every handle is made by the child, so every run
is still a process of its own with the arguments, environment, standard streams and exit of
`python3 script args...`: a crash, a hang or a sanitizer report ends that child alone and is
reported for that run.

`run(argv, env=..., input=..., timeout=..., driver=...)` takes the arguments of
`subprocess.run(argv, env=env, input=input, capture_output=True, text=True, timeout=timeout)` for
an argv that starts with python3, and gives back the same `subprocess.CompletedProcess` (or raises
`subprocess.TimeoutExpired` after ending the child). `driver` names the driver library the client's
data source uses, loaded once by its server.
"""

import atexit
import json
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading

PYTHON = "/usr/bin/python3"
# Read by the dynamic linker, the sanitizer runtimes and the interpreter when a process starts: a
# server serves only runs whose values of these equal its own.
_START_VARIABLES = ("LD_", "ASAN_", "UBSAN_", "LSAN_", "TSAN_", "MALLOC_", "PYTHON", "LANG", "LC_")

_SERVER = r'''
import os, struct, sys
import ctypes, datetime, decimal, json, runpy, threading, time  # what the clients import, loaded once
if len(sys.argv) > 1:
    ctypes.CDLL(sys.argv[1], mode=os.RTLD_NOW)

def read_exactly(n):
    data = b""
    while len(data) < n:
        chunk = os.read(0, n - len(data))
        if not chunk:
            os._exit(0)
        data += chunk
    return data

def reply(value):
    data = json.dumps(value).encode()
    os.write(1, struct.pack("<I", len(data)) + data)

def serve():
    while True:
        request = json.loads(read_exactly(struct.unpack("<I", read_exactly(4))[0]))
        pid = os.fork()
        if pid == 0:
            return request
        reply({"pid": pid})
        reply({"status": os.waitpid(pid, 0)[1]})

request = serve()
# The child: the streams, environment, folder and arguments of `python3 script args...`.
for fd, (path, flags) in enumerate(((request["stdin"], os.O_RDONLY), (request["stdout"], os.O_WRONLY),
                                    (request["stderr"], os.O_WRONLY))):
    opened = os.open(path, flags)
    os.dup2(opened, fd)
    os.close(opened)
sys.stdin = open(0, "r", closefd=False)
os.environ.clear()
os.environ.update(request["env"])
os.chdir(request["cwd"])
script = request["argv"][1]
sys.argv = request["argv"][1:]
sys.path[0] = os.path.dirname(os.path.abspath(script))
del request, serve, reply, read_exactly
runpy.run_path(script, run_name="__main__")
'''


class _Server:
    def __init__(self, env, driver):
        self.process = subprocess.Popen([PYTHON, "-c", _SERVER, *([driver] if driver else [])], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def request(self, value):
        data = json.dumps(value).encode()
        self.process.stdin.write(struct.pack("<I", len(data)) + data)
        self.process.stdin.flush()

    def reply(self, timeout=None):
        """The next reply, or None when `timeout` seconds pass first."""
        fd = self.process.stdout.fileno()
        if timeout is not None and not select.select([fd], [], [], timeout)[0]:
            return None
        size = self._read(4)
        return json.loads(self._read(struct.unpack("<I", size)[0]))

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = os.read(self.process.stdout.fileno(), n - len(data))
            if not chunk:
                raise RuntimeError("the python client server ended (exit %s)" % self.process.wait())
            data += chunk
        return data

    def stop(self):
        self.process.stdin.close()
        self.process.wait()
        self.process.stdout.close()


_lock = threading.Lock()
_idle = {}  # start-up settings -> servers not running a client


def _start_key(env, driver):
    return (driver, tuple(sorted((k, v) for k, v in env.items() if k.startswith(_START_VARIABLES))))


def _stop_all():
    for servers in _idle.values():
        for server in servers:
            server.stop()


atexit.register(_stop_all)


def _returncode(status):
    return -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)


def run(argv, env=None, input=None, timeout=None, cwd=None, driver=None):
    if not argv or argv[0] not in (PYTHON, "python3") or len(argv) < 2 or argv[1].startswith("-"):
        raise ValueError("a python3 script and its arguments expected: %r" % (argv,))
    env = dict(os.environ if env is None else env)
    driver = os.path.realpath(driver) if driver else None
    key = _start_key(env, driver)
    with _lock:
        servers = _idle.setdefault(key, [])
        server = servers.pop() if servers else None
    if server is None:
        server = _Server(env, driver)
    with tempfile.TemporaryDirectory(prefix="ombrel-client-") as folder:
        paths = {name: os.path.join(folder, name) for name in ("stdin", "stdout", "stderr")}
        with open(paths["stdin"], "w") as f:
            f.write(input or "")
        for name in ("stdout", "stderr"):
            open(paths[name], "w").close()
        server.request({"argv": list(argv), "env": env, "cwd": os.path.abspath(cwd or os.getcwd()), **paths})
        pid = server.reply()["pid"]
        reply = server.reply(timeout)
        timed_out = reply is None
        if timed_out:
            os.kill(pid, signal.SIGKILL)
            reply = server.reply()
        with open(paths["stdout"], errors="replace") as f:
            stdout = f.read()
        with open(paths["stderr"], errors="replace") as f:
            stderr = f.read()
    with _lock:
        _idle[key].append(server)
    if timed_out:
        raise subprocess.TimeoutExpired(argv, timeout, output=stdout, stderr=stderr)
    return subprocess.CompletedProcess(argv, _returncode(reply["status"]), stdout, stderr)

