#!/usr/bin/env python3
"""A plain reference of ML-DSA for the tests: integers mod q, lists, hashlib's SHAKE.

Reads one command a line from standard input and writes one answer a line:
  keygen SET XI                   -> PK SK
  sign SET SK MPRIME RND          -> SIG
  verify SET PK MPRIME SIG        -> 1 or 0
  mu SET PK MPRIME                -> MU  (H(H(pk, 64) || M', 64))
  selftest                        -> the transform constants the tests check
SET is 44, 65 or 87; byte strings are hex ("-" for empty).
"""
import hashlib
import sys

Q = 8380417
N = 256
D = 13
ZETA = 1753

PARAMS = {
    44: dict(k=4, l=4, eta=2, tau=39, lam=128, gamma1=1 << 17, gamma2=(Q - 1) // 88, omega=80),
    65: dict(k=6, l=5, eta=4, tau=49, lam=192, gamma1=1 << 19, gamma2=(Q - 1) // 32, omega=55),
    87: dict(k=8, l=7, eta=2, tau=60, lam=256, gamma1=1 << 19, gamma2=(Q - 1) // 32, omega=75),
}


def brv8(k):
    return int('{:08b}'.format(k)[::-1], 2)


ZETAS = [pow(ZETA, brv8(k), Q) for k in range(256)]


def H(data, n):
    return hashlib.shake_256(data).digest(n)


def G(data, n):
    return hashlib.shake_128(data).digest(n)


def mod_pm(r, alpha):
    """The representative of r mod alpha in (-alpha/2, alpha/2]."""
    r %= alpha
    return r - alpha if r > alpha // 2 else r


# Algorithms 41 and 42.
def ntt(w):
    a = list(w)
    k = 0
    length = 128
    while length >= 1:
        start = 0
        while start < 256:
            k += 1
            z = ZETAS[k]
            for j in range(start, start + length):
                t = z * a[j + length] % Q
                a[j + length] = (a[j] - t) % Q
                a[j] = (a[j] + t) % Q
            start += 2 * length
        length //= 2
    return a


def intt(w):
    a = list(w)
    k = 256
    length = 1
    while length < 256:
        start = 0
        while start < 256:
            k -= 1
            z = -ZETAS[k]
            for j in range(start, start + length):
                t = a[j]
                a[j] = (t + a[j + length]) % Q
                a[j + length] = (t - a[j + length]) % Q
                a[j + length] = z * a[j + length] % Q
            start += 2 * length
        length *= 2
    f = 8347681  # 256^-1 mod q
    return [x * f % Q for x in a]


def pmul(a, b):
    return [x * y % Q for x, y in zip(a, b)]


def padd(a, b):
    return [(x + y) % Q for x, y in zip(a, b)]


def psub(a, b):
    return [(x - y) % Q for x, y in zip(a, b)]


# Bit packing (Algorithms 16-19), little-endian fields.
def pack(vals, bits):
    acc = 0
    for i, v in enumerate(vals):
        acc |= v << (bits * i)
    return acc.to_bytes(bits * len(vals) // 8, 'little')


def unpack(data, bits, count=256):
    acc = int.from_bytes(data, 'little')
    mask = (1 << bits) - 1
    return [(acc >> (bits * i)) & mask for i in range(count)]


def simple_bit_pack(w, b):
    return pack(w, b.bit_length())


def bit_pack(w, a, b):
    return pack([b - x for x in w], (a + b).bit_length())


def bit_unpack(data, a, b):
    return [b - x for x in unpack(data, (a + b).bit_length())]


def signed(x):
    return mod_pm(x, Q)


# Algorithms 29-34.
def sample_in_ball(rho, tau):
    shake = hashlib.shake_256(rho)
    stream = shake.digest(8 + 2000)
    signs = int.from_bytes(stream[:8], 'little')
    pos = 8
    c = [0] * 256
    for i in range(256 - tau, 256):
        while True:
            if pos >= len(stream):
                stream = shake.digest(len(stream) * 2)
            j = stream[pos]
            pos += 1
            if j <= i:
                break
        c[i] = c[j]
        c[j] = (1 - 2 * (signs & 1)) % Q
        signs >>= 1
    return c


def rej_ntt_poly(seed):
    out = []
    n = 840
    stream = G(seed, n)
    pos = 0
    while len(out) < 256:
        if pos + 3 > len(stream):
            n *= 2
            stream = G(seed, n)
        t = stream[pos] | stream[pos + 1] << 8 | (stream[pos + 2] & 0x7f) << 16
        pos += 3
        if t < Q:
            out.append(t)
    return out


def coeff_from_half_byte(b, eta):
    if eta == 2 and b < 15:
        return 2 - (b % 5)
    if eta == 4 and b < 9:
        return 4 - b
    return None


def rej_bounded_poly(seed, eta):
    out = []
    n = 272
    stream = H(seed, n)
    pos = 0
    while len(out) < 256:
        if pos >= len(stream):
            n *= 2
            stream = H(seed, n)
        z = stream[pos]
        pos += 1
        for half in (z & 15, z >> 4):
            v = coeff_from_half_byte(half, eta)
            if v is not None and len(out) < 256:
                out.append(v % Q)
    return out


def expand_a(rho, p):
    return [[rej_ntt_poly(rho + bytes([s, r])) for s in range(p['l'])] for r in range(p['k'])]


def expand_s(rho, p):
    s1 = [rej_bounded_poly(rho + r.to_bytes(2, 'little'), p['eta']) for r in range(p['l'])]
    s2 = [rej_bounded_poly(rho + (r + p['l']).to_bytes(2, 'little'), p['eta'])
          for r in range(p['k'])]
    return s1, s2


def expand_mask(rho, mu, p):
    c = 1 + (p['gamma1'] - 1).bit_length()
    out = []
    for r in range(p['l']):
        v = H(rho + (mu + r).to_bytes(2, 'little'), 32 * c)
        out.append([x % Q for x in bit_unpack(v, p['gamma1'] - 1, p['gamma1'])])
    return out


# Algorithms 35-40.
def power2round(r):
    rp = r % Q
    r0 = mod_pm(rp, 1 << D)
    return (rp - r0) >> D, r0


def decompose(r, gamma2):
    rp = r % Q
    r0 = mod_pm(rp, 2 * gamma2)
    if rp - r0 == Q - 1:
        return 0, r0 - 1
    return (rp - r0) // (2 * gamma2), r0


def high_bits(r, gamma2):
    return decompose(r, gamma2)[0]


def low_bits(r, gamma2):
    return decompose(r, gamma2)[1]


def make_hint(z, r, gamma2):
    return 1 if high_bits(r, gamma2) != high_bits(r + z, gamma2) else 0


def use_hint(h, r, gamma2):
    m = (Q - 1) // (2 * gamma2)
    r1, r0 = decompose(r, gamma2)
    if h == 1 and r0 > 0:
        return (r1 + 1) % m
    if h == 1 and r0 <= 0:
        return (r1 - 1) % m
    return r1


# Encodings (Algorithms 20-28).
def hint_bit_pack(h, p):
    y = bytearray(p['omega'] + p['k'])
    index = 0
    for i in range(p['k']):
        for j in range(256):
            if h[i][j]:
                y[index] = j
                index += 1
        y[p['omega'] + i] = index
    return bytes(y)


def hint_bit_unpack(y, p):
    omega, k = p['omega'], p['k']
    h = [[0] * 256 for _ in range(k)]
    index = 0
    for i in range(k):
        if y[omega + i] < index or y[omega + i] > omega:
            return None
        first = index
        while index < y[omega + i]:
            if index > first and y[index - 1] >= y[index]:
                return None
            h[i][y[index]] = 1
            index += 1
    for i in range(index, omega):
        if y[i] != 0:
            return None
    return h


def pk_encode(rho, t1):
    return rho + b''.join(simple_bit_pack(t, (1 << 10) - 1) for t in t1)


def pk_decode(pk, p):
    rho = pk[:32]
    t1 = [unpack(pk[32 + 320 * i:32 + 320 * (i + 1)], 10) for i in range(p['k'])]
    return rho, t1


def sk_encode(rho, key, tr, s1, s2, t0, p):
    eta = p['eta']
    out = rho + key + tr
    for s in s1 + s2:
        out += bit_pack([signed(x) for x in s], eta, eta)
    for t in t0:
        out += bit_pack([signed(x) for x in t], (1 << (D - 1)) - 1, 1 << (D - 1))
    return out


def sk_decode(sk, p):
    eta, k, l = p['eta'], p['k'], p['l']
    rho, key, tr = sk[:32], sk[32:64], sk[64:128]
    blen = 32 * (2 * eta).bit_length()
    pos = 128
    s = []
    for _ in range(k + l):
        s.append([x % Q for x in bit_unpack(sk[pos:pos + blen], eta, eta)])
        pos += blen
    t0 = []
    for _ in range(k):
        t0.append([x % Q for x in bit_unpack(sk[pos:pos + 416], (1 << (D - 1)) - 1, 1 << (D - 1))])
        pos += 416
    return rho, key, tr, s[:l], s[l:], t0


def w1_encode(w1, p):
    m = (Q - 1) // (2 * p['gamma2']) - 1
    return b''.join(simple_bit_pack(w, m) for w in w1)


def sig_encode(ctilde, z, h, p):
    g1 = p['gamma1']
    out = ctilde
    for zz in z:
        out += bit_pack([signed(x) for x in zz], g1 - 1, g1)
    return out + hint_bit_pack(h, p)


def sig_decode(sig, p):
    g1 = p['gamma1']
    clen = p['lam'] // 4
    zlen = 32 * (1 + (g1 - 1).bit_length())
    ctilde = sig[:clen]
    pos = clen
    z = []
    for _ in range(p['l']):
        z.append([x % Q for x in bit_unpack(sig[pos:pos + zlen], g1 - 1, g1)])
        pos += zlen
    return ctilde, z, hint_bit_unpack(sig[pos:], p)


def inf_norm(polys):
    return max(abs(signed(x)) for poly in polys for x in poly)


def mat_vec(a_hat, v_hat):
    out = []
    for row in a_hat:
        acc = [0] * 256
        for a, v in zip(row, v_hat):
            acc = padd(acc, pmul(a, v))
        out.append(acc)
    return out


# Algorithm 6.
def keygen_internal(xi, p):
    seed = H(xi + bytes([p['k'], p['l']]), 128)
    rho, rhop, key = seed[:32], seed[32:96], seed[96:]
    a_hat = expand_a(rho, p)
    s1, s2 = expand_s(rhop, p)
    t = [padd(intt(x), y) for x, y in zip(mat_vec(a_hat, [ntt(s) for s in s1]), s2)]
    t1 = [[power2round(x)[0] for x in poly] for poly in t]
    t0 = [[power2round(x)[1] % Q for x in poly] for poly in t]
    pk = pk_encode(rho, t1)
    tr = H(pk, 64)
    return pk, sk_encode(rho, key, tr, s1, s2, t0, p)


# Algorithm 7.
def sign_internal(sk, mprime, rnd, p):
    rho, key, tr, s1, s2, t0 = sk_decode(sk, p)
    s1h, s2h, t0h = [ntt(s) for s in s1], [ntt(s) for s in s2], [ntt(t) for t in t0]
    a_hat = expand_a(rho, p)
    mu = H(tr + mprime, 64)
    rhopp = H(key + rnd + mu, 64)
    kappa = 0
    g1, g2, beta = p['gamma1'], p['gamma2'], p['tau'] * p['eta']
    while True:
        y = expand_mask(rhopp, kappa, p)
        w = [intt(x) for x in mat_vec(a_hat, [ntt(v) for v in y])]
        w1 = [[high_bits(x, g2) for x in poly] for poly in w]
        ctilde = H(mu + w1_encode(w1, p), p['lam'] // 4)
        c_hat = ntt(sample_in_ball(ctilde, p['tau']))
        cs1 = [intt(pmul(c_hat, s)) for s in s1h]
        cs2 = [intt(pmul(c_hat, s)) for s in s2h]
        z = [padd(a, b) for a, b in zip(y, cs1)]
        r0 = [[low_bits(x, g2) for x in psub(a, b)] for a, b in zip(w, cs2)]
        kappa += p['l']
        if inf_norm(z) >= g1 - beta or max(abs(x) for poly in r0 for x in poly) >= g2 - beta:
            continue
        ct0 = [intt(pmul(c_hat, t)) for t in t0h]
        h = [[make_hint((-x) % Q, (a - b + x) % Q, g2) for x, a, b in zip(ct, ww, cc)]
             for ct, ww, cc in zip(ct0, w, cs2)]
        if inf_norm(ct0) >= g2 or sum(map(sum, h)) > p['omega']:
            continue
        return sig_encode(ctilde, z, h, p)


# Algorithm 8.
def verify_internal(pk, mprime, sig, p):
    rho, t1 = pk_decode(pk, p)
    ctilde, z, h = sig_decode(sig, p)
    if h is None:
        return False
    if inf_norm(z) >= p['gamma1'] - p['tau'] * p['eta']:
        return False
    a_hat = expand_a(rho, p)
    tr = H(pk, 64)
    mu = H(tr + mprime, 64)
    c_hat = ntt(sample_in_ball(ctilde, p['tau']))
    az = mat_vec(a_hat, [ntt(v) for v in z])
    w1 = []
    for i in range(p['k']):
        ct1 = pmul(c_hat, ntt([(x << D) % Q for x in t1[i]]))
        wa = intt(psub(az[i], ct1))
        w1.append([use_hint(hh, x, p['gamma2']) for hh, x in zip(h[i], wa)])
    return H(mu + w1_encode(w1, p), p['lam'] // 4) == ctilde


def hexin(s):
    return b'' if s == '-' else bytes.fromhex(s)


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == 'selftest':
            print(' '.join(str(ZETAS[k]) for k in range(1, 4)))
            continue
        p = PARAMS[int(f[1])]
        if f[0] == 'keygen':
            pk, sk = keygen_internal(hexin(f[2]), p)
            print(pk.hex(), sk.hex())
        elif f[0] == 'sign':
            print(sign_internal(hexin(f[2]), hexin(f[3]), hexin(f[4]), p).hex())
        elif f[0] == 'verify':
            print(1 if verify_internal(hexin(f[2]), hexin(f[3]), hexin(f[4]), p) else 0)
        elif f[0] == 'mu':
            print(H(H(hexin(f[2]), 64) + hexin(f[3]), 64).hex())
        sys.stdout.flush()


if __name__ == '__main__':
    main()
