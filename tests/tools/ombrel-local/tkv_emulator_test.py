#!/usr/bin/env python3
"""The emulator's token service from outside: AssumeRole signed for "tkv" (header and presigned forms),
AssumeRoleWithSAML and AssumeRoleWithWebIdentity with their proofs, the refusals, and the issued
credentials signing a query-service call.

Environment: OMBREL_SOURCE_DIR (the project).
"""

import base64
import datetime
import hashlib
import hmac
import http.client
import json
import os
import secrets
import shutil
import ssl
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

SOURCE = os.environ.get("OMBREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "ombrel-local"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import nvx4_signer  # noqa: E402
import ombrel_local  # noqa: E402

ROLE = "urx:p:iam::210987654321:role/reports"
PROVIDER = "urx:p:iam::210987654321:saml-provider/corp"
SAML_ATTR_ROLE = "https://nvx.norvex.com/SAML/Attributes/Role"


def now_basic():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def signed_headers(request):
    """The request's headers with what the python signer adds, ready to send."""
    signed = nvx4_signer.sign_request(request)
    headers = [(k, v) for k, v in request["headers"]]
    if request.get("session_token"):
        headers.append(("x-nvz-security-token", request["session_token"]))
    headers.append(("x-nvz-content-sha256", signed["payload_hash"]))
    headers.append(("x-nvz-date", request["date"]))
    headers.append(("authorization", signed["authorization"]))
    return headers


def local(tag):
    return tag.rsplit("}", 1)[-1]


def find(root, *path):
    node = root
    for name in path:
        node = next((c for c in node if local(c.tag) == name), None)
        if node is None:
            return None
    return node


class TokenService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ombrel-tkv-")
        cls.emulator = ombrel_local.Emulator(cls.work)
        cls.port = cls.emulator.ports["http"]
        cls.tls = ssl.create_default_context(cafile=cls.emulator.ports["ca"])

    @classmethod
    def tearDownClass(cls):
        cls.emulator.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.emulator.control("POST", "/_reset")
        self.emulator.control("POST", "/_tkv", {"roles": [ROLE], "samlProviders": [PROVIDER]})

    def send(self, method, target, headers, body=b""):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request(method, target, body=body or None, headers=dict(headers))
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response.status, data

    def signed(self, params, access_key=None, secret=None, token=None, service="tkv", region="us-east-1"):
        body = urllib.parse.urlencode(params, quote_via=urllib.parse.quote).encode()
        host = "127.0.0.1:%d" % self.port
        request = {"method": "POST", "path": "/", "query": "",
                   "headers": [["host", host], ["content-type", "application/x-www-form-urlencoded"]],
                   "body_hex": body.hex(), "access_key": access_key or self.emulator.access_key,
                   "secret_key": secret or self.emulator.secret_key, "region": region, "service": service,
                   "date": now_basic()}
        if token:
            request["session_token"] = token
        return self.send("POST", "/", signed_headers(request), body)

    def error(self, status, data):
        root = ET.fromstring(data)
        self.assertEqual(local(root.tag), "ErrorResponse", data)
        self.assertEqual(find(root, "Error", "Type").text, "Sender")
        self.assertTrue(find(root, "RequestId").text)
        return status, find(root, "Error", "Code").text

    def credentials(self, action, status, data):
        self.assertEqual(status, 200, data)
        root = ET.fromstring(data)
        self.assertEqual(local(root.tag), action + "Response")
        result = find(root, action + "Result")
        self.assertEqual([local(c.tag) for c in result], ["Credentials", "AssumedRoleUser"])
        creds = {local(c.tag): c.text for c in find(result, "Credentials")}
        self.assertEqual(list(creds), ["AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"])
        self.assertTrue(find(root, "ResponseMetadata", "RequestId").text)
        return creds

    def expires_in(self, creds):
        when = datetime.datetime.strptime(creds["Expiration"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        return (when - datetime.datetime.now(datetime.timezone.utc)).total_seconds()

    def assume(self, **extra):
        params = {"Action": "AssumeRole", "RoleUrx": ROLE, "RoleSessionName": "nightly"}
        params.update(extra)
        params["Version"] = "2011-06-15"
        return self.signed(params)

    def test_assume_role_issues_credentials_that_sign_for_the_query_service(self):
        status, data = self.assume(DurationSeconds="900")
        creds = self.credentials("AssumeRole", status, data)
        self.assertTrue(890 <= self.expires_in(creds) <= 905, creds["Expiration"])
        status, data = self.assume()
        self.assertTrue(3590 <= self.expires_in(self.credentials("AssumeRole", status, data)) <= 3605)

        body = json.dumps({"WorkGroup": "primary"}).encode()
        host = "127.0.0.1:%d" % self.port

        def get_work_group(token):
            request = {"method": "POST", "path": "/", "query": "",
                       "headers": [["host", host], ["x-nvz-target", "NorvexOmbrel.GetWorkGroup"],
                                   ["content-type", "application/x-nvz-json-1.1"]],
                       "body_hex": body.hex(), "access_key": creds["AccessKeyId"],
                       "secret_key": creds["SecretAccessKey"], "region": "us-east-1", "service": "ombrel",
                       "date": now_basic()}
            if token is not None:
                request["session_token"] = token
            return self.send("POST", "/", signed_headers(request), body)

        status, data = get_work_group(creds["SessionToken"])
        self.assertEqual(status, 200, data)
        self.assertIn(b'"primary"', data)
        # The issued key alone, without its session token, is not a known key.
        status, data = get_work_group(None)
        self.assertEqual(status, 403, data)
        # A reset forgets the issued sessions.
        self.emulator.control("POST", "/_reset")
        self.assertEqual(get_work_group(creds["SessionToken"])[0], 403)

    def test_assume_role_refusals(self):
        cases = [
            ("unknown key", dict(access_key="NVXTUNKNOWN"), {}, (403, "InvalidClientTokenId")),
            ("wrong secret", dict(secret="not-the-secret"), {}, (403, "SignatureDoesNotMatch")),
            ("signed for another service", dict(service="ombrel"), {}, (403, "SignatureDoesNotMatch")),
            ("unregistered role", {}, {"RoleUrx": "urx:p:iam::1:role/other"}, (403, "AccessDenied")),
            ("too short", {}, {"DurationSeconds": "899"}, (400, "ValidationError")),
            ("too long", {}, {"DurationSeconds": "43201"}, (400, "ValidationError")),
            ("unknown action", {}, {"Action": "GetCallerIdentity"}, (400, "InvalidAction")),
        ]
        for name, signing, params, expected in cases:
            with self.subTest(name):
                merged = {"Action": "AssumeRole", "RoleUrx": ROLE, "RoleSessionName": "s"}
                merged.update(params)
                merged["Version"] = "2011-06-15"
                self.assertEqual(self.error(*self.signed(merged, **signing)), expected)
        # Unsigned: no key at all.
        body = b"Action=AssumeRole&RoleUrx=" + urllib.parse.quote(ROLE, safe="").encode() + \
            b"&RoleSessionName=s&Version=2011-06-15"
        self.assertEqual(self.error(*self.send("POST", "/", [("content-type", "application/x-www-form-urlencoded")],
                                               body)), (403, "InvalidClientTokenId"))

    def test_presigned_assume_role(self):
        host = "127.0.0.1:%d" % self.port
        date = now_basic()
        scope = "%s/us-east-1/tkv/nvx4_request" % date[:8]
        params = [("Action", "AssumeRole"), ("RoleSessionName", "url"), ("RoleUrx", ROLE), ("Version", "2011-06-15"),
                  ("X-Nvz-Algorithm", "NVX4-HMAC-SHA256"),
                  ("X-Nvz-Credential", "%s/%s" % (self.emulator.access_key, scope)),
                  ("X-Nvz-Date", date), ("X-Nvz-Expires", "3600"), ("X-Nvz-SignedHeaders", "host")]
        query = "&".join("%s=%s" % (k, urllib.parse.quote(v, safe="-_.~")) for k, v in sorted(params))
        signed = nvx4_signer.sign_request({"method": "GET", "path": "/", "query": query, "headers": [["host", host]],
                                           "access_key": self.emulator.access_key,
                                           "secret_key": self.emulator.secret_key, "region": "us-east-1",
                                           "service": "tkv", "date": date, "date_header": False,
                                           "content_sha256_header": False, "signed_headers": ["host"]})
        target = "/?" + query + "&X-Nvz-Signature=" + signed["signature"]
        status, data = self.send("GET", target, [("host", host)])
        self.credentials("AssumeRole", status, data)
        tampered = target.replace("RoleSessionName=url", "RoleSessionName=urm")
        self.assertEqual(self.error(*self.send("GET", tampered, [("host", host)])), (403, "SignatureDoesNotMatch"))

    def saml(self, role=ROLE, provider=PROVIDER, minutes=5):
        limit = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=minutes)).strftime(
            "%Y-%m-%dT%H:%M:%SZ")
        xml = ('<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" '
               'xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion"><saml:Assertion>'
               '<saml:Subject><saml:NameID>alice</saml:NameID><saml:SubjectConfirmation>'
               '<saml:SubjectConfirmationData NotOnOrAfter="%s"/></saml:SubjectConfirmation></saml:Subject>'
               '<saml:Conditions NotOnOrAfter="%s"/><saml:AttributeStatement>'
               '<saml:Attribute Name="%s"><saml:AttributeValue>%s,%s</saml:AttributeValue></saml:Attribute>'
               '</saml:AttributeStatement></saml:Assertion></samlp:Response>') % (limit, limit, SAML_ATTR_ROLE, role,
                                                                                  provider)
        return base64.b64encode(xml.encode()).decode()

    def unsigned(self, params):
        body = urllib.parse.urlencode(params, quote_via=urllib.parse.quote).encode()
        return self.send("POST", "/", [("content-type", "application/x-www-form-urlencoded")], body)

    def test_saml_assertions(self):
        base = {"Action": "AssumeRoleWithSAML", "RoleUrx": ROLE, "PrincipalUrx": PROVIDER, "Version": "2011-06-15"}
        status, data = self.unsigned(dict(base, SAMLAssertion=self.saml(), DurationSeconds="1800"))
        creds = self.credentials("AssumeRoleWithSAML", status, data)
        self.assertTrue(1790 <= self.expires_in(creds) <= 1805)
        cases = [
            ("expired", dict(base, SAMLAssertion=self.saml(minutes=-1))),
            ("another role named", dict(base, SAMLAssertion=self.saml(role="urx:p:iam::1:role/x"))),
            ("unregistered provider", dict(base, PrincipalUrx="urx:p:iam::1:saml-provider/x",
                                           SAMLAssertion=self.saml(provider="urx:p:iam::1:saml-provider/x"))),
            ("not SAML", dict(base, SAMLAssertion=base64.b64encode(b"hello").decode())),
        ]
        for name, params in cases:
            with self.subTest(name):
                self.assertEqual(self.error(*self.unsigned(params)), (400, "InvalidIdentityToken"))

    def id_token(self):
        """An ID token from the emulator's identity provider (authorization code with PKCE)."""
        self.emulator.control("POST", "/_oidc", {"clients": ["app"]})
        verifier = secrets.token_urlsafe(32)
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        redirect = "http://127.0.0.1:1/cb"
        conn = http.client.HTTPSConnection("127.0.0.1", self.emulator.ports["https"], context=self.tls, timeout=30)
        conn.request("GET", "/oidc/authorize?" + urllib.parse.urlencode({
            "client_id": "app", "redirect_uri": redirect, "response_type": "code", "code_challenge": challenge,
            "code_challenge_method": "S256", "state": "st"}))
        response = conn.getresponse()
        response.read()
        code = urllib.parse.parse_qs(urllib.parse.urlparse(response.getheader("location")).query)["code"][0]
        form = urllib.parse.urlencode({"grant_type": "authorization_code", "client_id": "app", "code": code,
                                       "redirect_uri": redirect, "code_verifier": verifier})
        conn.request("POST", "/oidc/token", body=form, headers={"content-type": "application/x-www-form-urlencoded"})
        tokens = json.loads(conn.getresponse().read())
        conn.close()
        return tokens["id_token"]

    def test_web_identity_tokens(self):
        token = self.id_token()
        base = {"Action": "AssumeRoleWithWebIdentity", "RoleUrx": ROLE, "RoleSessionName": "web",
                "Version": "2011-06-15"}
        self.credentials("AssumeRoleWithWebIdentity", *self.unsigned(dict(base, WebIdentityToken=token)))
        head, payload, _ = token.split(".")
        forged = hmac.new(b"another key", (head + "." + payload).encode(), hashlib.sha256).digest()
        forged = head + "." + payload + "." + base64.urlsafe_b64encode(forged).rstrip(b"=").decode()
        claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
        claims["exp"] = 1
        stale = head + "." + base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode() + ".x"
        for name, bad in [("forged", forged), ("expired and unsigned", stale), ("not a token", "abc")]:
            with self.subTest(name):
                self.assertEqual(self.error(*self.unsigned(dict(base, WebIdentityToken=bad))),
                                 (400, "InvalidIdentityToken"))
        # An accepted audience set by the control is checked.
        self.emulator.control("POST", "/_oidc", {"aud": "other-audience"})
        self.assertEqual(self.error(*self.unsigned(dict(base, WebIdentityToken=token))),
                         (400, "InvalidIdentityToken"))

    def test_minted_tokens_and_client_audiences(self):
        base = {"Action": "AssumeRoleWithWebIdentity", "RoleUrx": ROLE, "RoleSessionName": "web",
                "Version": "2011-06-15"}
        self.emulator.control("POST", "/_oidc", {"clients": ["c1", "c2"]})
        now = int(datetime.datetime.now(datetime.timezone.utc).timestamp())
        mint = lambda aud, exp: self.emulator.control("POST", "/_oidc/jwt", {"aud": aud, "exp": exp})["jwt"]
        token = mint("c2", now + 600)
        payload = token.split(".")[1]
        claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
        self.assertEqual((claims["aud"], claims["exp"]), ("c2", now + 600))
        self.credentials("AssumeRoleWithWebIdentity", *self.unsigned(dict(base, WebIdentityToken=token)))
        for name, bad in [("foreign audience", mint("c3", now + 600)), ("expired", mint("c1", now - 5)),
                          ("inherited property name", mint("constructor", now + 600))]:
            with self.subTest(name):
                self.assertEqual(self.error(*self.unsigned(dict(base, WebIdentityToken=bad))),
                                 (400, "InvalidIdentityToken"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
