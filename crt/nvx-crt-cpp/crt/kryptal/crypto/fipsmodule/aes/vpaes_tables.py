#!/usr/bin/env python3
"""Derives the shuffle tables of the vector-permutation AES kernels (vpaes.c) and prints them
as C. Run: python3 vpaes_tables.py > vpaes_tables.inc

The state is kept in a tower representation of GF(2^8): GF(16) = GF(2)[z]/(z^4 + z + 1),
GF(256) = GF(16)[y]/(y^2 + y + LAMBDA), a byte holding the y coefficient in its high nibble
and the constant in its low nibble. M maps the AES field onto it (a field isomorphism, linear
over GF(2)); round keys, AddRoundKey, ShiftRows and the column rotations work the same in
any basis.

Inversion of t = a·y + b uses only lookups of one nibble and XORs. With N = LAMBDA a^2 + a b
+ b^2 (t times its conjugate), for a pair (p, q) of non-zero constants and s, r, kappa chosen
below, 1/(1/(p/a + q/b) + r a + s b) = (q a + p b) / (kappa N). Two independent pairs give
two nibbles o1, o2 from which the inverse (a/N, (a + b)/N) follows linearly, so anything
linear in the inverse (the S-box output, its multiples, basis changes) is one lookup on o1
XOR one on o2. Division by zero gives 0x80: a shuffle with that index yields 0 (1/inf = 0),
inf plus a finite value stays inf, and inf + inf = 0, which makes the identity hold for every
input, zero included.
"""

AES_POLY = 0x11B


def gf256_mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        if a & 0x100:
            a ^= AES_POLY
        b >>= 1
    return r


def gf16_mul(a, b):
    r = 0
    for i in range(4):
        if (b >> i) & 1:
            r ^= a << i
    for i in range(7, 3, -1):
        if (r >> i) & 1:
            r ^= 0x13 << (i - 4)
    return r


def gf16_inv(a):
    for b in range(1, 16):
        if gf16_mul(a, b) == 1:
            return b
    raise ValueError


def find_lambda():
    for lam in range(1, 16):
        if all(gf16_mul(y, y) ^ y ^ lam for y in range(16)):
            return lam
    raise ValueError


LAMBDA = find_lambda()


def tower_mul(s, t):
    a, b = s >> 4, s & 15
    c, d = t >> 4, t & 15
    # (a y + b)(c y + d) = ac y^2 + (ad + bc) y + bd, y^2 = y + LAMBDA
    ac = gf16_mul(a, c)
    hi = ac ^ gf16_mul(a, d) ^ gf16_mul(b, c)
    lo = gf16_mul(ac, LAMBDA) ^ gf16_mul(b, d)
    return (hi << 4) | lo


def tower_pow(t, n):
    r = 0x01
    for _ in range(n):
        r = tower_mul(r, t)
    return r


def find_isomorphism():
    # A root beta of the AES polynomial in the tower field; M(x^i) = beta^i.
    for beta in range(2, 256):
        v = 0
        for e in (8, 4, 3, 1, 0):
            v ^= tower_pow(beta, e)
        if v == 0:
            basis = [tower_pow(beta, i) for i in range(8)]
            m = [0] * 256
            for x in range(256):
                r = 0
                for i in range(8):
                    if (x >> i) & 1:
                        r ^= basis[i]
                m[x] = r
            if len(set(m)) == 256:
                return m
    raise ValueError


M = find_isomorphism()
M_INV = [0] * 256
for x in range(256):
    M_INV[M[x]] = x


def aes_inv(x):
    if x == 0:
        return 0
    for y in range(1, 256):
        if gf256_mul(x, y) == 1:
            return y
    raise ValueError


def affine(x):
    r = 0
    for i in range(8):
        bit = 0
        for k in (0, 4, 5, 6, 7):
            bit ^= (x >> ((i + k) % 8)) & 1
        r |= bit << i
    return r


SBOX = [affine(aes_inv(x)) ^ 0x63 for x in range(256)]
INV_SBOX = [0] * 256
for x in range(256):
    INV_SBOX[SBOX[x]] = x
AFFINE_INV = [0] * 256
for x in range(256):
    AFFINE_INV[affine(x)] = x

INF = 0x80


def div_table(p):
    return [INF if n == 0 else gf16_mul(p, gf16_inv(n)) for n in range(16)]


def mul_table(c):
    return [gf16_mul(c, n) for n in range(16)]


def params(p, q):
    # s (p^2 LAMBDA / q + q + p) = 1, kappa = s p, r = kappa LAMBDA / q
    denom = gf16_mul(gf16_mul(gf16_mul(p, p), LAMBDA), gf16_inv(q)) ^ q ^ p
    s = gf16_inv(denom)
    kappa = gf16_mul(s, p)
    r = gf16_mul(gf16_mul(kappa, LAMBDA), gf16_inv(q))
    return s, r


