#!/usr/bin/env python3
"""An independent NVX4 request signer for tests: canonical request, string to sign, signature.

Built only on the standard library (hashlib, hmac, json), so tests can compare the runtime's and the SDK's signers
against it byte for byte.

Command line: reads one JSON case, or a JSON array of cases, on standard input and writes the result (or the array
of results) as JSON on standard output.

A case (every field optional except method and uri):
  method, uri                 "GET", "/path?query" (path and query as sent)
  headers                     [[name, value], ...] in request order
  body                        text of the body (UTF-8), or null for a request without a body stream
  body_hex                    the body as hex, in place of body
  region, service             default "us-east-1", "ombrel"
  date                        "YYYYMMDDTHHMMSSZ"
  algorithm                   0 v4 (HMAC-SHA256), 1 asymmetric, 2 v4 for the Zib Express session variant
  signature_type              0 headers, 1 query parameters, 4/5 an existing canonical request (canonical_request)
  flags                       bit 0 double-encode the path, bit 1 normalise the path, bit 2 omit the session token
  signed_body_value           used as the payload hash when non-empty
  signed_body_header          1 adds x-nvz-content-sha256
  access_key, secret, token   credentials
  expiration                  seconds; 0 adds no X-Nvz-Expires

The result:
  canonical_request, signed_headers, payload_hash, string_to_sign_payload, credential_scope,
  access_credential_scope, added_headers [[name, value]], added_params [[name, value]] (encoded),
  string_to_sign, signature and authorization (v4 and Zib Express only),
or {"error": "<error name>"} when the request is refused.
"""

import hashlib
import hmac
import json
import re
import sys

EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD"
UNSIGNED_PAYLOAD_SERVICE = "vpc-quivane-svcs"

SKIPPED_HEADERS = {n.lower() for n in (
    "x-nvzn-trace-id", "User-Agent", "connection", "expect", "sec-websocket-key", "sec-websocket-protocol",
    "sec-websocket-version", "upgrade", "transfer-encoding")}
FORBIDDEN_HEADERS = {n.lower() for n in (
    "x-nvz-content-sha256", "X-Nvz-Date", "Authorization", "X-Nvz-Region-Set", "X-Nvz-Security-Token")}
FORBIDDEN_PARAMS = {n.lower() for n in (
    "X-Nvz-Signature", "X-Nvz-Date", "X-Nvz-Credential", "X-Nvz-Algorithm", "X-Nvz-SignedHeaders",
    "X-Nvz-Security-Token", "X-Nvz-Expires", "X-Nvz-Region-Set")}

UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
HEADER_WHITESPACE = b" \t\n\v\f\r"


class Refused(Exception):
    pass


def _bytes(text):
    return text.encode("utf-8") if isinstance(text, str) else bytes(text)


def uri_encode(data, keep_slash):
    out = bytearray()
    for c in data:
        if c in UNRESERVED or (keep_slash and c == 0x2F):
            out.append(c)
        else:
            out += b"%%%02X" % c
    return bytes(out)


def percent_decode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c != 0x25:
            out.append(c)
            i += 1
            continue
        pair = data[i + 1:i + 3]
        if len(pair) != 2 or not re.fullmatch(rb"[0-9A-Fa-f]{2}", pair):
            raise Refused("NVX_ERROR_MALFORMED_INPUT_STRING")
        out.append(int(pair, 16))
        i += 3
    return bytes(out)


def normalize_path(path):
    kept = []
    for segment in path.split(b"/"):
        if segment in (b"", b"."):
            continue
        if segment == b"..":
            if kept:
                kept.pop()
            continue
        kept.append(segment)
    if path.endswith(b"/"):
        return b"/" + b"".join(s + b"/" for s in kept)
    return b"/" + b"/".join(kept)


def canonical_path(path, flags):
    if flags & 2:
        path = normalize_path(path)
    if flags & 1:
        path = uri_encode(path, keep_slash=True)
    return path


def split_query(query):
    params = []
    for piece in query.split(b"&"):
        if not piece:
            continue
        key, _, value = piece.partition(b"=")
        params.append((key, value))
    return params


def normalize_header_value(value):
    return re.sub(rb"[ \t\n\v\f\r]+", b" ", value.strip(HEADER_WHITESPACE))


def algorithm_line(algorithm):
    return "NVX4-ECDSA-P256-SHA256" if algorithm == 1 else "NVX4-HMAC-SHA256"


