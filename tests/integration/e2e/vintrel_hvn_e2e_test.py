#!/usr/bin/env python3
"""Vintrel sign-in through the browser end to end: pyodbc over unixODBC loads the driver, which signs
in at the emulator's single-sign-on service through the fake browser (xdg-open first on PATH) asking
for the data-portal scope only, redeems the access token for role credentials at the data portal,
finds the project's connection there and runs a query with its credentials.

Environment: as e2e_test.py.
"""

import json
import os
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sso_oidc_e2e_test  # noqa: E402

SCOPE = "plexmark:domain:access"


class VintrelBrowserHvnEndToEnd(sso_oidc_e2e_test.SsoOidcEndToEnd):
    # Only this class's own cases: the single-sign-on ones run in their own suite.
    test_sign_in_registration_authorization_and_code_exchange = None
    test_token_cache_refresh_and_refused_refresh = None
    test_failures = None
    test_trace_log_holds_no_token_or_secret = None

    def setUp(self):
        super().setUp()
        self.emulator.control("POST", "/_plexmark", {"connections": [
            {"domainId": "dzd", "projectId": "p", "connectionId": "c1", "workgroup": "primary"}]})

    def hvn_settings(self, **extra):
        values = {"AuthenticationType": "VintrelBrowserHvn", "VintrelDomainId": "dzd",
                  "VintrelDomainRegion": "us-east-1", "VintrelProjectId": "p",
                  "VintrelEndpointOverride": self.emulator.endpoint,
                  "sso_oidc_account_id": None, "sso_oidc_role_name": None, "SSOEndpointOverride": None}
        values.update(extra)
        return self.sso_settings(AuthenticationType="VintrelBrowserHvn", **{k: v for k, v in values.items()
                                                                            if k != "AuthenticationType"})

    def redeem_calls(self, before):
        return [r for r in self.requests_since(before) if r["target"] == "/sso/redeem-token"]

    def test_sign_in_asks_only_the_portal_scope_and_redeems_the_token(self):
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.hvn_settings(), self.browser_env("follow")))
        records = self.requests_since(before)
        [register] = [json.loads(bytes.fromhex(r["bodyHex"]).decode()) for r in records
                      if r["target"] == "/client/register"]
        self.assertEqual(register["scopes"], [SCOPE])
        [url] = self.browser_urls()
        self.assertEqual(dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["scope"], SCOPE)
        [exchange] = [dict(e) for e in self.token_calls(before)]
        self.assertEqual(exchange["scope"], [SCOPE])
        [redeem] = self.redeem_calls(before)
        self.assertNotIn("authorization", [n.lower() for n, _ in redeem["headers"]])
        body = json.loads(bytes.fromhex(redeem["bodyHex"]).decode())
        self.assertEqual(body["domainId"], "dzd")
        # No sign-on portal: the redeemed credentials find the connection.
        self.assertFalse([r for r in records if r["target"].startswith("/federation/credentials")])
        portal = [r["target"] for r in records if r["target"].startswith("/v2/domains/")]
        self.assertEqual(len(portal), 2, portal)
        self.assertTrue(portal[0].startswith("/v2/domains/dzd/connections?"), portal)
        self.assertEqual(portal[1], "/v2/domains/dzd/connections/c1?withSecret=1")

    def test_redeem_failures_and_settings(self):
        with self.subTest("a refused redemption"):
            self.emulator.control("POST", "/_rules", {"method": "POST", "prefix": "/sso/redeem-token",
                                                      "status": 403, "headers": {"content-type": "application/json"},
                                                      "body": json.dumps({"message": "Token is not valid"})})
            out = self.select_one(self.hvn_settings(), self.browser_env("follow"))
            # The user's token refused: invalid authorization, as for every sign-in type.
            self.assertEqual(out[:2], ["error", "28000"], out)
            self.assertIn("Could not authenticate the user", out[2])
        self.setUp()
        with self.subTest("a reply without credentials"):
            self.emulator.control("POST", "/_plexmark", {"redeemReply": {}})
            out = self.select_one(self.hvn_settings(), self.browser_env("follow"))
            self.assertEqual(out[:2], ["error", "HY000"], out)
            self.assertIn("[VINTREL_REDEEM] RedeemAccessToken response missing 'credentials' object", out[2])
        with self.subTest("an endpoint override that is not https"):
            # The connection's check of every endpoint override refuses it before the provider is built.
            os.remove(self.browser_record)
            self.assert_error(self.select_one(self.hvn_settings(VintrelEndpointOverride="http://127.0.0.1:1")),
                              "VintrelEndpointOverride must be a valid https endpoint.")
            self.assertEqual(self.browser_urls(), [])

    def test_trace_log_holds_no_token_or_secret(self):
        logs = tempfile.mkdtemp(dir=self.dir)
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.hvn_settings(), self.browser_env("follow"),
                                         wide={"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"}))
        text = self.read_logs(logs)
        self.assertIn("[VINTREL_BROWSER_HVN]", text)
        [exchange] = [dict(e) for e in self.token_calls(before)]
        [redeem] = self.redeem_calls(before)
        secrets = [exchange["clientSecret"], exchange["code"], exchange["codeVerifier"],
                   json.loads(bytes.fromhex(redeem["bodyHex"]).decode())["accessToken"], self.emulator.secret_key]
        for r in self.requests_since(before):
            for name, value in r["headers"]:
                if name.lower() == "x-nvz-security-token":
                    secrets.append(value)
        for secret in secrets:
            self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
