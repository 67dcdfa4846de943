#!/usr/bin/env python3
"""Reference PKCS#12 key derivation (RFC 7292 appendix B.2) over SHA-1 or SHA-256.

Usage: pkcs12_kdf_ref.py HASH PASSWORD_HEX|- SALT_HEX ID ITERATIONS LENGTH
A password of "-" is no password at all; otherwise the hex is the UTF-8 text, which is
turned into big-endian UCS-2 with a two-byte terminator. Prints the key in hex."""
import hashlib
import sys


def derive(hash_name, password, salt, ident, iterations, length):
    h = hashlib.new(hash_name)
    u, v = h.digest_size, h.block_size
    d = bytes([ident]) * v
    def fill(data):
        n = v * ((len(data) + v - 1) // v)
        return bytes(data[k % len(data)] for k in range(n))

    s = fill(salt)
    p = fill(password)
    i = bytearray(s + p)
    out = b""
    while len(out) < length:
        a = hashlib.new(hash_name, d + bytes(i)).digest()
        for _ in range(iterations - 1):
            a = hashlib.new(hash_name, a).digest()
        out += a
        if len(out) >= length:
            break
        b = int.from_bytes((a * (v // u + 1))[:v], "big")
        for j in range(0, len(i), v):
            block = (int.from_bytes(i[j : j + v], "big") + b + 1) % (1 << (8 * v))
            i[j : j + v] = block.to_bytes(v, "big")
    return out[:length]


def main():
    hash_name, pw, salt, ident, iterations, length = sys.argv[1:]
    if pw == "-":
        password = b""
    else:
        password = bytes.fromhex(pw).decode("utf-8").encode("utf-16-be") + b"\0\0"
    key = derive(hash_name, password, bytes.fromhex(salt), int(ident), int(iterations), int(length))
    print(key.hex())


if __name__ == "__main__":
    main()
