"""Checks the prime-curve kernels' results against plain integer arithmetic.

    ec_oracle.py KERNEL CASES

KERNEL names the curve and the kernel's own forms: p224, p256 (the portable kernel), p256-nistz,
p384 or p521. CASES holds one case a line: an operation name and its numbers in hex, inputs
first. Prints MISMATCH (the first ten) and ASSERT lines for the cases that fail, then CHECKED
and the number of cases; exits 1 when any failed.
"""
import sys

# p, n, b and the base point of each curve (a = -3 on all of them).
CURVES = {
    'p224': (2**224 - 2**96 + 1,
             0xffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d,
             0xb4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4,
             (0xb70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21,
              0xbd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34)),
    'p256': (2**256 - 2**224 + 2**192 + 2**96 - 1,
             0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551,
             0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b,
             (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
              0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)),
    'p384': (2**384 - 2**128 - 2**96 + 2**32 - 1,
             0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973,
             0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef,
             (0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7,
              0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f)),
    'p521': (2**521 - 1,
             0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409,
             0x051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00,
             (0xc6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66,
              0x11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650)),
}

kernel = sys.argv[1]
curve = kernel.split('-')[0]
p, n, b, G = CURVES[curve]
R = 2**(64 * ((p.bit_length() + 63) // 64))  # the Montgomery factor of the word form
Ri = pow(R, -1, p)


def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q: l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else: l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)


def mul(k, P):
    Q = None
    while k:
        if k & 1: Q = add(Q, P)
        P = add(P, P); k >>= 1
    return Q


def jac(X, Y, Z, montgomery=False, canon=True):
    # A Jacobian triple as an affine point (None at infinity); canonical coordinates are all
    # below p, and the point must be on the curve.
    assert not canon or (X < p and Y < p and Z < p), 'unreduced coordinate'
    if Z % p == 0: return None
    if montgomery:
        X, Y, Z = X * Ri % p, Y * Ri % p, Z * Ri % p
    zi = pow(Z, -1, p)
    P = (X * zi * zi % p, Y * zi ** 3 % p)
    assert (P[1] ** 2 - P[0] ** 3 + 3 * P[0] - b) % p == 0, 'off the curve'
    return P


def mjac(X, Y, Z):
    return jac(X, Y, Z, montgomery=True)


def lin(v):
    # X Y Z [k X Y Z]...: the point equals the sum of the k_i P_i.
    want = None; i = 3
    got = mjac(v[0], v[1], v[2])
    while i < len(v):
        want = add(want, mul(v[i], mjac(v[i + 1], v[i + 2], v[i + 3]))); i += 4
    return got == want


def limbs(v):
    return v[0] + (v[1] << 56) + (v[2] << 112) + (v[3] << 168)


def p224_red(v):
    # 7 wide limbs, 4 narrow limbs: congruent and reduced.
    w = sum(v[i] << (56 * i) for i in range(7)); o = v[7:11]
    return limbs(o) % p == w % p and all(x < 2**56 for x in o[:3]) and o[3] <= 2**56 + 2**16


def p224_table(v):
    # t b x y: entry b of half t.
    t_, b_ = v[0], v[1]
    k = sum(((b_ >> j) & 1) << (56 * j) for j in range(4)) << (28 * t_)
    return (v[2], v[3]) == mul(k, G)


def nistz_ordsqr(v):
    # a rep r
    a, rep, r = v; x = a
    for _ in range(rep): x = x * x * pow(R, -1, n) % n
    return r == x or (a >= n and r % n == x)


def nistz_table(v):
    # i j X Y: entry j of row i, affine Montgomery form (0, 0 at infinity).
    X, Y = v[2], v[3]
    got = None if X == 0 and Y == 0 else (X * Ri % p, Y * Ri % p)
    return got == mul((v[1] + 1) << (7 * v[0]), G)


def montgomery_comb_table(v):
    # i t X Y: entry t of subtable i, affine Montgomery form.
    return (v[2] * Ri % p, v[3] * Ri % p) == mul((2 * v[1] + 1) << (20 * v[0]), G)


def mont_pub(v):
    # X Y Z g PX PY PZ s: g G + s P
    return mjac(v[0], v[1], v[2]) == add(mul(v[3], G), mul(v[7], mjac(v[4], v[5], v[6])))


def fadd(v): return v[2] == (v[0] + v[1]) % p      # a b r
def fsub(v): return v[2] == (v[0] - v[1]) % p
def fneg(v): return v[1] == (-v[0]) % p              # a r


# The word kernels' field in Montgomery form: products carry a factor 1/R.
MONTGOMERY_FIELD = {
    'add': fadd,
    'sub': fsub,
    'mul': lambda v: v[2] == v[0] * v[1] * Ri % p,
    'sqr': lambda v: v[1] == v[0] * v[0] * Ri % p,
}

OPS = {
    'p224': {
        'mul': lambda v: v[2] == v[0] * v[1] % p,   # x y r: canonical product of any 224-bit inputs
        'sqr': lambda v: v[1] == v[0] * v[0] % p,
        'inv': lambda v: v[1] == pow(v[0], p - 2, p),
        'red': p224_red,
        # 4 limbs in, 4 limbs out
        'neg': lambda v: (limbs(v[0:4]) + limbs(v[4:8])) % p == 0 and v[7] <= 2**56 + 2**16,
        'dbl': lambda v: jac(*v[3:6]) == add(jac(*v[0:3]), jac(*v[0:3])),
        'jadd': lambda v: jac(*v[6:9]) == add(jac(*v[0:3]), jac(*v[3:6])),
        # k X Y Z X3 Y3 Z3: the 224-bit integer k times the point
        'smul': lambda v: jac(*v[4:7]) == mul(v[0] % n, jac(*v[1:4])),
        'gmul': lambda v: jac(*v[1:4]) == mul(v[0] % n, G),
        # g X Y Z k X3 Y3 Z3: g G + k P
        'pub': lambda v: jac(*v[5:8]) == add(mul(v[0], G), mul(v[4], jac(*v[1:4]))),
        'table': p224_table,
    },
    'p256': {
        **MONTGOMERY_FIELD,
        'opp': fneg,
        'table': montgomery_comb_table,
    },
    'p256-nistz': {
        # a b r: r = a b / R mod p, below 2^256; below p for a b < p R
        'mul': lambda v: v[2] % p == v[0] * v[1] * Ri % p and (v[2] < p or v[0] * v[1] >= p * R),
        'sqr': lambda v: v[1] % p == v[0] * v[0] * Ri % p and (v[1] < p or v[0] * v[0] >= p * R),
        'ordmul': lambda v: (v[2] % n == v[0] * v[1] * pow(R, -1, n) % n and
                             (v[2] < n or v[0] * v[1] >= n * R)),
        'ordsqr': nistz_ordsqr,
        'neg': fneg,
        'fadd': fadd,   # a and b below p
        'fsub': fsub,
        # a + b, less p (mod 2^256) on a carry out
        'faddw': lambda v: v[2] == ((v[0] + v[1] - p) % R if v[0] + v[1] >= R else v[0] + v[1]),
        'fhalf': lambda v: v[1] == v[0] * pow(2, -1, p) % p,
        # c d a b r: r = c a - d b mod p
        'fcomb': lambda v: v[4] == (v[0] * v[2] - v[1] * v[3]) % p,
        # prime x r k: r = x^-1 2^(128 k), k the words of a Montgomery form, 0 for plain
        'inv': lambda v: v[2] == (0 if v[1] % v[0] == 0 else pow(v[1], -1, v[0]) * pow(2, 128 * v[3], v[0]) % v[0]),
        'beeu': lambda v: v[1] == pow(v[0], -1, n),   # a r: r = a^-1 mod n
        'lin': lin,
        'ling': lambda v: mjac(v[0], v[1], v[2]) == mul(v[3], G),   # X Y Z k: k G
        'table': nistz_table,
        'pub': mont_pub,
    },
    'p384': {
        **MONTGOMERY_FIELD,
        'neg': fneg,
        'tomont': lambda v: v[1] == v[0] * R % p,
        'deamont': lambda v: v[1] == v[0] * Ri % p,
        'lin': lin,
        'ling': lambda v: mjac(v[0], v[1], v[2]) == mul(v[3], G),   # X Y Z k: the point is k G
        'pub': mont_pub,
        'ptab': montgomery_comb_table,
    },
    'p521': {
        # x y r: exact, p + p staying p
        'add': lambda v: v[2] == (p if v[0] == v[1] == p else (v[0] + v[1]) % p),
        'sub': lambda v: v[2] == (p if (v[0] == p and v[1] == 0) else (v[0] - v[1]) % p),
        'neg': fneg,
        'mul': lambda v: v[2] == v[0] * v[1] % p,
        'sqr': lambda v: v[1] == v[0] * v[0] % p,
        'redp': lambda v: v[1] == v[0] % p,
        'redn': lambda v: v[1] == v[0] % n,
        # X Y Z X3 Y3 Z3: the affine double, canonical words
        'dbl': lambda v: jac(*v[3:6]) == add(jac(*v[0:3]), jac(*v[0:3])),
        # P1 P2 P3 (nine numbers): the affine sum of distinct points
        'jadd': lambda v: jac(*v[6:9]) == add(jac(*v[0:3]), jac(*v[3:6])),
        # k X Y Z X3 Y3 Z3: any coordinates in, canonical out
        'smul': lambda v: (jac(*v[4:7]) == mul(v[0] % n, jac(*v[1:4], canon=False)) and
                           (v[6] != 0 or v[4:7] == [0, 0, 0])),
        'ling': lambda v: (v[1], v[2]) == mul(v[0], G),   # k x y: affine k G
        # i t x y: entry t of subtable i
        'table': lambda v: (v[2], v[3]) == mul((2 * v[1] + 1) << (20 * v[0]), G),
    },
}[kernel]

# How much of a failing line is shown: enough for the widest case of the curve.
SHOWN = {'p224': 800, 'p256': 600, 'p256-nistz': 1000, 'p384': 1000, 'p521': 1500}[kernel]

checked = bad = 0
for line in open(sys.argv[2]):
    t = line.split()
    if not t: continue
    v = [int(x, 16) for x in t[1:]]
    check = OPS.get(t[0])
    try:
        ok = check is not None and check(v)
    except AssertionError as e:
        ok = False; print('ASSERT', e)
    checked += 1
    if not ok:
        bad += 1
        if bad <= 10: print('MISMATCH', line.strip()[:SHOWN])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
