import hashlib, sys
q = 3329
def br7(i): return int(format(i, '07b')[::-1], 2)
ZETA = [pow(17, br7(i), q) for i in range(128)]
GAMMA = [pow(17, 2 * br7(i) + 1, q) for i in range(128)]
PARAMS = {2: (3, 2, 10, 4), 3: (2, 2, 10, 4), 4: (2, 2, 11, 5)}

def H(b): return hashlib.sha3_256(b).digest()
def G(b):
    d = hashlib.sha3_512(b).digest()
    return d[:32], d[32:]
def J(b): return hashlib.shake_256(b).digest(32)
def PRF(eta, s, n): return hashlib.shake_256(s + bytes([n])).digest(64 * eta)

def byte_encode(F, d):
    x = 0
    for i, f in enumerate(F):
        x |= (f % (1 << d)) << (d * i)
    return x.to_bytes(32 * d, 'little')
def byte_decode(B, d):
    x = int.from_bytes(B, 'little')
    m = q if d == 12 else (1 << d)
    return [((x >> (d * i)) & ((1 << d) - 1)) % m for i in range(256)]
def compress(x, d): return ((x << (d + 1)) + q) // (2 * q) % (1 << d)
def decompress(y, d): return (2 * y * q + (1 << d)) >> (d + 1)

def sample_ntt_count(B):
    stream = hashlib.shake_128(B).digest(168 * 12)
    a, i = [], 0
    while len(a) < 256:
        c = stream[i:i + 3]; i += 3
        d1 = c[0] + 256 * (c[1] % 16); d2 = c[1] // 16 + 16 * c[2]
        if d1 < q: a.append(d1)
        if d2 < q and len(a) < 256: a.append(d2)
    return a, i
