"""Builds event-stream messages with struct and zlib.crc32 from a JSON description and prints each as hex.

Input: a JSON list of messages {"headers": [[name_hex, type, value], ...], "payload_len": n, "payload_seed": s}.
Values: none for the booleans (types 0 and 1), an integer for types 2-5 and 8, hex text for types 6, 7 and 9.
The payload byte i is (i * 131 + seed) mod 256."""
import json
import struct
import sys
import zlib

FIXED = {2: ">b", 3: ">h", 4: ">i", 5: ">q", 8: ">q"}


def header_bytes(name, kind, value):
    out = struct.pack(">B", len(name)) + name + struct.pack(">B", kind)
    if kind in FIXED:
        out += struct.pack(FIXED[kind], value)
    elif kind in (6, 7):
        data = bytes.fromhex(value)
        out += struct.pack(">H", len(data)) + data
    elif kind == 9:
        out += bytes.fromhex(value)
    return out


def message_bytes(description):
    headers = b"".join(header_bytes(bytes.fromhex(n), t, v) for n, t, v in description["headers"])
    seed = description["payload_seed"]
    payload = bytes((i * 131 + seed) % 256 for i in range(description["payload_len"]))
    total = 12 + len(headers) + len(payload) + 4
    prelude = struct.pack(">II", total, len(headers))
    prelude += struct.pack(">I", zlib.crc32(prelude))
    body = prelude + headers + payload
    return body + struct.pack(">I", zlib.crc32(body))


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        for description in json.load(source):
            print(message_bytes(description).hex())


main()
