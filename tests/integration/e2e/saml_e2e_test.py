#!/usr/bin/env python3
"""SAML sign-in end to end: pyodbc (and isql) over unixODBC load the driver, which signs in at the
emulator's identity providers (Okta with its second factors, Azure AD through the emulator's CONNECT
proxy, ADFS, Ping), exchanges the SAML response with the emulated token service and runs a query with
the role credentials it got. The passcode prompt is a fake zenity, the browser a fake xdg-open, both
first on PATH.

Environment: as e2e_test.py.
"""

import glob
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402

FAKES = [os.path.join(e2e_test.SOURCE, "tests", "lib", "auth", "saml"),
         os.path.join(e2e_test.SOURCE, "tests", "lib", "auth", "browser")]
ROLE = "urx:nvx:iam::123456789012:role/Analyst"
PRINCIPAL = "urx:nvx:iam::123456789012:saml-provider/Corp"
PASSWORD = "Pw-Secret-9!"


class SamlEndToEnd(unittest.TestCase):
    # The emulator, the temporary ini files and the clients of the main end-to-end suite.
    setUpClass = e2e_test.EndToEnd.__dict__["setUpClass"]
    tearDownClass = e2e_test.EndToEnd.__dict__["tearDownClass"]
    settings = e2e_test.EndToEnd.settings
    write_ini = e2e_test.EndToEnd.write_ini
    env = e2e_test.EndToEnd.env
    pyodbc = e2e_test.EndToEnd.pyodbc
    read_logs = e2e_test.EndToEnd.read_logs

    def setUp(self):
        e2e_test.EndToEnd.setUp(self)
        self.emulator.control("POST", "/_tkv", {"roles": [ROLE], "samlProviders": [PRINCIPAL]})
        self.zenity_record = os.path.join(self.dir, "zenity-argv")
        self.browser_record = os.path.join(self.dir, "browser")

    def users(self, mfa=None, audience=None):
        user = {"password": PASSWORD, "roles": [PRINCIPAL + "," + ROLE]}
        if mfa:
            user["mfa"] = mfa
        body = {"users": {"ana@corp.example": user}}
        if audience:
            body["audience"] = audience
        self.emulator.control("POST", "/_idp", body)

    def saml(self, kind, **extra):
        port = str(self.emulator.ports["https"])
        values = {"AuthenticationType": kind, "UID": "ana@corp.example", "PWD": PASSWORD,
                  "TkvEndpointOverride": self.emulator.endpoint}
        if kind == "Okta":
            values.update({"idp_host": "127.0.0.1:" + port, "idp_port": port, "app_name": "norvex_app",
                           "app_id": "0oa1"})
        elif kind in ("ADFS", "Ping"):
            values.update({"idp_host": "127.0.0.1", "idp_port": port, "partner_spid": "urn:norvex:sp"})
        elif kind == "AzureAD":
            values.update({"idp_tenant": "corp-tenant", "client_id": "cid-1", "client_secret": "cs-2",
                           "UseProxy": "1", "UseProxyForIdP": "1", "ProxyHost": "127.0.0.1",
                           "ProxyPort": str(self.emulator.ports["http"]), "NonProxyHost": "127.0.0.1"})
        values.update(extra)
        return self.settings(**values)

    def fakes(self, zenity_output="123456\n", zenity_exit="0", path=None):
        return {"PATH": path or (":".join(FAKES) + ":" + os.environ["PATH"]),
                "FAKE_ZENITY_ARGV": self.zenity_record, "FAKE_ZENITY_OUTPUT": zenity_output,
                "FAKE_ZENITY_EXIT": zenity_exit, "FAKE_BROWSER_RECORD": self.browser_record}

    def select_one(self, settings, extra_env=None, wide=None):
        return self.pyodbc("try:\n    c = cnxn().cursor()\n    c.execute('SELECT 1')\n"
                           "    out = ['ok', [list(r) for r in c.fetchall()]]\n"
                           "except pyodbc.Error as e:\n    out = ['error'] + err(e)",
                           settings, wide=wide, extra_env=extra_env or self.fakes())

    def assert_rows(self, out):
        self.assertEqual(out, ["ok", [[1]]])

    def assert_error(self, out, message, state="HY000"):
        self.assertEqual(out[0], "error", out)
        self.assertEqual(out[1], state, out)
        self.assertIn("] " + message + " (", out[2])

    def test_okta_plain_push_passcodes_and_enrolment(self):
        cases = [
            ("plain", None, ""),
            ("push", {"kind": "push", "waiting": 1}, "oktaverifywithpush"),
            ("okta totp", {"kind": "okta_totp", "code": "123456"}, "oktaverifywithtotp"),
            ("google totp", {"kind": "google_totp", "code": "123456"}, "googleauthenticator"),
            ("sms", {"kind": "sms", "code": "123456"}, "smsauthentication"),
            ("enrol totp", {"kind": "okta_totp", "code": "123456", "enroll": True}, "oktaverifywithtotp"),
        ]
        for name, mfa, kind in cases:
            with self.subTest(name):
                for path in (self.zenity_record, self.browser_record):
                    if os.path.exists(path):
                        os.remove(path)
                self.users(mfa)
                self.assert_rows(self.select_one(self.saml("Okta", okta_mfa_type=kind)))
                if mfa and mfa["kind"] != "push":
                    with open(self.zenity_record) as f:
                        self.assertEqual(f.read().splitlines(),
                                         ["\0".join(["--entry", "--title=Norvex Ombrel ODBC", "--text=Please enter OTP:"])])
                if mfa and mfa.get("enroll"):
                    # The launcher is not waited for, and a python3 started under the sanitizer
                    # runtimes is slow to write on a loaded machine.
                    for _ in range(1200):
                        if os.path.exists(self.browser_record) and os.path.getsize(self.browser_record):
                            break
                        time.sleep(0.05)
                    with open(self.browser_record) as f:
                        self.assertIn("/qr/", json.loads(f.readline())["argv"][0])

    def test_okta_failures(self):
        cases = [
            ({"PWD": "wrong"}, None, self.fakes(), "28000 Could not authenticate the user"),
            ({"okta_mfa_type": "oktaverifywithtotp"}, {"kind": "okta_totp", "code": "111111"}, self.fakes(),
             "Okta user could not be verified"),
            ({"okta_mfa_type": "oktaverifywithtotp"}, {"kind": "okta_totp", "code": "123456"},
             self.fakes(zenity_exit="1"), "CFNotificationReceiveResponse() call failed with response flags: 3"),
            ({"okta_mfa_type": "oktaverifywithtotp"}, {"kind": "okta_totp", "code": "123456"},
             self.fakes(path="/nonexistent"), "CFUserNotificationCreate() call failed with error code: 2"),
            ({"okta_mfa_type": "oktaverifywithpush"}, {"kind": "push", "result": "REJECTED"}, self.fakes(),
             "Okta Verify Push authentication was rejected"),
        ]
        for extra, mfa, env, message in cases:
            with self.subTest(message):
                self.users(mfa)
                state, text = message.split(" ", 1) if message.startswith("28000 ") else ("HY000", message)
                self.assert_error(self.select_one(self.saml("Okta", **extra), env), text, state)

    def test_okta_cache_file_serves_a_second_process(self):
        self.users()
        settings = self.saml("Okta", okta_cache="1")
        self.assert_rows(self.select_one(settings))
        files = glob.glob(os.path.join(self.dir, ".ombrel-odbc", "*_odbc_okta.json"))
        self.assertEqual(len(files), 1)
        self.assertEqual(stat.S_IMODE(os.stat(files[0]).st_mode), 0o600)
        with open(files[0]) as f:
            self.assertEqual(sorted(json.load(f)), ["AccessKeyId", "Expiration", "SecretAccessKey", "SessionToken"])
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(settings))
        targets = [r["target"] for r in self.emulator.control("GET", "/_requests")[before:]]
        self.assertFalse([t for t in targets if t.startswith("/api/v1/") or t.startswith("/home/")], targets)

    def test_azure_adfs_ping_and_the_decorated_exchange(self):
        self.users()
        for kind in ("AzureAD", "ADFS", "Ping"):
            with self.subTest(kind):
                self.assert_rows(self.select_one(self.saml(kind)))
        with self.subTest("TarnkeepEnabled"):
            self.assert_rows(self.select_one(self.saml("ADFS", TarnkeepEnabled="1",
                                                       TarnkeepEndpointOverride=self.emulator.endpoint)))
        with self.subTest("wrong audience"):
            self.users(audience="urn:norvex:expected")
            self.emulator.control("POST", "/_idp", {"users": {"ana@corp.example": {
                "password": PASSWORD, "roles": [PRINCIPAL + "," + ROLE], "audience": "urn:other"}}})
            out = self.select_one(self.saml("Ping"))
            self.assertEqual(out[:2], ["error", "HY000"], out)
            self.assertIn("] InvalidIdentityToken: ", out[2])
            self.assertIn(" (HTTP response code: 400) (", out[2])
        with self.subTest("ADFS without a password"):
            self.users()
            self.assert_error(self.select_one(self.saml("ADFS", UID="", PWD="")),
                              "Windows integrated authentication is only supported on Windows.")
            # The sign-in form shown again: the identity provider refused the password.
            for kind in ("ADFS", "Ping"):
                self.assert_error(self.select_one(self.saml(kind, PWD="wrong")),
                                  "The identity provider refused the sign-in: check the user name and password.",
                                  "28000")

    def test_isql_and_a_traced_log_without_secrets(self):
        self.users({"kind": "okta_totp", "code": "864209"})
        logs = tempfile.mkdtemp(dir=self.dir)
        settings = self.saml("Okta", okta_mfa_type="oktaverifywithtotp")
        self.write_ini("libombrelodbcw.so", settings, {"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"})
        result = subprocess.run(["isql", "-b", "-d|", "e2e"], input="SELECT 1\n",
                                env=self.env(True, self.fakes(zenity_output="864209\n")),
                                capture_output=True, text=True, timeout=120)
        self.assertIn("1", [l.strip() for l in result.stdout.splitlines()], result.stdout + result.stderr)
        text = self.read_logs(logs)
        self.assertIn("[OKTA]", text)
        for secret in (PASSWORD, "864209", "sessionToken\":\"", "SAMLAssertion=", "PHNhbWw", "stateToken\":\"s"):
            self.assertNotIn(secret, text)
        # The application link appears only with its one-time token masked.
        tokens = re.findall(r"onetimetoken=([^&\s\]]*)", text)
        self.assertTrue(tokens)
        self.assertEqual(set(tokens), {"*****"})


if __name__ == "__main__":
    unittest.main()
