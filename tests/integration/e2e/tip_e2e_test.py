#!/usr/bin/env python3
"""Trusted identity propagation end to end: pyodbc over unixODBC loads the driver, which trades a JWT
(the web_identity_token setting, or one from a browser sign-in at the emulator's identity provider) for
application-role credentials, finds the Havenhall application and its access role from resource tags,
takes a Havenhall ID token (CreateTokenWithIAM) and assumes the access role with the token's identity
context, then runs a query with those credentials.

Environment: as e2e_test.py.
"""

import base64
import glob
import json
import os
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

APP_ROLE = "urx:nvx:iam::123456789012:role/TipApplication"
ACCESS_ROLE = "urx:nvx:iam::123456789012:role/TipAccess"
WORKGROUP = "urx:nvx:ombrel:us-east-1:123456789012:workgroup/primary"
APPLICATION = "urx:nvx:sso::123456789012:application/ssoins-1/apl-1"
PROVIDER = "urx:nvx:iam::nvx:contextProvider/Havenhall"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"


def claims(token):
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


def header(record, name):
    return [v for k, v in record["headers"] if k.lower() == name]


class TipEndToEnd(unittest.TestCase):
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
    jwt = web_identity_e2e_test.WebIdentityEndToEnd.jwt
    requests_since = web_identity_e2e_test.WebIdentityEndToEnd.requests_since
    browser_env = web_identity_e2e_test.WebIdentityEndToEnd.browser_env

    def setUp(self):
        e2e_test.EndToEnd.setUp(self)
        self.browser_record = os.path.join(self.dir, "browser")
        self.zenity_record = os.path.join(self.dir, "zenity-argv")
        self.emulator.control("POST", "/_oidc", {"clients": ["c1"]})
        self.emulator.control("POST", "/_tkv", {"roles": [ACCESS_ROLE]})
        # The application tag is on the work group's second page.
        self.emulator.control("POST", "/_tip", {
            "applications": [APPLICATION], "pageSize": 1,
            "tags": {WORKGROUP: [{"Key": "ombreldriveroidcappurx", "Value": "not this one"},
                                 {"Key": "OmbrelDriverOidcAppUrx", "Value": APPLICATION}],
                     APPLICATION: [{"Key": "OmbrelDriverOidcAppAccessRoleUrx", "Value": ACCESS_ROLE}]}})

    def tip_settings(self, **extra):
        values = {"UID": None, "PWD": None, "ApplicationRoleUrx": APP_ROLE, "WorkgroupUrx": WORKGROUP,
                  "role_session_name": "tip-session", "TkvEndpointOverride": self.emulator.endpoint,
                  "SSOOIDCEndpointOverride": self.emulator.endpoint,
                  "SSOAdminEndpointOverride": self.emulator.endpoint}
        values.update(extra)
        return self.settings(**values)

    def jwt_tip(self, token, **extra):
        return self.tip_settings(AuthenticationType="JWT_TIP", web_identity_token=token, **extra)

    def calls(self, before):
        out = {"tags": [], "admin_tags": [], "token": [], "assume": [], "web": []}
        for r in self.requests_since(before):
            body = bytes.fromhex(r["bodyHex"]).decode(errors="replace")
            target = header(r, "x-nvz-target")
            if target == ["NorvexOmbrel.ListTagsForResource"]:
                out["tags"].append((r, json.loads(body)))
            elif target == ["NvxSSOAdmin.ListTagsForResource"]:
                out["admin_tags"].append((r, json.loads(body)))
            elif r["target"] == "/token" and r["method"] == "POST":
                out["token"].append(json.loads(body))
            elif "Action=AssumeRoleWithWebIdentity" in body:
                out["web"].append(urllib.parse.parse_qs(body))
            elif "Action=AssumeRole&" in body:
                out["assume"].append(urllib.parse.parse_qs(body))
        return out

    def cache_files(self, suffix):
        return glob.glob(os.path.join(self.dir, ".ombrel-odbc", "*" + suffix + ".json"))

    def test_jwt_tip_tags_token_and_identity_enhanced_role(self):
        token = self.jwt()
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.jwt_tip(token, JwtTipFileCache="1")))
        calls = self.calls(before)
        self.assertEqual(len(calls["tags"]), 2)
        self.assertEqual(calls["tags"][0][1], {"ResourceURX": WORKGROUP})
        self.assertEqual(calls["tags"][1][1], {"ResourceURX": WORKGROUP, "NextToken": "1"})
        for record, _ in calls["tags"]:
            self.assertIn(" md/OmbrelTIPConvenience#true", header(record, "user-agent")[0])
        self.assertEqual([b for _, b in calls["admin_tags"]], [{"ResourceUrx": APPLICATION}])
        self.assertEqual(calls["web"], [{"Action": ["AssumeRoleWithWebIdentity"], "RoleUrx": [APP_ROLE],
                                         "RoleSessionName": ["tip-session"], "WebIdentityToken": [token],
                                         "DurationSeconds": ["3600"], "Version": ["2011-06-15"]}])
        self.assertEqual(calls["token"], [{"clientId": APPLICATION, "grantType": JWT_BEARER, "assertion": token}])
        files = self.cache_files("_oidc_hvn")
        self.assertEqual(len(files), 1)
        self.assertEqual(stat.S_IMODE(os.stat(files[0]).st_mode), 0o600)
        with open(files[0]) as f:
            cached = json.load(f)
        id_token = cached["id_token"]
        self.assertEqual(cached["expiration"], str(claims(id_token)["exp"]))
        self.assertTrue(cached["refresh_token"])
        self.assertEqual(calls["assume"], [{
            "Action": ["AssumeRole"], "RoleUrx": [ACCESS_ROLE], "RoleSessionName": ["tip-session"],
            "DurationSeconds": ["3600"], "ProvidedContexts.member.1.ProviderUrx": [PROVIDER],
            "ProvidedContexts.member.1.ContextAssertion": [claims(id_token)["tkv:identity_context"]],
            "Version": ["2011-06-15"]}])

    def test_jwt_tip_urx_settings_and_missing_tags(self):
        token = self.jwt()
        before = len(self.emulator.control("GET", "/_requests"))
        self.assert_rows(self.select_one(self.jwt_tip(token, CustomerHvnApplicationUrx=APPLICATION,
                                                      AccessRoleUrx=ACCESS_ROLE)))
        calls = self.calls(before)
        self.assertEqual((calls["tags"], calls["admin_tags"]), ([], []))
        self.emulator.control("POST", "/_tip", {"tags": {}})
        self.assert_error(self.select_one(self.jwt_tip(token)),
                          "Unable to find the customer application URX from the workgroup tags")
        with self.subTest("a context the token exchange never issued"):
            self.emulator.control("POST", "/_tip", {"tags": {WORKGROUP: [{"Key": "OmbrelDriverOidcAppUrx",
                                                                          "Value": "urx:unknown-app"}]}})
            out = self.select_one(self.jwt_tip(token, AccessRoleUrx=ACCESS_ROLE))
            self.assertEqual(out[:2], ["error", "HY000"], out)
            self.assertIn("Failed to create HVN token: InvalidClientException", out[2])
        with self.subTest("no workgroup"):
            self.assert_error(self.select_one(self.jwt_tip(token, WorkgroupUrx=None)),
                              "Required connection parameter is missing: WorkgroupUrx")

    def test_jwt_tip_file_cache_reuse_refresh_and_refused_refresh(self):
        token = self.jwt()
        settings = self.jwt_tip(token, JwtTipFileCache="1")
        self.assert_rows(self.select_one(settings))
        [path] = self.cache_files("_oidc_hvn")

        def edit(**values):
            with open(path) as f:
                cached = json.load(f)
            cached.update(values)
            with open(path, "w") as f:
                json.dump(cached, f)
            return cached

        with self.subTest("a second process reuses the file"):
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings))
            self.assertEqual(self.calls(before)["token"], [])
        with self.subTest("100 s left: the refresh grant"):
            cached = edit(expiration=str(int(time.time()) + 100))
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings))
            self.assertEqual(self.calls(before)["token"], [{
                "clientId": APPLICATION, "grantType": "refresh_token", "refreshToken": cached["refresh_token"],
                "requestedTokenType": "urn:ietf:params:oauth:token-type:refresh_token"}])
        with self.subTest("a refused refresh falls back to the JWT once"):
            edit(expiration=str(int(time.time()) + 100), refresh_token="stale")
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings))
            grants = [c["grantType"] for c in self.calls(before)["token"]]
            self.assertEqual(grants, ["refresh_token", JWT_BEARER])
            with open(path) as f:
                saved = json.load(f)
            self.assertNotIn(saved["refresh_token"], ("", "stale"))
        with self.subTest("another JWT has a file of its own"):
            other = self.jwt(exp_in=1800)
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(self.jwt_tip(other, JwtTipFileCache="1")))
            self.assertEqual([c["grantType"] for c in self.calls(before)["token"]], [JWT_BEARER])
            self.assertEqual(len(self.cache_files("_oidc_hvn")), 2)

    def test_browser_oidc_tip_cache_refresh_and_refused_refresh(self):
        settings = self.tip_settings(
            AuthenticationType="BrowserOidcTip", client_id="c1", listen_port="0", timeout="30",
            IdpWellKnownConfigurationUrl=self.emulator.endpoint + "/.well-known/openid-configuration",
            JwtTipFileCache="1")
        env = self.browser_env("follow")
        self.assert_rows(self.select_one(settings, env))
        self.assertTrue(os.path.exists(self.browser_record))
        [path] = self.cache_files("_oidc_idp")

        with self.subTest("a second process: no browser"):
            os.remove(self.browser_record)
            self.assert_rows(self.select_one(settings, env))
            self.assertFalse(os.path.exists(self.browser_record))

        def expire_soon(**values):
            with open(path) as f:
                cached = json.load(f)
            cached["expiration"] = str(int(time.time()) + 179)
            cached.update(values)
            with open(path, "w") as f:
                json.dump(cached, f)

        with self.subTest("179 s left: refresh, no browser"):
            expire_soon()
            before = len(self.emulator.control("GET", "/_requests"))
            self.assert_rows(self.select_one(settings, env))
            self.assertFalse(os.path.exists(self.browser_record))
            grants = [urllib.parse.parse_qs(bytes.fromhex(r["bodyHex"]).decode())["grant_type"]
                      for r in self.requests_since(before) if r["target"] == "/oidc/token"]
            self.assertEqual(grants, [["refresh_token"]])
        with self.subTest("refused refresh: the browser, with a WARN line"):
            expire_soon(refresh_token="stale")
            logs = tempfile.mkdtemp(dir=self.dir)
            out = self.select_one(settings, env, wide={"LogLevel": "LOG_TRACE", "LogPath": logs})
            self.assert_rows(out)
            self.assertTrue(os.path.exists(self.browser_record))
            self.assertIn("Failed to refresh the web identity token. Trying to fetch the token with browser flow:",
                          self.read_logs(logs))

    def test_trace_log_holds_no_token(self):
        token = self.jwt()
        logs = tempfile.mkdtemp(dir=self.dir)
        out = self.select_one(self.jwt_tip(token, JwtTipFileCache="1"),
                              wide={"LogLevel": "LOG_TRACE", "LogPath": logs, "UseNvxLogger": "1"})
        self.assert_rows(out)
        text = self.read_logs(logs)
        self.assertIn("Successfully obtained Identity Enhanced credentials", text)
        [path] = self.cache_files("_oidc_hvn")
        with open(path) as f:
            cached = json.load(f)
        context = claims(cached["id_token"])["tkv:identity_context"]
        for secret in (token, token.split(".")[2], cached["id_token"], cached["refresh_token"], context):
            self.assertNotIn(secret, text)


if __name__ == "__main__":
    unittest.main()
