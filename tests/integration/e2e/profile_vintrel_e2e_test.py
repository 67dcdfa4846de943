#!/usr/bin/env python3
"""The driver's "IAM Profile", "VintrelIam" and "VintrelBrowserHvn" sign-in through pyodbc over
unixODBC against the emulator, with a temporary HOME: shared profile files (static keys, a role
assumed from a source profile or the environment, chains and plugins), and a Vintrel project's
connection found through the emulator's data-portal routes. Logging at trace level, with the
SDK's lines routed into the driver log, shows neither a secret nor a token.

Environment: OMBREL_DRIVER_DIR (the libraries), OMBREL_PRELOAD (sanitizer runtimes or empty),
OMBREL_SOURCE_DIR (the project).
"""

import glob
import hashlib
import hmac
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import ombrel_local  # noqa: E402
import python_clients  # noqa: E402

DRIVER_DIR = os.environ.get("OMBREL_DRIVER_DIR", "")
PRELOAD = os.environ.get("OMBREL_PRELOAD", "").strip()
ROLE = "urx:nvx:iam::123456789012:role/ProfileRole"

CLEARED = ["NVX_ACCESS_KEY_ID", "NVX_SECRET_ACCESS_KEY", "NVX_SESSION_TOKEN", "NVX_PROFILE", "NVX_DEFAULT_PROFILE",
           "NVX_CONFIG_FILE", "NVX_SHARED_CREDENTIALS_FILE", "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI",
           "NVX_CONTAINER_CREDENTIALS_FULL_URI", "NVX_CX9_METADATA_SERVICE_ENDPOINT", "NVX_WEB_IDENTITY_TOKEN_FILE",
           "NVX_ROLE_URX", "NVX_REGION", "NVX_DEFAULT_REGION"]

CLIENT = """import json, sys, pyodbc
for _ in range(int(sys.argv[1])):
    try:
        c = pyodbc.connect('DSN=e2e', autocommit=True).cursor()
        c.execute('SELECT 1')
        print('OUT ' + json.dumps([list(r) for r in c.fetchall()]))
        c.connection.close()
    except pyodbc.Error as e:
        print('ERR ' + str(e))
"""


