#!/usr/bin/env python3
"""Browser single sign-on end to end: pyodbc over unixODBC loads the driver, which registers a public
client at the emulator's SSO OIDC service, sends the fake browser (xdg-open first on PATH, following the
authorize redirect to the loopback listener) to sign in, redeems the code with its PKCE verifier, trades
the access token for role credentials at the sign-on portal and runs a query with them.

Environment: as e2e_test.py.
"""

import base64
import glob
import hashlib
import json
import os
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
import web_identity_e2e_test  # noqa: E402

START_URL = "https://portal.example/start"


def ordered(text):
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


class SsoOidcEndToEnd(unittest.TestCase):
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
    requests_since = web_identity_e2e_test.WebIdentityEndToEnd.requests_since
    browser_env = web_identity_e2e_test.WebIdentityEndToEnd.browser_env

    def setUp(self):
        e2e_test.EndToEnd.setUp(self)
        self.browser_record = os.path.join(self.dir, "browser")
        self.zenity_record = os.path.join(self.dir, "zenity-argv")
        self.emulator.control("POST", "/_sso", {"issuerUrl": START_URL})
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = str(s.getsockname()[1])

    def sso_settings(self, **extra):
        values = {"AuthenticationType": "BrowserSSOOIDC", "UID": None, "PWD": None, "sso_oidc_region": "us-east-1",
                  "sso_oidc_start_url": START_URL, "sso_oidc_account_id": "123456789012",
                  "sso_oidc_role_name": "Analyst", "listen_port": self.port, "IdpResponseTimeout": "30",
                  "SSOOIDCEndpointOverride": self.emulator.endpoint, "SSOEndpointOverride": self.emulator.endpoint}
        values.update(extra)
        return self.settings(**values)

    def browser_urls(self):
        if not os.path.exists(self.browser_record):
            return []
        with open(self.browser_record) as f:
            return [json.loads(line)["argv"][0] for line in f if line.strip()]

    def token_calls(self, before):
        return [ordered(bytes.fromhex(r["bodyHex"]).decode()) for r in self.requests_since(before)
                if r["target"] == "/token" and r["method"] == "POST"]

    def test_sign_in_registration_authorization_and_code_exchange(self):
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.sso_settings(), self.browser_env("follow")))
        records = self.requests_since(before)
        [register] = [ordered(bytes.fromhex(r["bodyHex"]).decode()) for r in records
                      if r["target"] == "/client/register"]
        redirect = "http://127.0.0.1:%s/oauth/callback" % self.port
        self.assertEqual(register, [("clientName", "NorvexOmbrelODBCDriver"), ("clientType", "public"),
                                    ("scopes", ["sso:account:access"]), ("redirectUris", [redirect]),
                                    ("grantTypes", ["authorization_code", "refresh_token"]),
                                    ("issuerUrl", START_URL)])
        [url] = self.browser_urls()
        self.assertTrue(url.startswith(self.emulator.endpoint + "/authorize?"), url)
        query = urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query)
        self.assertEqual([k for k, _ in query], ["client_id", "code_challenge", "code_challenge_method",
                                                 "redirect_uri", "response_type", "scope", "state"])
        q = dict(query)
        self.assertEqual((q["redirect_uri"], q["scope"], q["code_challenge_method"]),
                         (redirect, "sso:account:access", "S256"))
        [exchange] = self.token_calls(before)
        self.assertEqual([k for k, _ in exchange], ["clientId", "clientSecret", "grantType", "code", "scope",
                                                    "redirectUri", "codeVerifier"])
        e = dict(exchange)
        self.assertEqual((e["clientId"], e["grantType"], e["scope"], e["redirectUri"]),
                         (q["client_id"], "authorization_code", ["sso:account:access"], redirect))
        challenge = base64.urlsafe_b64encode(hashlib.sha256(e["codeVerifier"].encode()).digest()).rstrip(b"=")
        self.assertEqual(challenge.decode(), q["code_challenge"])
        portal = [r for r in records if r["target"].startswith("/federation/credentials?")]
        self.assertEqual(len(portal), 1)
        self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(portal[0]["target"]).query),
                         {"role_name": ["Analyst"], "account_id": ["123456789012"]})

    def test_token_cache_refresh_and_refused_refresh(self):
        settings = self.sso_settings(sso_oidc_cache="1")
        env = self.browser_env("follow")
        self.assert_rows(self.select_one(settings, env))
        [path] = glob.glob(os.path.join(self.dir, ".ombrel-odbc", "*_odbc_browser_sso_oidc.json"))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

        with self.subTest("a second process: no browser"):
            os.remove(self.browser_record)
            self.assert_rows(self.select_one(settings, env))
            self.assertEqual(self.browser_urls(), [])

        def expire_soon(**values):
            with open(path) as f:
                cached = json.load(f)
            cached["expiration"] = str(int(time.time()) + 179)
            cached.update(values)
            with open(path, "w") as f:
                json.dump(cached, f)
            return cached

        with self.subTest("179 s left: the refresh grant"):
            cached = expire_soon()
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings, env))
            self.assertEqual(self.browser_urls(), [])
            self.assertEqual(self.token_calls(before), [[
                ("clientId", cached["client_id"]), ("clientSecret", cached["client_secret"]),
                ("grantType", "refresh_token"), ("refreshToken", cached["refresh_token"])]])
        with self.subTest("a refused refresh: the browser, with a WARN line"):
            expire_soon(refresh_token="stale")
            logs = tempfile.mkdtemp(dir=self.dir)
            self.assert_rows(self.select_one(settings, env, wide={"LogLevel": "LOG_TRACE", "LogPath": logs}))
            self.assertEqual(len(self.browser_urls()), 1)
            self.assertIn("[SSO_OIDC_FLOW] Refresh failed: Failed to refresh access token: ", self.read_logs(logs))

    def test_failures(self):
        with self.subTest("no role grant at the portal"):
            self.emulator.control("POST", "/_rules", {"method": "GET", "prefix": "/federation/credentials",
                                                      "status": 403, "headers": {"content-type": "application/json"},
                                                      "body": json.dumps({"message": "No access"})})
            self.assert_error(self.select_one(self.sso_settings(), self.browser_env("follow")),
                              "Failed to get NVX temporary credentials: No access")
        with self.subTest("missing settings"):
            self.assert_error(self.select_one(self.sso_settings(sso_oidc_start_url=None, sso_oidc_region=None)),
                              "Required connection parameter is missing: sso_oidc_region")
        with self.subTest("a start URL that is not https"):
            self.assert_error(self.select_one(self.sso_settings(sso_oidc_start_url="http://portal.example/start")),
                              "Invalid Start URL: http://portal.example/start")

    def test_trace_log_holds_no_token_or_secret(self):
        logs = tempfile.mkdtemp(dir=self.dir)
        settings = self.sso_settings(sso_oidc_cache="1")
        self.assert_rows(self.select_one(settings, self.browser_env("follow"),
                                         wide={"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"}))
        [path] = glob.glob(os.path.join(self.dir, ".ombrel-odbc", "*_odbc_browser_sso_oidc.json"))
        with open(path) as f:
            cached = json.load(f)
        text = self.read_logs(logs)
        self.assertIn("[BROWSER_SSO_OIDC] Successfully obtained NVX credentials", text)
        for secret in (cached["id_token"], cached["refresh_token"], cached["client_secret"]):
            self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main()