def shuffle(table, index):
    return 0 if index & 0x80 else table[index & 15]


PAIRS = [(1, 1), (1, 2)]
COMPONENT = []
for p, q in PAIRS:
    s, r = params(p, q)
    COMPONENT.append((div_table(p), div_table(q), mul_table(r), mul_table(s)))
INV = div_table(1)


def components(t):
    a, b = t >> 4, t & 15
    out = []
    for pt, qt, rt, st in COMPONENT:
        x = shuffle(INV, shuffle(pt, a) ^ shuffle(qt, b))
        y = x ^ shuffle(rt, a) ^ shuffle(st, b)
        out.append(shuffle(INV, y))
    return tuple(out)


# For every tower value t: (o1, o2); check that they determine 1/t.
BY_OUTPUT = {}
for t in range(256):
    o = components(t)
    inv_t = M[aes_inv(M_INV[t])]
    assert BY_OUTPUT.get(o, inv_t) == inv_t
    BY_OUTPUT[o] = inv_t
assert len(BY_OUTPUT) == 256


def output_pair(f):
    """Tables L1, L2 with L1[o1] ^ L2[o2] = f(1/t in the tower) for every t; f must be
    affine over GF(2)."""
    lo = [None] * 16
    hi = [None] * 16
    # o1 varies with o2 fixed at the o2 of some t, and the other way round.
    base = next(o for o in BY_OUTPUT if o[0] == 0 and o[1] == 0)
    f0 = f(BY_OUTPUT[base])
    for (o1, o2), inv_t in BY_OUTPUT.items():
        if o2 == 0:
            lo[o1] = f(inv_t)
        if o1 == 0:
            hi[o2] = f(inv_t) ^ f0
    for (o1, o2), inv_t in BY_OUTPUT.items():
        assert lo[o1] ^ hi[o2] == f(inv_t)
    return lo, hi


def lin(mapping):
    return lambda x: mapping(x)


def from_inverse_to_std(inv_t):
    # inv_t is M(x^-1); the AES value of the inverse is M_INV[inv_t].
    return M_INV[inv_t]


rows = {}
rows['mask'] = [0x0f] * 16
rows['inv'] = INV
# The kernel's form of components(): both pairs have p = 1, so p/a is the one look-up INV[a];
# q/b is INV[b] for the first pair and Q1[b] for the second; the r·a and s·b terms of both
# pairs are finite nibbles, so they travel packed in one byte (first pair low, second high):
# RS_A[a] ^ RS_B[b]. q/b and p/a may be the 0x80 "infinity", which cannot be packed.
assert [p for p, _ in PAIRS] == [1, 1] and PAIRS[0][1] == 1
rows['q1'] = COMPONENT[1][1]
rows['rs_a'] = [COMPONENT[0][2][n] | (COMPONENT[1][2][n] << 4) for n in range(16)]
rows['rs_b'] = [COMPONENT[0][3][n] | (COMPONENT[1][3][n] << 4) for n in range(16)]


def kernel_components(t):
    """The nibbles y0, y1 with o1 = INV[y0], o2 = INV[y1]: the kernel stops here and looks
    up the output tables composed with INV (see composed_pair)."""
    a, b = t >> 4, t & 15
    ia, ib = shuffle(INV, a), shuffle(INV, b)
    rs = shuffle(rows['rs_a'], a) ^ shuffle(rows['rs_b'], b)
    x0 = shuffle(INV, ia ^ ib)
    x1 = shuffle(INV, ia ^ shuffle(rows['q1'], b))
    return (x0 ^ (rs & 15), x1 ^ (rs >> 4))


assert all(tuple(shuffle(INV, y) for y in kernel_components(t)) == components(t)
           for t in range(256))

# Encryption: S(x) and 2·S(x) in the tower, and S(x) in the standard basis for the last
# round. Decryption: 14, 11, 13 and 9 times InvS(y) in D, and InvS(y) for the last round.
D_LIN = [M[AFFINE_INV[x]] for x in range(256)]
D_CONST = M[AFFINE_INV[0x63]]
#
# The kernel looks the tables up at y0, y1 directly, composed with INV: C[y] = L[INV[y]].
# A y of 0x80 (infinity) makes the shuffle give 0 where L[INV[inf]] = L[0] is meant, and
# L[0] = f(1/0) = f(0) for both tables of a pair (components(0) = (0, 0)), so the composed
# tables hold f's linear part, which is 0 at 0, and f(0) comes as a separate constant: the
# round keys absorb it (the same in every byte, it passes the rotations unchanged).


def composed_pair(f):
    c = f(0)
    lo, hi = output_pair(lambda v: f(v) ^ c)
    assert lo[0] == 0 and hi[0] == 0
    compose_inv = lambda table: [shuffle(table, INV[y]) for y in range(16)]
    return compose_inv(lo), compose_inv(hi), c


