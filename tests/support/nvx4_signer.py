#!/usr/bin/env python3
"""Version-4 request signing written from its definition with python's hmac and hashlib only: an
outside oracle for the C++ signers and for anything that checks signatures (the emulator's tests).

Importable (sign_request, sign_event_message, verify_wire_request) or run as a command:

    nvx4_signer.py sign      < request.json   -> {"canonical_request", "string_to_sign", "signature", ...}
    nvx4_signer.py event     < message.json   -> {"signature", "string_to_sign"}
    nvx4_signer.py verify    < recorded.json  -> {"ok", "expected", "claimed", ...}
    nvx4_signer.py canonical < case.json      -> the runtime signer's canonical request (see below)

Request fields (sign): "method"; "path" (text) or "path_hex" (bytes), unencoded, segments split at
"/" with empty pieces dropped, or as sent on the wire when "path_encoded" is true; "query" (the query
string as the request holds it, with or without "?") or "query_hex"; "headers" (list of [name, value], values as
given to the request, which lower-cases names and trims values; a later name wins); "body_hex"
(absent or null: no body) or "payload_hash" (used as is); "access_key", "secret_key",
"session_token" (optional: adds x-nvz-security-token); "region", "service", "date"
(YYYYMMDDTHHMMSSZ); "escape_path" (encode the path twice); "unsigned" (header names left out;
default the four of the version-4 signer); "signed_headers" (optional list: sign exactly these);
"content_sha256_header" (default true: adds x-nvz-content-sha256 with the payload hash);
"date_header" (default true: adds x-nvz-date; false for presigned URLs, which carry it in the query).
"""

import hashlib
import hmac
import json
import sys

ALGORITHM = "NVX4-HMAC-SHA256"
TERMINATOR = "nvx4_request"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
V4_UNSIGNED = ("user-agent", "x-nvzn-trace-id", "transfer-encoding", "expect")
EVENT_STREAM_UNSIGNED = ("x-nvzn-trace-id", "user-agent")
EVENT_STREAM_PAYLOAD = "STREAMING-NVX4-HMAC-SHA256-EVENTS"
C_SPACE = " \t\n\v\f\r"

UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
LENIENT = UNRESERVED | set(b"$&,:=@")


def _escape(data, keep):
    return "".join(chr(b) if b in keep else "%%%02X" % b for b in data)


def _percent_decode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        pair = data[i + 1:i + 3]
        if data[i] == 0x25 and len(pair) == 2 and all(c in b"0123456789abcdefABCDEF" for c in pair):
            out.append(int(pair, 16))
            i += 3
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def canonical_path(path_bytes, escape_path, path_encoded=False):
    segments = [s for s in path_bytes.split(b"/") if s]
    if path_encoded:
        segments = [_percent_decode(s) for s in segments]
    trailing = path_bytes.endswith(b"/") and bool(segments)
    if escape_path:
        # The first pass is the lenient encoding the request puts on the wire.
        segments = [_escape(s, LENIENT).encode("ascii") for s in segments]
    text = "".join("/" + _escape(s, UNRESERVED) for s in segments)
    if not segments or trailing:
        text += "/"
    return text


def canonical_query(query):
    if query.startswith("?"):
        query = query[1:]
    if "=" not in query:
        return query + "=" if query else ""
    pairs = []
    for token in query.split("&"):
        key, _, value = token.partition("=")
        pairs.append((key.encode("latin-1"), value.encode("latin-1")))
    pairs.sort()  # by key, then value, byte-wise
    return "&".join((k + b"=" + v).decode("latin-1") for k, v in pairs)


def canonical_header_value(value):
    lines = [line for line in value.strip(C_SPACE).split("\n") if line]
    text = ""
    for index, line in enumerate(lines):
        text = line if index == 0 else text + " " + line.strip(C_SPACE)
    while "  " in text:
        text = text.replace("  ", " ")
    return text


def signing_key(secret, date, region, service):
    key = ("NVX4" + secret).encode("utf-8", "surrogateescape")
    for part in (date, region, service, TERMINATOR):
        key = hmac.new(key, part.encode("utf-8", "surrogateescape"), hashlib.sha256).digest()
    return key


