#!/usr/bin/env python3
"""Sign-in limits end to end, through pyodbc over unixODBC and the iODBC client: a login timeout bounds
the whole connect when an identity provider (Okta), the token service (a JWT exchange) or the
instance-metadata endpoint of the default chain trickles its answer or stays silent; an identity
provider's oversized page is refused by name with little memory; the default chain without any
credentials sends nothing; a token service that never answers is not shown a status it never sent.

Environment: as e2e_test.py.
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
import saml_e2e_test  # noqa: E402
import web_identity_e2e_test  # noqa: E402

LIMIT = 2
STALLS = {"trickle": {"bodySize": 66, "dripBytesPerSec": 2}, "silent": {"delayMs": 60000}}
# Nothing of the machine's own configuration may answer for the default chain.
NO_CREDENTIALS = {"NVX_ACCESS_KEY_ID": "", "NVX_SECRET_ACCESS_KEY": "", "NVX_SESSION_TOKEN": "", "NVX_PROFILE": "",
                  "NVX_CONFIG_FILE": "/nonexistent/config", "NVX_SHARED_CREDENTIALS_FILE": "/nonexistent/credentials",
                  "NVX_CONTAINER_CREDENTIALS_RELATIVE_URI": "", "NVX_CONTAINER_CREDENTIALS_FULL_URI": "",
                  "NVX_WEB_IDENTITY_TOKEN_FILE": "", "NVX_ROLE_URX": ""}
CONNECT = ("t = time.monotonic()\n"
           "try:\n    pyodbc.connect('DSN=e2e', autocommit=True%s)\n    out = ['ok']\n"
           "except pyodbc.Error as e:\n    out = ['error'] + err(e)\n"
           "out.append(time.monotonic() - t)\n")


class SignInLimits(unittest.TestCase):
    # The set-up and helpers of the web-identity suite (the SAML suite's, with the OIDC client), not its tests.
    _base = web_identity_e2e_test.WebIdentityEndToEnd
    setUpClass, tearDownClass = _base.__dict__["setUpClass"], _base.__dict__["tearDownClass"]
    settings, write_ini, env, pyodbc = _base.settings, _base.write_ini, _base.env, _base.pyodbc
    saml, users, jwt = saml_e2e_test.SamlEndToEnd.saml, saml_e2e_test.SamlEndToEnd.users, _base.jwt

    def setUp(self):
        self._base.setUp(self)
        self.users()

    def jwt_settings(self, **extra):
        return self._base.jwt_settings(self, self.jwt(), **extra)

    def connect_pyodbc(self, settings, extra_env=None, timeout=LIMIT):
        return self.pyodbc(CONNECT % (", timeout=%d" % timeout if timeout else ""), settings, extra_env=extra_env)

    def connect_iodbc(self, settings, extra_env=None):
        self.write_ini("libombrelodbc.so", settings)
        start = time.monotonic()
        result = subprocess.run([e2e_test.IODBC_CLIENT, "DSN=e2e", "SELECT 1", str(LIMIT)],
                                env=self.env(False, extra_env), capture_output=True, text=True, timeout=120)
        return result.stdout.strip() + result.stderr.strip(), time.monotonic() - start

    def test_a_login_timeout_bounds_a_stalled_sign_in_on_both_managers(self):
        metadata = dict(NO_CREDENTIALS, NVX_CX9_METADATA_SERVICE_ENDPOINT="http://127.0.0.1:%d" %
                        self.emulator.ports["http"])
        cases = [
            ("Okta", [{"method": "POST", "path": "/api/v1/authn"}], lambda: self.saml("Okta"), None),
            ("JWT", [{"method": "POST", "path": "/"}], self.jwt_settings, None),
            ("default chain metadata", [{"method": "PUT", "path": "/latest/api/token"},
                                        {"prefix": "/latest/meta-data/"}],
             lambda: self.settings(AuthenticationType="Default Credentials", UID=None, PWD=None), metadata),
        ]
        for name, rules, settings, env in cases:
            for stall, fault in STALLS.items():
                with self.subTest(name, stall=stall):
                    self.emulator.reset()
                    self.emulator.control("POST", "/_rules", [dict(r, **fault) for r in rules])
                    out = self.connect_pyodbc(settings(), env)
                    self.assertEqual(out[:2], ["error", "HYT00"], out)
                    self.assertIn("Login timeout expired", out[2])
                    self.assertGreaterEqual(out[3], LIMIT, out)
                    # Under the limit twice over (a repeated connect waiting it out again), with room for
                    # the driver's start on a loaded machine.
                    self.assertLess(out[3], LIMIT + 1.5, out)
                    text, took = self.connect_iodbc(settings(), env)
                    self.assertIn("error state=HYT00", text)
                    self.assertIn("Login timeout expired", text)
                    self.assertGreaterEqual(took, LIMIT, text)
                    # The process's own start and end included (a sanitized driver loads slowly on a
                    # loaded machine); a sign-in without a bound takes ten seconds and more.
                    self.assertLess(took, LIMIT + 3, text)

    def test_an_oversized_page_is_refused_by_name_with_little_memory(self):
        self.emulator.control("POST", "/_rules", [{"method": "GET", "prefix": "/home/", "bodySize": 256 << 20}])
        # The first connect loads and starts the driver, whose own memory is not what is measured.
        out = self.pyodbc(CONNECT % "" + "import resource\nfirst = out\n"
                          "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n" + CONNECT % "" +
                          "out = [first, out, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024]\n",
                          self.saml("Okta"))
        first, second, grown_mb = out
        for attempt in (first, second):
            self.assertEqual(attempt[:2], ["error", "HY000"], attempt)
            self.assertIn("The identity provider's response exceeds the maximum allowed size", attempt[2])
        self.assertLess(grown_mb, 64, "peak memory grew by %d MB" % grown_mb)

    def test_the_default_chain_without_credentials_sends_nothing(self):
        out = self.connect_pyodbc(self.settings(AuthenticationType="Default Credentials", UID=None, PWD=None),
                                  dict(NO_CREDENTIALS, NVX_CX9_METADATA_DISABLED="true"), timeout=0)
        self.assertEqual(out[:2], ["error", "28000"], out)
        self.assertIn("No credentials found: tried the environment (NVX_ACCESS_KEY_ID, NVX_SECRET_ACCESS_KEY)", out[2])
        self.assertEqual(self.emulator.control("GET", "/_requests"), [])

    def test_an_unreachable_token_service_is_named_as_such(self):
        out = self.connect_pyodbc(self.jwt_settings(TkvEndpointOverride="https://127.0.0.1:1"), timeout=0)
        self.assertEqual(out[0], "error", out)
        self.assertIn("(no HTTP response from the token service)", out[2])
        self.assertNotIn("4294967295", out[2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