def canonical_request(case):
    method = _bytes(case["method"])
    uri = _bytes(case["uri"])
    headers = [(_bytes(n), _bytes(v)) for n, v in case.get("headers", [])]
    region = case.get("region", "us-east-1")
    service = case.get("service", "ombrel")
    date = case.get("date", "20240229T235959Z")
    algorithm = case.get("algorithm", 0)
    signature_type = case.get("signature_type", 0)
    flags = case.get("flags", 3)
    access_key = case.get("access_key", "")
    token = case.get("token", "") or ""
    expiration = case.get("expiration", 0)
    omit_token = bool(flags & 4)

    if signature_type == 1 and service == UNSIGNED_PAYLOAD_SERVICE:
        payload_hash = UNSIGNED_PAYLOAD
    elif case.get("signed_body_value"):
        payload_hash = case["signed_body_value"]
    elif case.get("body_hex") is not None:
        payload_hash = hashlib.sha256(bytes.fromhex(case["body_hex"])).hexdigest()
    elif case.get("body") is not None:
        payload_hash = hashlib.sha256(_bytes(case["body"])).hexdigest()
    else:
        payload_hash = EMPTY_SHA256

    scope_parts = [date[:8]] + ([] if algorithm == 1 else [region]) + [service, "nvx4_request"]
    credential_scope = "/".join(scope_parts)
    access_credential_scope = access_key + "/" + credential_scope
    result = {
        "payload_hash": payload_hash,
        "credential_scope": credential_scope,
        "access_credential_scope": access_credential_scope,
        "added_headers": [],
        "added_params": [],
    }

    if signature_type in (4, 5):
        text = _bytes(case["canonical_request"])
        lines = text.split(b"\n")
        result["canonical_request"] = text.decode("utf-8")
        result["signed_headers"] = lines[-2].decode("utf-8") if len(lines) >= 2 else ""
        result["string_to_sign_payload"] = hashlib.sha256(text).hexdigest()
        return result

    # Headers.
    token_name = "X-Nvz-Zibsession-Token" if algorithm == 2 else "X-Nvz-Security-Token"
    for name, _ in headers:
        if name.lower().decode("latin-1") in FORBIDDEN_HEADERS or (
                algorithm == 2 and name.lower() == b"x-nvz-zibsession-token"):
            raise Refused("NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER")
    collected = [(n, v) for n, v in headers if n.lower().decode("latin-1") not in SKIPPED_HEADERS]

    def add_header(name, value, signed=True):
        result["added_headers"].append([name, value])
        if signed:
            collected.append((name.encode(), value.encode()))

    if signature_type == 0:
        if token:
            add_header(token_name, token, signed=not omit_token)
        add_header("X-Nvz-Date", date)
        if algorithm == 1:
            add_header("X-Nvz-Region-Set", region)
        if case.get("signed_body_header", 0) == 1:
            add_header("x-nvz-content-sha256", payload_hash)
    elif signature_type == 1 and service == UNSIGNED_PAYLOAD_SERVICE:
        add_header("x-nvz-content-sha256", UNSIGNED_PAYLOAD)

    ordered = sorted(enumerate(collected), key=lambda item: (item[1][0].lower(), item[0]))
    lines = []
    names = []
    for _, (name, value) in ordered:
        lower = name.lower()
        value = normalize_header_value(value)
        if names and names[-1] == lower:
            lines[-1] += b"," + value
        else:
            names.append(lower)
            lines.append(lower + b":" + value)
    signed_headers = b";".join(names)
    header_block = b"".join(line + b"\n" for line in lines) + b"\n" + signed_headers + b"\n"

    # Path and query.
    path, _, query = uri.partition(b"?")
    params = []
    for key, value in split_query(query):
        key, value = percent_decode(key), percent_decode(value)
        if key.lower().decode("latin-1") in FORBIDDEN_PARAMS:
            raise Refused("NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM")
        params.append((key, value))

    if signature_type == 1:
        def add_param(name, value, signed=True):
            name_b, value_b = _bytes(name), _bytes(value)
            result["added_params"].append(
                [uri_encode(name_b, False).decode(), uri_encode(value_b, False).decode()])
            if signed:
                params.append((name_b, value_b))

        add_param("X-Nvz-Algorithm", algorithm_line(algorithm))
        add_param("X-Nvz-Credential", access_credential_scope)
        add_param("X-Nvz-Date", date)
        add_param("X-Nvz-SignedHeaders", signed_headers)
        if expiration:
            add_param("X-Nvz-Expires", str(expiration))
        if token:
            add_param(token_name, token, signed=not omit_token)
        if algorithm == 1:
            add_param("X-Nvz-Region-Set", region)

    encoded = sorted((uri_encode(k, False), uri_encode(v, False)) for k, v in params)
    query_line = b"&".join(k + b"=" + v for k, v in encoded)

    text = (method + b"\n" + canonical_path(path, flags) + b"\n" + query_line + b"\n" + header_block +
            payload_hash.encode())
    result["canonical_request"] = text.decode("utf-8")
    result["signed_headers"] = signed_headers.decode("utf-8")
    result["string_to_sign_payload"] = hashlib.sha256(text).hexdigest()
    return result


def sign(case):
    """The canonical request with, for the HMAC algorithms, the string to sign, signature and authorization."""
    try:
        result = canonical_request(case)
    except Refused as refusal:
        return {"error": str(refusal)}
    algorithm = case.get("algorithm", 0)
    date = case.get("date", "20240229T235959Z")
    string_to_sign = "\n".join(
        [algorithm_line(algorithm), date, result["credential_scope"], result["string_to_sign_payload"]])
    result["string_to_sign"] = string_to_sign
    if algorithm in (0, 2):
        key = ("NVX4" + case.get("secret", "")).encode()
        for part in (date[:8], case.get("region", "us-east-1"), case.get("service", "ombrel"), "nvx4_request"):
            key = hmac.new(key, part.encode(), hashlib.sha256).digest()
        signature = hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()
        result["signature"] = signature
        result["authorization"] = "%s Credential=%s, SignedHeaders=%s, Signature=%s" % (
            algorithm_line(algorithm), result["access_credential_scope"], result["signed_headers"], signature)
    return result


def main():
    cases = json.load(sys.stdin)
    if isinstance(cases, list):
        output = [sign(case) for case in cases]
    else:
        output = sign(cases)
    json.dump(output, sys.stdout, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