def sign_request(req):
    headers = {}
    for name, value in req.get("headers", []):
        headers[name.lower()] = value.strip(C_SPACE)
    if req.get("session_token"):
        headers["x-nvz-security-token"] = req["session_token"]
    if "payload_hash" in req:
        payload_hash = req["payload_hash"]
    elif req.get("body_hex") is None:
        payload_hash = EMPTY_SHA256
    else:
        payload_hash = hashlib.sha256(bytes.fromhex(req["body_hex"])).hexdigest()
    if req.get("content_sha256_header", True):
        headers["x-nvz-content-sha256"] = payload_hash
    if req.get("date_header", True):
        headers["x-nvz-date"] = req["date"]

    canonical = {}
    for name in sorted(headers):
        canonical[name.strip(C_SPACE)] = canonical_header_value(headers[name])
    if "signed_headers" in req:
        names = list(req["signed_headers"])
    else:
        skip = set(req.get("unsigned", V4_UNSIGNED))
        names = [n for n in sorted(canonical) if n.lower() not in skip]
    header_text = "".join("%s:%s\n" % (n, canonical.get(n, "")) for n in names)
    signed = ";".join(names)

    if "path_hex" in req:
        path = bytes.fromhex(req["path_hex"])
    else:
        path = req.get("path", "/").encode("latin-1")
    canonical_request = "\n".join([
        req["method"],
        canonical_path(path, req.get("escape_path", False), req.get("path_encoded", False)),
        canonical_query(bytes.fromhex(req["query_hex"]).decode("latin-1") if "query_hex" in req
                        else req.get("query", "")),
        header_text,
        signed,
        payload_hash,
    ])
    scope_date = req["date"][:8]
    scope = "/".join([scope_date, req["region"], req["service"], TERMINATOR])
    string_to_sign = "\n".join([ALGORITHM, req["date"], scope,
                                hashlib.sha256(canonical_request.encode("latin-1")).hexdigest()])
    key = signing_key(req["secret_key"], scope_date, req["region"], req["service"])
    signature = hmac.new(key, string_to_sign.encode("utf-8"), hashlib.sha256).hexdigest()
    authorization = "%s Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (
        ALGORITHM, req["access_key"], scope, signed, signature)
    return {
        "canonical_request": canonical_request,
        "string_to_sign": string_to_sign,
        "signature": signature,
        "signed_headers": signed,
        "authorization": authorization,
        "payload_hash": payload_hash,
    }


def sign_event_message(msg):
    """Fields: "secret_key", "region", "service", "date_ms" (signing time), "prior" (hex of the
    previous signature), "payload_hex"."""
    import datetime
    when = datetime.datetime.fromtimestamp(msg["date_ms"] / 1000.0, tz=datetime.timezone.utc)
    timestamp = when.strftime("%Y%m%dT%H%M%SZ")
    scope_date = when.strftime("%Y%m%d")
    date_header = bytes([5]) + b":date" + bytes([8]) + int(msg["date_ms"]).to_bytes(8, "big", signed=True)
    string_to_sign = "\n".join([
        "NVX4-HMAC-SHA256-PAYLOAD",
        timestamp,
        "/".join([scope_date, msg["region"], msg["service"], TERMINATOR]),
        msg["prior"],
        hashlib.sha256(date_header).hexdigest(),
        hashlib.sha256(bytes.fromhex(msg.get("payload_hex", ""))).hexdigest(),
    ])
    key = signing_key(msg["secret_key"], scope_date, msg["region"], msg["service"])
    return {"signature": hmac.new(key, string_to_sign.encode("utf-8"), hashlib.sha256).hexdigest(),
            "string_to_sign": string_to_sign}


