#!/usr/bin/env python3
"""The fork server behind the end-to-end tests' python clients: each run behaves as
`python3 script args...` would, and one run's crash, hang or leftovers never reach the next."""

import ctypes.util
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import python_clients  # noqa: E402

PROBE = r'''
import json, os, signal, sys
mode = sys.argv[1]
if mode == "crash":
    os.kill(os.getpid(), 11)
if mode == "hang":
    sys.stdout.write("started\n")
    sys.stdout.flush()
    signal.pause()
if mode == "leave":
    os.environ["LEFT_BEHIND"] = "1"
    sys.modules["json"].left_behind = True
    os.chdir("/")
import json as again
print(json.dumps({"argv": sys.argv, "stdin": sys.stdin.read(), "name": __name__, "cwd": os.getcwd(),
                  "file": __file__, "path0": sys.path[0], "pid": os.getpid(), "ppid": os.getppid(),
                  "case": os.environ.get("CASE_VALUE"), "left": os.environ.get("LEFT_BEHIND"),
                  "module_left": hasattr(again, "left_behind")}))
sys.stderr.write("to stderr\n")
sys.exit(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
'''


class PythonClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.TemporaryDirectory(prefix="ombrel-clients-test-")
        cls.addClassCleanup(folder.cleanup)
        cls.folder = folder.name
        cls.script = os.path.join(cls.folder, "probe.py")
        with open(cls.script, "w") as f:
            f.write(PROBE)

    def run_probe(self, *args, env=None, **kwargs):
        return python_clients.run([python_clients.PYTHON, self.script, *args], env=env, **kwargs)

    def test_a_run_is_what_python3_script_gives(self):
        env = dict(os.environ, CASE_VALUE="first")
        got = self.run_probe("show", "3", env=env, input="in text", cwd=self.folder)
        want = subprocess.run([python_clients.PYTHON, self.script, "show", "3"], env=env, input="in text",
                              cwd=self.folder, capture_output=True, text=True)
        self.assertEqual((got.returncode, got.stderr), (want.returncode, want.stderr))
        self.assertEqual(got.returncode, 3)
        got_out, want_out = eval_json(got.stdout), eval_json(want.stdout)
        for field in ("pid", "ppid"):
            del got_out[field], want_out[field]
        self.assertEqual(got_out, want_out)

    def test_runs_share_nothing_they_change(self):
        env = dict(os.environ)
        self.assertEqual(self.run_probe("leave", env=env, cwd=self.folder).returncode, 0)
        out = eval_json(self.run_probe("show", env=dict(env, CASE_VALUE="second"), cwd=self.folder).stdout)
        self.assertEqual((out["left"], out["module_left"], out["case"], out["cwd"]),
                         (None, False, "second", os.path.realpath(self.folder)))

    def test_a_crash_ends_only_its_own_run(self):
        crashed = self.run_probe("crash")
        self.assertEqual(crashed.returncode, -signal.SIGSEGV)
        self.assertEqual(self.run_probe("show").returncode, 0)

    def test_a_hang_is_ended_at_its_timeout(self):
        with self.assertRaises(subprocess.TimeoutExpired) as caught:
            self.run_probe("hang", timeout=1)
        self.assertEqual(caught.exception.output, "started\n")
        self.assertEqual(self.run_probe("show").returncode, 0)

    def test_different_start_up_settings_get_their_own_server(self):
        first = eval_json(self.run_probe("show", env=dict(os.environ, PYTHONHASHSEED="1")).stdout)
        second = eval_json(self.run_probe("show", env=dict(os.environ, PYTHONHASHSEED="2")).stdout)
        self.assertNotEqual(first["ppid"], second["ppid"])
        again = eval_json(self.run_probe("show", env=dict(os.environ, PYTHONHASHSEED="1")).stdout)
        self.assertEqual(first["ppid"], again["ppid"])

    def test_the_named_driver_is_loaded_before_the_run_starts(self):
        library = ctypes.util.find_library("cjson")
        self.assertIsNotNone(library)
        script = os.path.join(self.folder, "maps.py")
        with open(script, "w") as f:
            f.write("import os\nprint(any('libcjson' in line for line in open('/proc/self/maps')), os.getppid())\n")
        loaded = python_clients.run([python_clients.PYTHON, script], driver="/lib/x86_64-linux-gnu/" + library)
        plain = python_clients.run([python_clients.PYTHON, script])
        self.assertEqual(loaded.stdout.split()[0], "True", loaded.stderr)
        self.assertEqual(plain.stdout.split()[0], "False", plain.stderr)

    def test_only_python_scripts_are_taken(self):
        for argv in (["ls"], [python_clients.PYTHON], [python_clients.PYTHON, "-c", "pass"]):
            with self.subTest(argv=argv), self.assertRaises(ValueError):
                python_clients.run(argv)


def eval_json(text):
    return json.loads(text)


if __name__ == "__main__":
    unittest.main()
