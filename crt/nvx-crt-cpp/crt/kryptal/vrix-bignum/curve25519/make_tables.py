#!/usr/bin/env python3
"""Writes curve25519_tables.c: the fixed multiples of the edwards25519 base point B that the
fixed-base and double scalar multiplications read. Run from this folder:
python3 make_tables.py > curve25519_tables.c"""

P = 2**255 - 19
D = -121665 * pow(121666, -1, P) % P
BY = 4 * pow(5, -1, P) % P


def recover_x(y, sign):
    x2 = (y * y - 1) * pow(D * y * y + 1, -1, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P != 0:
        x = x * pow(2, (P - 1) // 4, P) % P
    assert (x * x - x2) % P == 0
    if x & 1 != sign:
        x = P - x
    return x


B = (recover_x(BY, 0), BY)


def add(p, q):
    x1, y1 = p
    x2, y2 = q
    t = D * x1 * x2 * y1 * y2 % P
    return ((x1 * y2 + x2 * y1) * pow(1 + t, -1, P) % P,
            (y1 * y2 + x1 * x2) * pow(1 - t, -1, P) % P)


def mul(k, p):
    r = (0, 1)
    while k:
        if k & 1:
            r = add(r, p)
        p = add(p, p)
        k >>= 1
    return r


def affine(p):
    x, y = p
    return [x, y, x * y % P]


def precomputed(p):
    x, y = p
    return [(y - x) % P, (y + x) % P, 2 * D * x * y % P]


def windows(first, start_shift):
    """The 63 blocks of k·2^(shift + 4j)·B, k = 1..8, after the two starting entries."""
    out = list(first)
    base = mul(2**start_shift, B)
    for _ in range(63):
        multiple = (0, 1)
        for _ in range(8):
            multiple = add(multiple, base)
            out.append(precomputed(multiple))
        for _ in range(4):
            base = add(base, base)
    return out


def emit(name, entries):
    words = []
    for entry in entries:
        for value in entry:
            assert 0 <= value < P
            words += [(value >> (64 * i)) & (2**64 - 1) for i in range(4)]
    lines = ["const uint64_t %s[%d] = {" % (name, len(words))]
    for i in range(0, len(words), 4):
        lines.append("    " + ", ".join("0x%016xULL" % w for w in words[i:i + 4]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    base_edwards = windows([affine((0, 1)), affine(mul(2**251, B))], 0)
    base_x25519 = windows([affine(mul(2**254, B)), affine(mul(2**254 + 8, B))], 4)
    double = [precomputed(mul(k, B)) for k in range(1, 9)]
    assert len(base_edwards) == 506 and len(base_x25519) == 506
    print("/* Made by make_tables.py: multiples of the edwards25519 base point, canonical residues.")
    print(" * Each form's table name reads one copy. */")
    print()
    print('#include "curve25519_vrix.h"')
    print()
    print("/* (x, y, x·y) of 0 and 2^251·B, then k·16^j·B as (y - x, y + x, 2d·x·y). */")
    print(emit("edwards25519_scalarmulbase_constant", base_edwards))
    print("extern const uint64_t edwards25519_scalarmulbase_alt_constant[506 * 12]")
    print('    __attribute__((alias("edwards25519_scalarmulbase_constant")));')
    print()
    print("/* k·B, k = 1..8, as (y - x, y + x, 2d·x·y). */")
    print(emit("edwards25519_scalarmuldouble_constant", double))
    print("extern const uint64_t edwards25519_scalarmuldouble_alt_constant[8 * 12]")
    print('    __attribute__((alias("edwards25519_scalarmuldouble_constant")));')
    print()
    print("/* (x, y, x·y) of 2^254·B and (2^254 + 8)·B, then k·2^(4 + 4j)·B as (y - x, y + x,")
    print(" * 2d·x·y). */")
    print(emit("curve25519_x25519base_constant", base_x25519))
    print("extern const uint64_t curve25519_x25519base_alt_constant[506 * 12]")
    print('    __attribute__((alias("curve25519_x25519base_constant")));')


if __name__ == "__main__":
    main()
