#!/usr/bin/env python3
"""JWT web identity and browser sign-in end to end: pyodbc over unixODBC loads the driver, which trades
a JWT of the emulator's identity provider for role credentials, or signs in through a fake browser
(xdg-open first on PATH) that submits the emulator's SAML or Azure AD page, and runs a query with the
role credentials it got.

Environment: as e2e_test.py.
"""

import base64
import glob
import hashlib
import json
import os
import re
import socket
import stat
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import saml_e2e_test  # noqa: E402

BROWSER = os.path.join(e2e_test.SOURCE, "tests", "lib", "auth", "browser")
ROLE = saml_e2e_test.ROLE
PRINCIPAL = saml_e2e_test.PRINCIPAL


class WebIdentityEndToEnd(unittest.TestCase):
    # The set-up and helpers of the SAML suite, without its tests.
    setUpClass = e2e_test.EndToEnd.__dict__["setUpClass"]
    tearDownClass = e2e_test.EndToEnd.__dict__["tearDownClass"]
    settings = e2e_test.EndToEnd.settings
    write_ini = e2e_test.EndToEnd.write_ini
    env = e2e_test.EndToEnd.env
    pyodbc = e2e_test.EndToEnd.pyodbc
    read_logs = e2e_test.EndToEnd.read_logs
    fakes = saml_e2e_test.SamlEndToEnd.fakes
    select_one = saml_e2e_test.SamlEndToEnd.select_one
    assert_rows = saml_e2e_test.SamlEndToEnd.assert_rows
    assert_error = saml_e2e_test.SamlEndToEnd.assert_error

    def setUp(self):
        saml_e2e_test.SamlEndToEnd.setUp(self)
        self.emulator.control("POST", "/_oidc", {"clients": ["c1"]})

    def jwt(self, aud="c1", exp_in=3600):
        return self.emulator.control("POST", "/_oidc/jwt", {"aud": aud, "exp": int(time.time()) + exp_in})["jwt"]

    def jwt_settings(self, token, **extra):
        values = {"AuthenticationType": "JWT", "UID": None, "PWD": None, "web_identity_token": token,
                  "preferred_role": ROLE, "role_session_name": "e2e-session",
                  "TkvEndpointOverride": self.emulator.endpoint}
        values.update(extra)
        return self.settings(**{k: v for k, v in values.items()})

    def requests_since(self, before):
        return self.emulator.control("GET", "/_requests")[before:]

    def browser_env(self, mode, proxy=False):
        env = {"PATH": BROWSER + ":" + os.environ["PATH"], "FAKE_BROWSER_RECORD": self.browser_record,
               "FAKE_BROWSER_MODE": mode, "FAKE_BROWSER_CA": self.emulator.ports["ca"]}
        if proxy:
            env["FAKE_BROWSER_PROXY"] = "127.0.0.1:%d" % self.emulator.ports["http"]
        return env

    def test_jwt_exchange_and_its_failures(self):
        token = self.jwt()
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.jwt_settings(token, duration="900")))
        calls = [urllib.parse.parse_qs(bytes.fromhex(r["bodyHex"]).decode())
                 for r in self.requests_since(before) if b"AssumeRoleWithWebIdentity" in bytes.fromhex(r["bodyHex"])]
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0], {"Action": ["AssumeRoleWithWebIdentity"], "RoleUrx": [ROLE],
                                    "RoleSessionName": ["e2e-session"], "WebIdentityToken": [token],
                                    "DurationSeconds": ["900"], "Version": ["2011-06-15"]})
        for name, bad in [("expired", self.jwt(exp_in=-60)), ("foreign audience", self.jwt(aud="other"))]:
            with self.subTest(name):
                out = self.select_one(self.jwt_settings(bad))
                # The user's own token refused: invalid authorization.
                self.assertEqual(out[:2], ["error", "28000"], out)
                self.assertIn("] InvalidIdentityToken: ", out[2])
                self.assertIn(" (HTTP response code: 400) (", out[2])
        with self.subTest("no session name"):
            self.assert_error(self.select_one(self.jwt_settings(token, role_session_name=None)),
                              "Required connection parameter is missing: role_session_name")

    def test_jwt_trace_log_holds_no_token(self):
        token = self.jwt()
        logs = tempfile.mkdtemp(dir=self.dir)
        settings = self.jwt_settings(token)
        out = self.pyodbc("c = cnxn().cursor()\nc.execute('SELECT 1')\nout = [list(r) for r in c.fetchall()]",
                          settings, wide={"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"})
        self.assertEqual(out, [[1]])
        text = self.read_logs(logs)
        self.assertIn("[JWT_PLUGIN]", text)
        for secret in (token, token.split(".")[2]):
            self.assertNotIn(secret, text)

    def test_browser_saml_and_azure_ad(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = str(s.getsockname()[1])
        self.emulator.control("POST", "/_idp", {"users": {"ana@corp.example": {
            "password": saml_e2e_test.PASSWORD, "roles": [PRINCIPAL + "," + ROLE]}},
            "acs": "http://localhost:%s/ombrel" % port})
        with self.subTest("BrowserSAML"):
            login = self.emulator.endpoint + "/saml/login"
            settings = self.settings(AuthenticationType="BrowserSAML", UID=None, PWD=None, login_url=login,
                                     listen_port=port, timeout="30", preferred_role=ROLE,
                                     TkvEndpointOverride=self.emulator.endpoint)
            self.assert_rows(self.select_one(settings, self.browser_env("form")))
        with self.subTest("BrowserAzureAD"):
            if os.path.exists(self.browser_record):
                os.remove(self.browser_record)
            settings = self.settings(
                AuthenticationType="BrowserAzureAD", UID=None, PWD=None, idp_tenant="corp-tenant", client_id="c1",
                timeout="30", preferred_role=ROLE, TkvEndpointOverride=self.emulator.endpoint, UseProxy="1",
                UseProxyForIdP="1", ProxyHost="127.0.0.1", ProxyPort=str(self.emulator.ports["http"]),
                NonProxyHost="127.0.0.1", browser_azure_cache="1")
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings, self.browser_env("form", proxy=True)))
            with open(self.browser_record) as f:
                url = json.loads(f.readline())["argv"][0]
            m = re.fullmatch(r"https://login\.microsoftonline\.com/corp-tenant/oauth2/authorize\?client_id=c1"
                             r"&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A(\d+)%2Fombrel"
                             r"&response_mode=form_post&scope=openid&code_challenge=([A-Za-z0-9_-]{43})"
                             r"&code_challenge_method=S256&state=[0-9a-z]{16}", url)
            self.assertTrue(m, url)
            grants = [urllib.parse.parse_qs(bytes.fromhex(r["bodyHex"]).decode())
                      for r in self.requests_since(before) if r["target"] == "/corp-tenant/oauth2/token"]
            self.assertEqual(len(grants), 1)
            self.assertEqual(len(grants[0]), 8, grants[0])
            verifier = grants[0]["code_verifier"][0]
            self.assertEqual(base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode(),
                             m.group(2))
            files = glob.glob(os.path.join(self.dir, ".ombrel-odbc", "*_odbc_azure.json"))
            self.assertEqual(len(files), 1)
            self.assertEqual(stat.S_IMODE(os.stat(files[0]).st_mode), 0o600)
            # A second process finds the credentials in the cache file: no browser.
            os.remove(self.browser_record)
            self.assert_rows(self.select_one(settings, self.browser_env("form", proxy=True)))
            self.assertFalse(os.path.exists(self.browser_record))


if __name__ == "__main__":
    unittest.main()