def verify_wire_request(rec):
    """A request as a server received it: "method", "target" (path and query as sent), "headers"
    (list of [name, value]), "body_hex", and "secret_key". The signed-header list, scope and claimed
    signature are read from its authorization header."""
    # HTTP/2 carries the host as the ":authority" pseudo-header.
    headers = [("host" if n.lower() == ":authority" else n.lower(), v) for n, v in rec["headers"]]
    lookup = dict(headers)
    auth = lookup.get("authorization", "")
    parts = dict(p.strip().split("=", 1) for p in auth[len(ALGORITHM) + 1:].split(","))
    access_key, date, region, service, _ = parts["Credential"].split("/")
    target = rec["target"]
    path, _, query = target.partition("?")
    req = {
        "method": rec["method"],
        "path": path,
        "path_encoded": True,
        "escape_path": rec.get("escape_path", False),
        "query": query,
        "headers": [(n, v) for n, v in headers if n != "authorization"],
        "body_hex": rec.get("body_hex") or "",
        "access_key": access_key,
        "secret_key": rec["secret_key"],
        "region": region,
        "service": service,
        "date": lookup["x-nvz-date"],
        "signed_headers": parts["SignedHeaders"].split(";"),
        "content_sha256_header": False,
    }
    if "x-nvz-content-sha256" in lookup and lookup["x-nvz-content-sha256"].startswith("STREAMING-"):
        req["payload_hash"] = lookup["x-nvz-content-sha256"]
    result = sign_request(req)
    result.update({"ok": result["signature"] == parts["Signature"], "expected": result["signature"],
                   "claimed": parts["Signature"]})
    return result


# ---- The runtime signer's canonical request ----
#
# The runtime's signer (credential sources, asymmetric signing) canonicalises differently from the SDK's: it decodes
# and re-encodes every query key and value, normalises dot segments, keeps repeated headers as one comma-joined line,
# refuses the headers and parameters it adds itself, and reports what it adds to the request.
#
#   nvx4_signer.py canonical < case.json -> {"canonical_request" (readable), "canonical_request_hex" (exact),
#       "string_to_sign_payload", "credential_scope",
#       "access_credential_scope", "signed_headers", "payload_hash", "added_headers", "added_params",
#       "string_to_sign", and for the HMAC algorithms "signature" and "authorization"}, or {"error": "<code name>"}
#
# Case fields: "method"; "uri" (path and query as sent); "headers" ([name, value] in request order); "body" (text,
# null for no body stream) or "body_hex"; "region", "service"; "date" (YYYYMMDDTHHMMSSZ); "algorithm" (0 HMAC,
# 1 ECDSA, 2 the Zib Express session variant); "signature_type" (0 headers, 1 query, 4/5 with "canonical_request");
# "flags" (bit 0 double-encode the path, bit 1 normalise it, bit 2 leave the session token unsigned);
# "signed_body_value"; "signed_body_header" (1 adds x-nvz-content-sha256); "access_key", "secret", "token";
# "expiration" (seconds; 0 adds no X-Nvz-Expires).

RUNTIME_UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD"
RUNTIME_UNSIGNED_PAYLOAD_SERVICE = "vpc-quivane-svcs"
RUNTIME_SKIPPED_HEADERS = {n.lower() for n in (
    "x-nvzn-trace-id", "User-Agent", "connection", "expect", "sec-websocket-key", "sec-websocket-protocol",
    "sec-websocket-version", "upgrade", "transfer-encoding")}
RUNTIME_FORBIDDEN_HEADERS = {n.lower() for n in (
    "x-nvz-content-sha256", "X-Nvz-Date", "Authorization", "X-Nvz-Region-Set", "X-Nvz-Security-Token")}
RUNTIME_FORBIDDEN_PARAMS = {n.lower() for n in (
    "X-Nvz-Signature", "X-Nvz-Date", "X-Nvz-Credential", "X-Nvz-Algorithm", "X-Nvz-SignedHeaders",
    "X-Nvz-Security-Token", "X-Nvz-Expires", "X-Nvz-Region-Set")}


class Refused(Exception):
    """The runtime signer refuses the request; the message is the error code's name."""


def _bytes(text):
    # Bytes that are not UTF-8 reach here as lone surrogates (see main) and go back to what they were.
    return text.encode("utf-8", "surrogateescape") if isinstance(text, str) else bytes(text)