def signature_key(secret, date, region, service):
    key = ("NVX4" + secret).encode()
    for part in (date, region, service, "nvx4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return key


class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = tempfile.TemporaryDirectory(prefix="ombrel-profile-e2e-")
        # Removed after tearDownClass has stopped the emulator, and when setUpClass fails.
        cls.addClassCleanup(work.cleanup)
        cls.work = work.name
        cls.emulator = ombrel_local.Emulator(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.emulator.control("POST", "/_tkv", {"roles": [ROLE]})
        self.dir = tempfile.mkdtemp(dir=self.work)
        self.logs = tempfile.mkdtemp(dir=self.dir)

    def run_client(self, settings, extra_env=None, connects=1):
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "e2e", settings,
                               {"LogLevel": "LOG_TRACE", "LogPath": self.logs, "UseNvxLogger": "1"})
        script = os.path.join(self.dir, "client.py")
        with open(script, "w") as f:
            f.write(CLIENT)
        env = ombrel_local.odbc_env(self.dir, True, PRELOAD)
        for name in CLEARED:
            env.pop(name, None)
        env["NVX_CX9_METADATA_DISABLED"] = "true"
        env.update(extra_env or {})
        result = python_clients.run(["/usr/bin/python3", script, str(connects)], env=env, timeout=300,
                                    driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith(("OUT ", "ERR "))]
        self.assertEqual(len(lines), connects, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return [json.loads(l[4:]) if l.startswith("OUT ") else l[4:] for l in lines]

    def logs_text(self):
        text = ""
        for path in glob.glob(os.path.join(self.logs, "**", "*"), recursive=True):
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    text += f.read()
        return text

    def requests(self):
        out = []
        for record in self.emulator.control("GET", "/_requests"):
            r = dict(record)
            r["headers_map"] = {("host" if n == ":authority" else n.lower()): v for n, v in record["headers"]}
            r["body"] = bytes.fromhex(record.get("bodyHex", "")).decode("utf8", "replace")
            out.append(r)
        return out

    def assert_no_secret_logged(self, extra=()):
        text = self.logs_text()
        self.assertNotIn(self.emulator.secret_key, text)
        for r in self.requests():
            for value in (r["headers_map"].get("x-nvz-security-token"),):
                if value:
                    self.assertNotIn(value, text)
        for secret in extra:
            self.assertNotIn(secret, text)

    # ---- IAM Profile -------------------------------------------------------

    def profile_settings(self, profile):
        return self.emulator.data_source(AuthenticationType="IAM Profile", UID=None, PWD=None, NvxProfile=profile,
                                         TkvEndpointOverride=self.emulator.endpoint, ConnectionTimeout="30000")

    def write_profiles(self, credentials, config):
        cred_path = os.path.join(self.dir, "credentials")
        conf_path = os.path.join(self.dir, "config")
        ombrel_local.write_private(cred_path, credentials)
        ombrel_local.write_private(conf_path, config)
        # No NVX_REGION: the role exchange must be signed for the DSN's NvxRegion alone.
        return {"NVX_SHARED_CREDENTIALS_FILE": cred_path, "NVX_CONFIG_FILE": conf_path}

    def keys(self):
        return "nvx_access_key_id = %s\nnvx_secret_access_key = %s\n" % (self.emulator.access_key,
                                                                        self.emulator.secret_key)

    def test_profile_static_keys_and_role_from_source_profile(self):
        env = self.write_profiles("[base]\n" + self.keys(),
                                  "[profile analyst]\nrole_urx = %s\nsource_profile = base\n" % ROLE)
        self.assertEqual(self.run_client(self.profile_settings("base"), env), [[[1]]])
        self.emulator.control("POST", "/_reset")
        self.emulator.control("POST", "/_tkv", {"roles": [ROLE]})
        before = int(time.time() * 1000)
        self.assertEqual(self.run_client(self.profile_settings("analyst"), env), [[[1]]])
        assume = [r for r in self.requests() if "Action=AssumeRole" in r["body"]]
        self.assertEqual(len(assume), 1)
        r = assume[0]
        form = urllib.parse.parse_qs(r["body"])
        self.assertEqual(form["RoleUrx"], [ROLE])
        name = form["RoleSessionName"][0]
        self.assertTrue(name.startswith("OmbrelOdbcDriver-"), name)
        self.assertTrue(before <= int(name.split("-", 1)[1]) <= before + 120000, name)
        # The exchange is signed with the source profile's keys: python3's hmac agrees.
        auth = r["headers_map"]["authorization"]
        scope = auth.split("Credential=", 1)[1].split(",", 1)[0].split("/")
        self.assertEqual(scope[0], self.emulator.access_key)
        self.assertEqual(scope[2:], ["us-east-1", "tkv", "nvx4_request"])
        signed = auth.split("SignedHeaders=", 1)[1].split(",", 1)[0].split(";")
        canonical_headers = "".join("%s:%s\n" % (h, " ".join(r["headers_map"][h].split())) for h in signed)
        canonical = "\n".join(["POST", "/", "", canonical_headers, ";".join(signed),
                               hashlib.sha256(r["body"].encode()).hexdigest()])
        to_sign = "\n".join(["NVX4-HMAC-SHA256", r["headers_map"]["x-nvz-date"], "/".join(scope[1:]),
                             hashlib.sha256(canonical.encode()).hexdigest()])
        expected = hmac.new(signature_key(self.emulator.secret_key, *scope[1:4]), to_sign.encode(),
                            hashlib.sha256).hexdigest()
        self.assertEqual(auth.split("Signature=", 1)[1], expected)
        # The query was signed by the assumed role.
        signers = {r["headers_map"]["authorization"].split("Credential=", 1)[1][:4] for r in self.requests()
                   if "x-nvz-target" in r["headers_map"] and "authorization" in r["headers_map"]}
        self.assertEqual(signers, {"ASIA"})
        self.assert_no_secret_logged()

    def test_profile_environment_source_and_refusals(self):
        chain = "".join("[profile c%d]\nrole_urx = %s\nsource_profile = c%d\n" % (i, ROLE, i - 1)
                        for i in range(1, 102))
        env = self.write_profiles("",
                                  "[profile env]\nrole_urx = %s\ncredential_source = Environment\n" % ROLE +
                                  "[profile a]\nrole_urx = %s\nsource_profile = b\n" % ROLE +
                                  "[profile b]\nrole_urx = %s\nsource_profile = a\n" % ROLE +
                                  "[profile c0]\n" + self.keys() + chain +
                                  "[profile tip]\nplugin_name = JWT_TIP\n" +
                                  "[profile]\nregion = x\n")
        env.update({"NVX_ACCESS_KEY_ID": self.emulator.access_key, "NVX_SECRET_ACCESS_KEY": self.emulator.secret_key})
        self.assertEqual(self.run_client(self.profile_settings("env"), env), [[[1]]])
        for profile, message in (("a", "Chained profiles loop, please update profile settings."),
                                 ("c101", "Maximum chained profiles reached, please update profile settings."),
                                 ("tip", "Plugin name is not found.")):
            with self.subTest(profile=profile):
                [error] = self.run_client(self.profile_settings(profile), env)
                self.assertIsInstance(error, str)
                self.assertIn(message, error)
        self.assertIn("Invalid profile declaration. The next character after 'profile' cannot be ']': [profile]",
                      self.logs_text())
        self.assert_no_secret_logged()

    def test_profile_plugin_signs_in_with_okta(self):
        principal = "urx:nvx:iam::123456789012:saml-provider/Corp"
        password = "Pw-Profile-7!"
        self.emulator.control("POST", "/_tkv", {"roles": [ROLE], "samlProviders": [principal]})
        self.emulator.control("POST", "/_idp", {"users": {"ana@corp.example": {
            "password": password, "roles": [principal + "," + ROLE]}}})
        port = self.emulator.ports["https"]
        env = self.write_profiles("", "[profile sso]\nplugin_name = oKtA\nidp_host = 127.0.0.1:%d\nidp_port = %d\n"
                                      "app_name = norvex_app\napp_id = 0oa1\nUID = ana@corp.example\nPWD = %s\n"
                                  % (port, port, password))
        self.assertEqual(self.run_client(self.profile_settings("sso"), env), [[[1]]])
        self.assertTrue(any("Action=AssumeRoleWithSAML" in r["body"] for r in self.requests()))
        self.assert_no_secret_logged([password])

    # ---- Vintrel -----------------------------------------------------------

    def connections(self, *entries, **extra):
        body = {"connections": [{"domainId": "dzd", "projectId": "p", "connectionId": c, "workgroup": w}
                                for c, w in entries], "pageSize": 1}
        body.update(extra)
        self.emulator.control("POST", "/_plexmark", body)

    def counts(self):
        return self.emulator.control("GET", "/_plexmark")["counts"]

    def vintrel_settings(self, **extra):
        values = dict(AuthenticationType="VintrelIam", VintrelDomainId="dzd", VintrelDomainRegion="us-east-1",
                      VintrelProjectId="p", VintrelEndpointOverride=self.emulator.endpoint,
                      ConnectionTimeout="30000")
        values.update(extra)
        return self.emulator.data_source(**values)

    def test_vintrel_iam_pages_choice_and_caches(self):
        self.connections(("c-upper", "Primary"), ("c-lower", "primary"))
        self.assertEqual(self.run_client(self.vintrel_settings()), [[[1]]])
        sent = [r for r in self.requests() if r["target"].startswith("/v2/domains/")]
        self.assertEqual(len(sent), 3)
        self.assertIn("nextToken=", sent[1]["target"])
        self.assertEqual(sent[2]["target"], "/v2/domains/dzd/connections/c-lower?withSecret=1")
        self.assertIn("Credential=" + self.emulator.access_key + "/", sent[0]["headers_map"]["authorization"])
        signers = {r["headers_map"]["authorization"].split("Credential=", 1)[1][:4] for r in self.requests()
                   if "x-nvz-target" in r["headers_map"] and "authorization" in r["headers_map"]}
        self.assertEqual(signers, {"ASIA"})
        self.assert_no_secret_logged()

        # The data source always has a work group ("primary" by default), so the choice is by it.
        [error] = self.run_client(self.vintrel_settings(Workgroup="secondary"))
        self.assertIn("[VINTREL] No Ombrel connection matching workgroup 'secondary' in project p", error)
        [error] = self.run_client(self.vintrel_settings(PWD=None))
        self.assertIn("Both UID and PWD must be provided together, or both omitted to use the default credential "
                      "chain.", error)
        self.assertEqual(self.run_client(self.vintrel_settings(UID=None, PWD=None),
                                         {"NVX_ACCESS_KEY_ID": self.emulator.access_key,
                                          "NVX_SECRET_ACCESS_KEY": self.emulator.secret_key}), [[[1]]])

        # Two connects of one process share the connection id.
        self.emulator.control("POST", "/_reset")
        self.connections(("c1", "primary"))
        self.assertEqual(self.run_client(self.vintrel_settings(EnableConnectionCaching="1"), connects=2),
                         [[[1]], [[1]]])
        self.assertEqual(self.counts()["listConnections"], 1)
        self.assertEqual(self.counts()["getConnection"], 2)

        # A second process reads the credentials cache file and asks the portal nothing.
        self.emulator.control("POST", "/_reset")
        self.connections(("c1", "primary"))
        settings = self.vintrel_settings(VintrelCredentialsCache="1")
        self.assertEqual(self.run_client(settings), [[[1]]])
        self.assertEqual(self.run_client(settings), [[[1]]])
        self.assertEqual(self.counts(), {"listConnections": 1, "getConnection": 1, "redeem": 0})
        self.assert_no_secret_logged()

    def test_vintrel_iam_stale_id_and_repeated_token(self):
        self.connections(("c-old", "primary"))
        settings = self.vintrel_settings(EnableConnectionCaching="1")
        script = os.path.join(self.dir, "stale.py")
        # One process: connect, replace the project's connection, connect again.
        with open(script, "w") as f:
            f.write("import json, sys, urllib.request, pyodbc\n"
                    "def connect():\n"
                    "    c = pyodbc.connect('DSN=e2e', autocommit=True).cursor()\n"
                    "    c.execute('SELECT 1')\n"
                    "    print('OUT ' + json.dumps([list(r) for r in c.fetchall()]))\n"
                    "connect()\n"
                    "body = json.dumps({'connections': [{'domainId': 'dzd', 'projectId': 'p', "
                    "'connectionId': 'c-new', 'workgroup': 'primary'}]}).encode()\n"
                    "urllib.request.urlopen(urllib.request.Request(sys.argv[1], data=body, method='POST'))\n"
                    "connect()\n")
        ombrel_local.write_ini(self.dir, os.path.join(DRIVER_DIR, "libombrelodbcw.so"), "e2e", settings,
                               {"LogLevel": "LOG_TRACE", "LogPath": self.logs, "UseNvxLogger": "1"})
        env = ombrel_local.odbc_env(self.dir, True, PRELOAD)
        for name in CLEARED:
            env.pop(name, None)
        result = python_clients.run(["/usr/bin/python3", script,
                                 "http://127.0.0.1:%d/_plexmark" % self.emulator.ports["control"]],
                                env=env, timeout=300,
                                    driver=os.path.join(DRIVER_DIR, "libombrelodbcw.so"))
        self.assertEqual(result.stdout.count("OUT [[1]]"), 2, result.stdout + result.stderr)
        self.assertIn("[VINTREL] Cached connection id c-old no longer resolves, re-resolving", self.logs_text())

        self.connections(("c1", "primary"), repeatNextToken=True)
        [error] = self.run_client(self.vintrel_settings())
        self.assertIn("[VINTREL] ListConnections failed: repeated nextToken", error)

        [error] = self.run_client(self.vintrel_settings(VintrelEndpointOverride="http://127.0.0.1:1"))
        # The connection's own settings check refuses it before the provider is built.
        self.assertIn("VintrelEndpointOverride must be a valid", error)


if __name__ == "__main__":
    unittest.main(verbosity=2)
