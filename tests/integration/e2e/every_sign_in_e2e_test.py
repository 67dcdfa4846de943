#!/usr/bin/env python3
"""Every sign-in type from one odbc.ini: each data source of the file connects through pyodbc and
through isql (both over unixODBC) and runs `SELECT 1` against the emulator, with a temporary HOME and
the fake browser and passcode prompt first on PATH. The driver-wide section logs at trace level with
the SDK's lines routed into the driver log; afterwards no key, password, token or code that crossed
the wire appears in it.

Environment: as e2e_test.py.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import python_clients  # noqa: E402
import ombrel_local  # noqa: E402
import saml_e2e_test  # noqa: E402
import tip_e2e_test  # noqa: E402
import web_identity_e2e_test  # noqa: E402

ROLE = saml_e2e_test.ROLE
PRINCIPAL = saml_e2e_test.PRINCIPAL
PASSWORD = saml_e2e_test.PASSWORD
AZURE_SECRET = "cs-Azure-Secret-4"
START_URL = "https://portal.example/start"
EXTERNAL = "External Credentials"

# The machine's own credentials must not answer for the source under test.
CLEARED = ["NVX_ACCESS_KEY_ID", "NVX_SECRET_ACCESS_KEY", "NVX_SESSION_TOKEN", "NVX_PROFILE", "NVX_DEFAULT_PROFILE",
           "NVX_CONFIG_FILE", "NVX_SHARED_CREDENTIALS_FILE", "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI",
           "NVX_CONTAINER_CREDENTIALS_FULL_URI", "NVX_CX9_METADATA_DISABLED", "NVX_CX9_METADATA_SERVICE_ENDPOINT",
           "NVX_WEB_IDENTITY_TOKEN_FILE", "NVX_ROLE_URX", "NVX_REGION", "NVX_DEFAULT_REGION"]

CLIENT = """import json, sys, pyodbc
try:
    c = pyodbc.connect('DSN=' + sys.argv[1], autocommit=True).cursor()
    c.execute('SELECT 1')
    print('OUT ' + json.dumps(['ok', [list(r) for r in c.fetchall()]]))
except pyodbc.Error as e:
    print('OUT ' + json.dumps(['error', e.args[0], e.args[1] if len(e.args) > 1 else '']))
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