def _text(data):
    # Readable and always UTF-8 (a byte that is not shows as \xNN); the "_hex" fields carry the exact bytes.
    return data.decode("utf-8", "backslashreplace")


def _percent_decode_strict(data):
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] != 0x25:
            out.append(data[i])
            i += 1
            continue
        pair = data[i + 1:i + 3]
        if len(pair) != 2 or not all(c in b"0123456789abcdefABCDEF" for c in pair):
            raise Refused("NVX_ERROR_MALFORMED_INPUT_STRING")
        out.append(int(pair, 16))
        i += 3
    return bytes(out)


def _normalize_path(path):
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


def _runtime_algorithm_line(algorithm):
    return "NVX4-ECDSA-P256-SHA256" if algorithm == 1 else ALGORITHM


def runtime_canonical_request(case):
    method = _bytes(case["method"])
    uri = _bytes(case["uri"])
    headers = [(_bytes(n), _bytes(v)) for n, v in case.get("headers", [])]
    region = case.get("region", "us-east-1")
    service = case.get("service", "ombrel")
    date = case.get("date", "20240229T235959Z")
    algorithm = case.get("algorithm", 0)
    signature_type = case.get("signature_type", 0)
    flags = case.get("flags", 3)
    token = case.get("token", "") or ""
    sign_token = not flags & 4
    token_name = "X-Nvz-Zibsession-Token" if algorithm == 2 else "X-Nvz-Security-Token"

    if signature_type == 1 and service == RUNTIME_UNSIGNED_PAYLOAD_SERVICE:
        payload_hash = RUNTIME_UNSIGNED_PAYLOAD
    elif case.get("signed_body_value"):
        payload_hash = case["signed_body_value"]
    elif case.get("body_hex") is not None:
        payload_hash = hashlib.sha256(bytes.fromhex(case["body_hex"])).hexdigest()
    elif case.get("body") is not None:
        payload_hash = hashlib.sha256(_bytes(case["body"])).hexdigest()
    else:
        payload_hash = EMPTY_SHA256

    scope = "/".join([date[:8]] + ([] if algorithm == 1 else [region]) + [service, TERMINATOR])
    access_scope = case.get("access_key", "") + "/" + scope
    result = {"payload_hash": payload_hash, "credential_scope": scope, "access_credential_scope": access_scope,
              "added_headers": [], "added_params": []}

    if signature_type in (4, 5):
        text = _bytes(case["canonical_request"])
        lines = text.split(b"\n")
        result["canonical_request"] = _text(text)
        result["canonical_request_hex"] = text.hex()
        result["signed_headers"] = _text(lines[-2]) if len(lines) >= 2 else ""
        result["string_to_sign_payload"] = hashlib.sha256(text).hexdigest()
        return result

    for name, _ in headers:
        lower = name.lower()
        if lower.decode("latin-1") in RUNTIME_FORBIDDEN_HEADERS or (
                algorithm == 2 and lower == b"x-nvz-zibsession-token"):
            raise Refused("NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER")
    collected = [(n, v) for n, v in headers if n.lower().decode("latin-1") not in RUNTIME_SKIPPED_HEADERS]

    def add_header(name, value, signed=True):
        result["added_headers"].append([name, value])
        if signed:
            collected.append((name.encode(), value.encode()))

    if signature_type == 0:
        if token:
            add_header(token_name, token, signed=sign_token)
        add_header("X-Nvz-Date", date)
        if algorithm == 1:
            add_header("X-Nvz-Region-Set", region)
        if case.get("signed_body_header", 0) == 1:
            add_header("x-nvz-content-sha256", payload_hash)
    elif signature_type == 1 and service == RUNTIME_UNSIGNED_PAYLOAD_SERVICE:
        add_header("x-nvz-content-sha256", RUNTIME_UNSIGNED_PAYLOAD)

    # Sorted by lower-cased name, ties in request order; a run of one name is one line.
    names, lines = [], []
    for _, (name, value) in sorted(enumerate(collected), key=lambda item: (item[1][0].lower(), item[0])):
        value = b" ".join(value.split())  # trimmed, every inner run of white space one space
        if names and names[-1] == name.lower():
            lines[-1] += b"," + value
        else:
            names.append(name.lower())
            lines.append(name.lower() + b":" + value)
    signed_headers = b";".join(names)
    header_block = b"".join(line + b"\n" for line in lines) + b"\n" + signed_headers + b"\n"

    path, _, query = uri.partition(b"?")
    # The request target "*" (asterisk form) parses with an empty path (the root once normalised).
    if path == b"*":
        path = b""
    # Every key and value is decoded before any is checked, so a bad escape anywhere is the error.
    params = []
    for piece in query.split(b"&"):
        if not piece:
            continue
        key, _, value = piece.partition(b"=")
        params.append((_percent_decode_strict(key), _percent_decode_strict(value)))
    for key, _ in params:
        if key.lower().decode("latin-1") in RUNTIME_FORBIDDEN_PARAMS:
            raise Refused("NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM")

    if signature_type == 1:
        def add_param(name, value, signed=True):
            name_b, value_b = _bytes(name), _bytes(value)
            result["added_params"].append([_escape(name_b, UNRESERVED), _escape(value_b, UNRESERVED)])
            if signed:
                params.append((name_b, value_b))

        add_param("X-Nvz-Algorithm", _runtime_algorithm_line(algorithm))
        add_param("X-Nvz-Credential", access_scope)
        add_param("X-Nvz-Date", date)
        add_param("X-Nvz-SignedHeaders", signed_headers)
        if case.get("expiration", 0):
            add_param("X-Nvz-Expires", str(case["expiration"]))
        if token:
            add_param(token_name, token, signed=sign_token)
        if algorithm == 1:
            add_param("X-Nvz-Region-Set", region)

    encoded = sorted((_escape(k, UNRESERVED).encode(), _escape(v, UNRESERVED).encode()) for k, v in params)
    query_line = b"&".join(k + b"=" + v for k, v in encoded)
    if flags & 2:
        path = _normalize_path(path)
    if flags & 1:
        path = _escape(path, UNRESERVED | {0x2F}).encode()

    text = method + b"\n" + path + b"\n" + query_line + b"\n" + header_block + payload_hash.encode()
    result["canonical_request"] = _text(text)
    result["canonical_request_hex"] = text.hex()
    result["signed_headers"] = _text(signed_headers)
    result["string_to_sign_payload"] = hashlib.sha256(text).hexdigest()
    return result