def sample_ntt(B): return sample_ntt_count(B)[0]
def cbd(B, eta):
    b = [(B[i // 8] >> (i % 8)) & 1 for i in range(8 * len(B))]
    return [(sum(b[2 * i * eta + j] for j in range(eta)) -
             sum(b[2 * i * eta + eta + j] for j in range(eta))) % q for i in range(256)]
def ntt(f):
    f = list(f); i = 1; l = 128
    while l >= 2:
        for s in range(0, 256, 2 * l):
            z = ZETA[i]; i += 1
            for j in range(s, s + l):
                t = z * f[j + l] % q
                f[j + l] = (f[j] - t) % q; f[j] = (f[j] + t) % q
        l //= 2
    return f
def intt(f):
    f = list(f); i = 127; l = 2
    while l <= 128:
        for s in range(0, 256, 2 * l):
            z = ZETA[i]; i -= 1
            for j in range(s, s + l):
                t = f[j]
                f[j] = (t + f[j + l]) % q; f[j + l] = z * (f[j + l] - t) % q
        l *= 2
    return [x * 3303 % q for x in f]
def mul(f, g):
    h = [0] * 256
    for i in range(128):
        a0, a1, b0, b1 = f[2 * i], f[2 * i + 1], g[2 * i], g[2 * i + 1]
        h[2 * i] = (a0 * b0 + a1 * b1 * GAMMA[i]) % q
        h[2 * i + 1] = (a0 * b1 + a1 * b0) % q
    return h
def add(a, b): return [(x + y) % q for x, y in zip(a, b)]
def sub(a, b): return [(x - y) % q for x, y in zip(a, b)]

def matrix(rho, k):
    return [[sample_ntt(rho + bytes([j, i])) for j in range(k)] for i in range(k)]

def pke_keygen(d, k):
    eta1 = PARAMS[k][0]
    rho, sigma = G(d + bytes([k]))
    A = matrix(rho, k)
    s = [cbd(PRF(eta1, sigma, n), eta1) for n in range(k)]
    e = [cbd(PRF(eta1, sigma, k + n), eta1) for n in range(k)]
    sh = [ntt(x) for x in s]; eh = [ntt(x) for x in e]
    t = []
    for i in range(k):
        acc = eh[i]
        for j in range(k): acc = add(acc, mul(A[i][j], sh[j]))
        t.append(acc)
    ek = b''.join(byte_encode(x, 12) for x in t) + rho
    dk = b''.join(byte_encode(x, 12) for x in sh)
    return ek, dk

def pke_encrypt(ek, m, r, k):
    eta1, eta2, du, dv = PARAMS[k]
    t = [byte_decode(ek[384 * i:384 * i + 384], 12) for i in range(k)]
    rho = ek[384 * k:]
    A = matrix(rho, k)
    y = [cbd(PRF(eta1, r, n), eta1) for n in range(k)]
    e1 = [cbd(PRF(eta2, r, k + n), eta2) for n in range(k)]
    e2 = cbd(PRF(eta2, r, 2 * k), eta2)
    yh = [ntt(x) for x in y]
    u = []
    for i in range(k):
        acc = [0] * 256
        for j in range(k): acc = add(acc, mul(A[j][i], yh[j]))
        u.append(add(intt(acc), e1[i]))
    mu = [decompress(x, 1) for x in byte_decode(m, 1)]
    acc = [0] * 256
    for j in range(k): acc = add(acc, mul(t[j], yh[j]))
    v = add(add(intt(acc), e2), mu)
    c1 = b''.join(byte_encode([compress(x, du) for x in ui], du) for ui in u)
    return c1 + byte_encode([compress(x, dv) for x in v], dv)

def pke_decrypt(dk, c, k):
    eta1, eta2, du, dv = PARAMS[k]
    u = [[decompress(x, du) for x in byte_decode(c[32 * du * i:32 * du * (i + 1)], du)] for i in range(k)]
    v = [decompress(x, dv) for x in byte_decode(c[32 * du * k:], dv)]
    s = [byte_decode(dk[384 * i:384 * i + 384], 12) for i in range(k)]
    acc = [0] * 256
    for j in range(k): acc = add(acc, mul(s[j], ntt(u[j])))
    w = sub(v, intt(acc))
    return byte_encode([compress(x, 1) for x in w], 1)

def keygen(dz, k):
    ek, dkp = pke_keygen(dz[:32], k)
    return ek, dkp + ek + H(ek) + dz[32:]
def encaps(ek, m, k):
    K, r = G(m + H(ek))
    return pke_encrypt(ek, m, r, k), K
def decaps(dk, c, k):
    dkp = dk[:384 * k]; ek = dk[384 * k:768 * k + 32]
    h = dk[768 * k + 32:768 * k + 64]; z = dk[768 * k + 64:]
    m = pke_decrypt(dkp, c, k)
    K, r = G(m + h)
    Kbar = J(z + c)
    return K if pke_encrypt(ek, m, r, k) == c else Kbar

for line in sys.stdin:
    f = line.split()
    if not f: continue
    op = f[0]
    if op == 'kat':
        k = int(f[1]); dz = bytes.fromhex(f[2]); m = bytes.fromhex(f[3])
        ek, dk = keygen(dz, k)
        c, K = encaps(ek, m, k)
        assert decaps(dk, c, k) == K
        bad = bytearray(c); bad[5] ^= 1; bad = bytes(bad)
        Kbar = decaps(dk, bad, k)
        assert Kbar == J(dz[32:] + bad)
        print(ek.hex(), dk.hex(), c.hex(), K.hex(), Kbar.hex())
    elif op == 'decaps':
        k = int(f[1])
        print(decaps(bytes.fromhex(f[3]), bytes.fromhex(f[2]), k).hex())
    elif op == 'sample':
        a, n = sample_ntt_count(bytes.fromhex(f[1]))
        print(n, ' '.join(map(str, a)))
    elif op == 'longrho':
        k = int(f[1]); ctr = 0
        while True:
            rho = hashlib.shake_128(b'long stream %d' % ctr).digest(32); ctr += 1
            if any(sample_ntt_count(rho + bytes([j, i]))[1] > 504 for i in range(k) for j in range(k)):
                print(rho.hex()); break
    elif op == 'ntt':
        print(' '.join(map(str, ntt([int(x) % q for x in f[1:257]]))))
    elif op == 'basemul':
        k = int(f[1]); vals = [int(x) % q for x in f[2:]]
        acc = [0] * 256
        for j in range(k):
            acc = add(acc, mul(vals[256 * j:256 * j + 256], vals[256 * (k + j):256 * (k + j) + 256]))
        print(' '.join(str(x * 169 % q) for x in acc))
    sys.stdout.flush()