class EverySignIn(unittest.TestCase):
    setUpClass = e2e_test.EndToEnd.__dict__["setUpClass"]
    tearDownClass = e2e_test.EndToEnd.__dict__["tearDownClass"]
    settings = e2e_test.EndToEnd.settings
    read_logs = e2e_test.EndToEnd.read_logs

    def setUp(self):
        e2e_test.EndToEnd.setUp(self)
        self.logs = tempfile.mkdtemp(dir=self.dir)
        self.browser_record = os.path.join(self.dir, "browser")
        self.zenity_record = os.path.join(self.dir, "zenity-argv")
        e = self.emulator
        e.control("POST", "/_tkv", {"roles": [ROLE, tip_e2e_test.ACCESS_ROLE, tip_e2e_test.APP_ROLE],
                                    "samlProviders": [PRINCIPAL]})
        self.saml_port = free_port()
        e.control("POST", "/_idp", {"users": {"ana@corp.example": {"password": PASSWORD,
                                                                   "roles": [PRINCIPAL + "," + ROLE]}},
                                    "acs": "http://localhost:%s/ombrel" % self.saml_port})
        e.control("POST", "/_oidc", {"clients": ["c1"]})
        e.control("POST", "/_tip", {
            "applications": [tip_e2e_test.APPLICATION],
            "tags": {tip_e2e_test.WORKGROUP: [{"Key": "OmbrelDriverOidcAppUrx", "Value": tip_e2e_test.APPLICATION}],
                     tip_e2e_test.APPLICATION: [{"Key": "OmbrelDriverOidcAppAccessRoleUrx",
                                                 "Value": tip_e2e_test.ACCESS_ROLE}]}})
        e.control("POST", "/_sso", {"issuerUrl": START_URL})
        e.control("POST", "/_plexmark", {"connections": [
            {"domainId": "dzd", "projectId": "p", "connectionId": "c1", "workgroup": "primary"}], "pageSize": 1})

    def jwt(self):
        return web_identity_e2e_test.WebIdentityEndToEnd.jwt(self)

    # ---- The file ----

    def sources(self):
        """(DSN, settings, extra environment) for every type; a value None drops the key."""
        e = self.emulator
        https = str(e.ports["https"])
        keys = {"NVX_ACCESS_KEY_ID": e.access_key, "NVX_SECRET_ACCESS_KEY": e.secret_key}
        no_metadata = {"NVX_CX9_METADATA_DISABLED": "true"}
        credentials = os.path.join(self.dir, "credentials")
        ombrel_local.write_private(credentials, "[base]\nnvx_access_key_id = %s\nnvx_secret_access_key = %s\n"
                                   % (e.access_key, e.secret_key))
        profile = dict(no_metadata, NVX_SHARED_CREDENTIALS_FILE=credentials,
                       NVX_CONFIG_FILE=os.path.join(self.dir, "no-config"))
        follow = web_identity_e2e_test.WebIdentityEndToEnd.browser_env(self, "follow")
        form = web_identity_e2e_test.WebIdentityEndToEnd.browser_env(self, "form")
        proxied = web_identity_e2e_test.WebIdentityEndToEnd.browser_env(self, "form", proxy=True)
        anonymous = {"UID": None, "PWD": None}
        tkv = {"TkvEndpointOverride": e.endpoint}
        user = {"UID": "ana@corp.example", "PWD": PASSWORD}
        tip = dict(anonymous, ApplicationRoleUrx=tip_e2e_test.APP_ROLE, WorkgroupUrx=tip_e2e_test.WORKGROUP,
                   role_session_name="tip-session", SSOOIDCEndpointOverride=e.endpoint,
                   SSOAdminEndpointOverride=e.endpoint, **tkv)
        sso = dict(anonymous, sso_oidc_region="us-east-1", sso_oidc_start_url=START_URL, IdpResponseTimeout="30",
                   SSOOIDCEndpointOverride=e.endpoint)
        vintrel = dict(VintrelDomainId="dzd", VintrelDomainRegion="us-east-1", VintrelProjectId="p",
                       VintrelEndpointOverride=e.endpoint)
        proxy = dict(UseProxy="1", UseProxyForIdP="1", ProxyHost="127.0.0.1", ProxyPort=str(e.ports["http"]),
                     NonProxyHost="127.0.0.1")
        rows = [
            ("IAM Credentials", {}, no_metadata),
            ("Default Credentials", anonymous, dict(keys, **no_metadata)),
            ("Default", anonymous, dict(keys, **no_metadata)),
            ("IAM Profile", dict(anonymous, NvxProfile="base", **tkv), profile),
            ("ADFS", dict(user, idp_host="127.0.0.1", idp_port=https, partner_spid="urn:norvex:sp", **tkv),
             no_metadata),
            ("AzureAD", dict(user, idp_tenant="corp-tenant", client_id="cid-1", client_secret=AZURE_SECRET,
                             **proxy, **tkv), no_metadata),
            ("JWT", dict(anonymous, web_identity_token=self.jwt(), preferred_role=ROLE,
                         role_session_name="e2e-session", **tkv), no_metadata),
            ("JWT_TIP", dict(tip, web_identity_token=self.jwt()), no_metadata),
            ("BrowserOidcTip", dict(tip, client_id="c1", listen_port="0", timeout="30",
                                    IdpWellKnownConfigurationUrl=e.endpoint + "/.well-known/openid-configuration"),
             dict(follow, **no_metadata)),
            ("Okta", dict(user, idp_host="127.0.0.1:" + https, idp_port=https, app_name="norvex_app",
                          app_id="0oa1", **tkv), no_metadata),
            ("Ping", dict(user, idp_host="127.0.0.1", idp_port=https, partner_spid="urn:norvex:sp", **tkv),
             no_metadata),
            ("Instance Profile", anonymous,
             {"NVX_CX9_METADATA_SERVICE_ENDPOINT": "http://127.0.0.1:%d" % e.ports["http"]}),
            ("BrowserAzureAD", dict(anonymous, idp_tenant="corp-tenant", client_id="c1", timeout="30",
                                    preferred_role=ROLE, **proxy, **tkv), dict(proxied, **no_metadata)),
            ("BrowserSAML", dict(anonymous, login_url=e.endpoint + "/saml/login", listen_port=self.saml_port,
                                 timeout="30", preferred_role=ROLE, **tkv), dict(form, **no_metadata)),
            ("BrowserSSOOIDC", dict(sso, sso_oidc_account_id="123456789012", sso_oidc_role_name="Analyst",
                                    listen_port=free_port(), SSOEndpointOverride=e.endpoint),
             dict(follow, **no_metadata)),
            ("VintrelIam", vintrel, no_metadata),
            ("VintrelBrowserHvn", dict(sso, listen_port=free_port(), **vintrel), dict(follow, **no_metadata)),
            (EXTERNAL, dict(anonymous, ExecutablePath="/bin/true"), no_metadata),
        ]
        return [(kind.replace(" ", "_"), self.settings(AuthenticationType=kind, **values), env)
                for kind, values, env in rows]

    def write_file(self, sources):
        ombrel_local.write_private(os.path.join(self.dir, "odbcinst.ini"), "[Norvex Ombrel ODBC Driver]\nDriver = %s\n"
                                   % os.path.join(e2e_test.DRIVER_DIR, "libombrelodbcw.so"))
        text = "".join("[%s]\n" % dsn + "".join("%s = %s\n" % kv for kv in settings.items())
                       for dsn, settings, _ in sources)
        text += "[OMBREL_WIDE_SETTINGS]\nLogLevel = LOG_TRACE\nLogPath = %s\nUseNvxLogger = 1\n" % self.logs
        ombrel_local.write_private(os.path.join(self.dir, "odbc.ini"), text)

    def client_env(self, extra):
        env = ombrel_local.odbc_env(self.dir, True, e2e_test.PRELOAD)
        for name in CLEARED:
            env.pop(name, None)
        env.update(saml_e2e_test.SamlEndToEnd.fakes(self))
        env.update(extra)
        # The fake browser and passcode prompt both first on PATH.
        env["PATH"] = saml_e2e_test.SamlEndToEnd.fakes(self)["PATH"]
        return env

    def run_pyodbc(self, dsn, env):
        script = os.path.join(self.dir, "client.py")
        with open(script, "w") as f:
            f.write(CLIENT)
        result = python_clients.run(["/usr/bin/python3", script, dsn], env=env, timeout=180,
                                    driver=os.path.join(e2e_test.DRIVER_DIR, "libombrelodbcw.so"))
        lines = [l for l in result.stdout.splitlines() if l.startswith("OUT ")]
        self.assertTrue(lines, "client failed: %s\n%s" % (result.stdout, result.stderr))
        return json.loads(lines[-1][4:])

    def run_isql(self, dsn, env):
        result = subprocess.run(["isql", "-b", "-v", "-d|", dsn], input="SELECT 1\n", env=env, capture_output=True,
                                text=True, timeout=180)
        return result.stdout + result.stderr

    # ---- The runs ----

    def test_every_type_from_one_file_through_pyodbc_and_isql(self):
        sources = self.sources()
        self.write_file(sources)
        for dsn, _, extra in sources:
            env = self.client_env(extra)
            with self.subTest(dsn=dsn, client="pyodbc"):
                out = self.run_pyodbc(dsn, env)
                if dsn == EXTERNAL.replace(" ", "_"):
                    self.assertEqual(out[:2], ["error", "HY000"], out)
                    self.assertIn("] Only supported on Windows platform. (", out[2])
                else:
                    self.assertEqual(out, ["ok", [[1]]])
            with self.subTest(dsn=dsn, client="isql"):
                text = self.run_isql(dsn, env)
                if dsn == EXTERNAL.replace(" ", "_"):
                    self.assertIn("Only supported on Windows platform.", text)
                    self.assertNotIn("SQLRowCount", text)
                else:
                    self.assertIn("1", [l.strip() for l in text.splitlines()], text)

        with self.subTest("the trace log holds no secret"):
            text = self.read_logs(self.logs)
            for kind in ("Matched user input Instance Profile", "[VINTREL_BROWSER_HVN]", "[BROWSER_SSO_OIDC]"):
                self.assertIn(kind, text)
            secrets = self.secrets_sent()
            self.assertTrue(secrets)
            for secret in sorted(secrets):
                self.assertNotIn(secret, text)

    def secrets_sent(self):
        """Every key, password, token, code and assertion the driver sent to the emulator."""
        out = {self.emulator.secret_key, PASSWORD, AZURE_SECRET}
        for r in self.emulator.control("GET", "/_requests"):
            body = bytes.fromhex(r.get("bodyHex", "")).decode("utf8", "replace")
            for name, value in r["headers"]:
                name = name.lower()
                if name in ("x-nvz-security-token", "x-nvz-sso_bearer_token", "x-nvx-cx9-metadata-token"):
                    out.add(value)
                elif name == "authorization" and value.lower().startswith("bearer "):
                    out.add(value.split(" ", 1)[1])
            try:
                fields = json.loads(body) if body.startswith("{") else {}
            except ValueError:
                fields = {}
            for key in ("clientSecret", "code", "codeVerifier", "refreshToken", "accessToken", "assertion",
                        "password"):
                if isinstance(fields.get(key), str):
                    out.add(fields[key])
            if "=" in body and not body.startswith("{"):
                form = urllib.parse.parse_qs(body)
                for key in ("WebIdentityToken", "SAMLAssertion", "client_secret", "code", "code_verifier",
                            "refresh_token", "password", "assertion"):
                    out.update(form.get(key, []))
        return {s for s in out if s and len(s) >= 6}


if __name__ == "__main__":
    unittest.main(verbosity=2)