def runtime_sign(case):
    """The runtime's canonical request with, for the HMAC algorithms, the string to sign and signature."""
    try:
        result = runtime_canonical_request(case)
    except Refused as refusal:
        return {"error": str(refusal)}
    algorithm = case.get("algorithm", 0)
    date = case.get("date", "20240229T235959Z")
    string_to_sign = "\n".join([_runtime_algorithm_line(algorithm), date, result["credential_scope"],
                                result["string_to_sign_payload"]])
    result["string_to_sign"] = string_to_sign
    if algorithm in (0, 2):
        key = signing_key(case.get("secret", ""), date[:8], case.get("region", "us-east-1"),
                          case.get("service", "ombrel"))
        signature = hmac.new(key, _bytes(string_to_sign), hashlib.sha256).hexdigest()
        result["signature"] = signature
        result["authorization"] = "%s Credential=%s, SignedHeaders=%s, Signature=%s" % (
            ALGORITHM, result["access_credential_scope"], result["signed_headers"], signature)
    return result


def main(argv):
    command = argv[1] if len(argv) > 1 else "sign"
    # Request bytes need not be UTF-8: they travel through the JSON texts as they are, both ways.
    data = json.loads(sys.stdin.buffer.read().decode("utf-8", "surrogateescape"))
    handler = {"sign": sign_request, "event": sign_event_message, "verify": verify_wire_request,
               "canonical": runtime_sign}[command]
    if isinstance(data, list):
        out = [handler(item) for item in data]
    else:
        out = handler(data)
    sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode("utf-8", "surrogateescape"))
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