CONSTS = {}
for name, f in (
        ('enc_s', lambda v: M[affine(M_INV[v]) ^ 0x63]),
        ('enc_e', lambda v: M[gf256_mul(2, affine(M_INV[v]) ^ 0x63)]),
        ('enc_last', lambda v: affine(M_INV[v]) ^ 0x63),
        ('dec_14', lambda v: D_LIN[gf256_mul(14, M_INV[v])]),
        ('dec_11', lambda v: D_LIN[gf256_mul(11, M_INV[v])]),
        ('dec_13', lambda v: D_LIN[gf256_mul(13, M_INV[v])]),
        ('dec_9', lambda v: D_LIN[gf256_mul(9, M_INV[v])]),
        ('dec_last', lambda v: M_INV[v])):
    lo, hi, c = composed_pair(f)
    rows[name + '_o1'] = lo
    rows[name + '_o2'] = hi
    CONSTS[name] = c
# A middle encryption round adds S's constant once: e + sv + c + rot1(e + c) holds the
# constants E + S + 0 + E. Decryption's maps are linear.
rows['enc_s_const'] = [CONSTS['enc_s']] * 16
rows['enc_last_const'] = [CONSTS['enc_last']] * 16
assert all(CONSTS[n] == 0 for n in CONSTS if n.startswith('dec'))

# Basis changes of a standard byte, by nibble: M, D's linear part, and D itself.
rows['m_lo'] = [M[n] for n in range(16)]
rows['m_hi'] = [M[n << 4] for n in range(16)]
rows['d_lo'] = [D_LIN[n] for n in range(16)]
rows['d_hi'] = [D_LIN[n << 4] for n in range(16)]
rows['d_const'] = [D_CONST] * 16

# Byte moves: AES state bytes are column-major (byte 4c + r).
rows['shift_rows'] = [r + 4 * ((c + r) % 4) for c in range(4) for r in range(4)]
rows['inv_shift_rows'] = [r + 4 * ((c - r) % 4) for c in range(4) for r in range(4)]
for k in (1, 2, 3):
    rows['rot%d' % k] = [((r + k) % 4) + 4 * c for c in range(4) for r in range(4)]


def compose(f, g):
    """The index vector of f after g: shuffling by it equals shuffling by g, then by f."""
    return [g[f[j]] for j in range(16)]


def power(f, n):
    r = list(range(16))
    for _ in range(n):
        r = compose(f, r)
    return r


# Encryption without a ShiftRows shuffle per round: after round r the kernel holds the state
# with the bytes moved by SR^-r, so SubBytes (bytewise) can run on it as it stands. Round r's
# column rotations act in those coordinates as SR^-r rot SR^r, its key is moved by SR^-r, and
# the last round's output is moved back by SR^(r+1). SR^4 is the identity: four of each.
SR = rows['shift_rows']
SR_INV = rows['inv_shift_rows']
assert power(SR, 4) == list(range(16)) and compose(SR, SR_INV) == list(range(16))
for k in range(4):
    for rot in (1, 2):
        rows['enc_rot%d_%d' % (rot, k)] = compose(power(SR_INV, k),
                                                   compose(rows['rot%d' % rot], power(SR, k)))
    rows['enc_key_perm_%d' % k] = power(SR_INV, k)
    rows['enc_out_perm_%d' % k] = power(SR, k)
rows['reverse_last_word'] = list(range(12)) + [15, 14, 13, 12]
rows['ctr_one'] = [0] * 12 + [1, 0, 0, 0]

# Self-check of the whole S-box path on every byte.
for x in range(256):
    t = M[x]
    y0, y1 = kernel_components(t)
    assert (shuffle(rows['enc_last_o1'], y0) ^ shuffle(rows['enc_last_o2'], y1) ^
            CONSTS['enc_last']) == SBOX[x]
    assert (shuffle(rows['enc_s_o1'], y0) ^ shuffle(rows['enc_s_o2'], y1) ^
            CONSTS['enc_s']) == M[SBOX[x]]
    d = D_LIN[x] ^ D_CONST
    y0, y1 = kernel_components(d)
    assert shuffle(rows['dec_last_o1'], y0) ^ shuffle(rows['dec_last_o2'], y1) == INV_SBOX[x]

print('/* Generated by vpaes_tables.py (LAMBDA = %d): do not edit. */' % LAMBDA)
names = list(rows)
print('enum {')
for i, n in enumerate(names):
    print('  VPAES_%s = %d,' % (n.upper(), i))
print('  VPAES_ROWS = %d' % len(names))
print('};')
print('static const uint8_t vpaes_consts[VPAES_ROWS][16] __attribute__((aligned(16))) = {')
for n in names:
    print('    /* %s */ {%s},' % (n, ', '.join('0x%02x' % v for v in rows[n])))
print('};')
