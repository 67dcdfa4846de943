#!/usr/bin/env python3
"""Version-4 request signing written from its definition with python's hmac and hashlib only: an
outside oracle for the C++ signers and for anything that checks signatures (the emulator's tests).

Importable (sign_request, sign_event_message, verify_wire_request) or run as a command:

    nvx4_signer.py sign      < request.json   -> {"canonical_request", "string_to_sign", "signature", ...}
    nvx4_signer.py event     < message.json   -> {"signature", "string_to_sign"}
    nvx4_signer.py verify    < recorded.json  -> {"ok", "expected", "claimed", ...}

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
    key = ("NVX4" + secret).encode("utf-8")
    for part in (date, region, service, TERMINATOR):
        key = hmac.new(key, part.encode("utf-8"), hashlib.sha256).digest()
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


def main(argv):
    command = argv[1] if len(argv) > 1 else "sign"
    data = json.load(sys.stdin)
    handler = {"sign": sign_request, "event": sign_event_message, "verify": verify_wire_request}[command]
    if isinstance(data, list):
        out = [handler(item) for item in data]
    else:
        out = handler(data)
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
