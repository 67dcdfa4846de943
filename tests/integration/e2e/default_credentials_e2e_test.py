#!/usr/bin/env python3
"""The driver's "Default Credentials" and "Instance Profile" authentication through pyodbc over
unixODBC: the SDK's default chain with the emulator's keys in the environment, and the
instance-metadata provider against the emulator's metadata routes, whose credentials it issues.
Logging at trace level shows neither a secret nor a token.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_SOURCE_DIR (the project).
"""

import glob
import json
import os
import shutil
import sys
import tempfile
import unittest

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()

# Nothing from the machine running the tests may answer instead of the source under test.
CLEARED = ["NVX_ACCESS_KEY_ID", "NVX_SECRET_ACCESS_KEY", "NVX_SESSION_TOKEN", "NVX_PROFILE", "NVX_DEFAULT_PROFILE",
           "NVX_CONFIG_FILE", "NVX_SHARED_CREDENTIALS_FILE", "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI",
           "NVX_CONTAINER_CREDENTIALS_FULL_URI", "NVX_CX9_METADATA_DISABLED", "NVX_CX9_METADATA_SERVICE_ENDPOINT",
           "NVX_WEB_IDENTITY_TOKEN_FILE", "NVX_ROLE_URX"]


class DefaultCredentials(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-creds-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.dir = tempfile.mkdtemp(dir=self.work)

    def select_one(self, auth_type, extra_env, logs):
        settings = self.emulator.data_source(AuthenticationType=auth_type, UID=None, PWD=None,
                                             ConnectionTimeout="30000")
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "e2e", settings,
                               {"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"})
        script = os.path.join(self.dir, "client.py")
        with open(script, "w") as f:
            f.write("import json, pyodbc\n"
                    "c = pyodbc.connect('DSN=e2e', autocommit=True).cursor()\n"
                    "c.execute('SELECT 1')\n"
                    "print('OUT ' + json.dumps([list(r) for r in c.fetchall()]))\n")
        env = ombrel_local.odbc_env(self.dir, True, PRELOAD)
        for name in CLEARED:
            env.pop(name, None)
        env.update(extra_env)
        result = python_clients.run(["/usr/bin/python3", script], env=env, timeout=180,
                                    driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    def read_logs(self, logs):
        return "".join(open(p, errors="replace").read() for p in glob.glob(os.path.join(logs, "*")))

    def test_default_chain_takes_the_keys_from_the_environment(self):
        for name in ("Default Credentials", "Default"):
            with self.subTest(type=name):
                logs = tempfile.mkdtemp(dir=self.dir)
                rows = self.select_one(name, {"NVX_ACCESS_KEY_ID": self.emulator.access_key,
                                              "NVX_SECRET_ACCESS_KEY": self.emulator.secret_key,
                                              "NVX_CX9_METADATA_DISABLED": "true"}, logs)
                self.assertEqual(rows, [[1]])
                text = self.read_logs(logs)
                self.assertIn("[IAM_DEFAULT] Matched user input " + name, text)
                self.assertNotIn(self.emulator.secret_key, text)

    def test_instance_profile_uses_the_metadata_service(self):
        logs = tempfile.mkdtemp(dir=self.dir)
        rows = self.select_one("Instance Profile", {
            "NVX_CX9_METADATA_SERVICE_ENDPOINT": "http://127.0.0.1:%d" % self.emulator.ports["http"]}, logs)
        self.assertEqual(rows, [[1]])
        issued = None
        token = None
        for record in self.emulator.control("GET", "/_requests"):
            headers = {n.lower(): v for n, v in record["headers"]}
            if record["method"] == "PUT" and record["target"] == "/latest/api/token":
                token = token or "seen"
            if "authorization" in headers and "Credential=ASIA" in headers["authorization"]:
                issued = headers["authorization"].split("Credential=", 1)[1].split("/", 1)[0]
        self.assertEqual(token, "seen")
        self.assertIsNotNone(issued, "no request was signed with issued credentials")
        text = self.read_logs(logs)
        self.assertIn("[INSTANCE] Matched user input Instance Profile", text)
        for record in self.emulator.control("GET", "/_requests"):
            headers = {n.lower(): v for n, v in record["headers"]}
            for secret in (headers.get("x-nvz-security-token"), headers.get("x-nvx-cx9-metadata-token")):
                if secret:
                    self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
