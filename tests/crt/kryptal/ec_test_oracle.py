import sys
CURVES = {
    713: (0xffffffffffffffffffffffffffffffff000000000000000000000001, 0xfffffffffffffffffffffffffffffffefffffffffffffffffffffffe, 0xb4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4, 0xb70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21, 0xbd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34, 0xffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d),
    415: (0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff, 0xffffffff00000001000000000000000000000000fffffffffffffffffffffffc, 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b, 0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296, 0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5, 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551),
    715: (0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff, 0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc, 0xb3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef, 0xaa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7, 0x3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f, 0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973),
    716: (0x1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff, 0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc, 0x51953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00, 0xc6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66, 0x11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650, 0x1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409),
    714: (0xfffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f, 0x0, 0x7, 0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798, 0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8, 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141),
    925: (0xd7c134aa264366862a18302575d1d787b09f075797da89f57ec8c0ff, 0x68a5e62ca9ce6c1c299803a6c1530b514e182ad8b0042a59cad29f43, 0x2580f63ccfe44138870713b1a92369e33e2135d266dbb372386c400b, 0xd9029ad2c7e5cf4340823b2a87dc68c9e4ce3174c1e6efdee12c07d, 0x58aa56f772c0726f24c6b89e4ecdac24354b9e99caa3f6d3761402cd, 0xd7c134aa264366862a18302575d0fb98d116bc4b6ddebca3a5a7939f),
    927: (0xa9fb57dba1eea9bc3e660a909d838d726e3bf623d52620282013481d1f6e5377, 0x7d5a0975fc2c3057eef67530417affe7fb8055c126dc5c6ce94a4b44f330b5d9, 0x26dc5c6ce94a4b44f330b5d9bbd77cbf958416295cf7e1ce6bccdc18ff8c07b6, 0x8bd2aeb9cb7e57cb2c4b482ffc81b7afb9de27e1e3bd23c23a4453bd9ace3262, 0x547ef835c3dac4fd97f8461a14611dc9c27745132ded8e545c1d54c72f046997, 0xa9fb57dba1eea9bc3e660a909d838d718c397aa3b561a6f7901e0e82974856a7),
    929: (0xd35e472036bc4fb7e13c785ed201e065f98fcfa6f6f40def4f92b9ec7893ec28fcd412b1f1b32e27, 0x3ee30b568fbab0f883ccebd46d3f3bb8a2a73513f5eb79da66190eb085ffa9f492f375a97d860eb4, 0x520883949dfdbc42d3ad198640688a6fe13f41349554b49acc31dccd884539816f5eb4ac8fb1f1a6, 0x43bd7e9afb53d8b85289bcc48ee5bfe6f20137d10a087eb6e7871e2a10a599c710af8d0d39e20611, 0x14fdd05545ec1cc8ab4093247f77275e0743ffed117182eaa9c77877aaac6ac7d35245d1692e8ee1, 0xd35e472036bc4fb7e13c785ed201e065f98fcfa5b68f12a32d482ec7ee8658e98691555b44c59311),
    931: (0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b412b1da197fb71123acd3a729901d1a71874700133107ec53, 0x7bc382c63d8c150c3c72080ace05afa0c2bea28e4fb22787139165efba91f90f8aa5814a503ad4eb04a8c7dd22ce2826, 0x4a8c7dd22ce28268b39b55416f0447c2fb77de107dcd2a62e880ea53eeb62d57cb4390295dbc9943ab78696fa504c11, 0x1d1c64f068cf45ffa2a63a81b7c13f6b8847a3e77ef14fe3db7fcafe0cbd10e8e826e03436d646aaef87b2e247d4af1e, 0x8abe1d7520f9c2a45cb1eb8e95cfd55262b70b29feec5864e19c054ff99129280e4646217791811142820341263c5315, 0x8cb91e82a3386d280f5d6f7e50e641df152f7109ed5456b31f166e6cac0425a7cf3ab6af6b7fc3103b883202e9046565),
    933: (0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca703308717d4d9b009bc66842aecda12ae6a380e62881ff2f2d82c68528aa6056583a48f3, 0x7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94ca, 0x3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94cadc083e67984050b75ebae5dd2809bd638016f723, 0x81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0d48d50d1687b93b97d5f7c6d5047406a5e688b352209bcb9f822, 0x7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a2763aed1ca2b2fa8f0540678cd1e0f3ad80892, 0xaadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870553e5c414ca92619418661197fac10471db1d381085ddaddb58796829ca90069),
}
def add(c, P, Q):
    p, a = c[0], c[1]
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q:
        l = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def mul(c, k, P):
    R = None
    while k:
        if k & 1: R = add(c, R, P)
        P = add(c, P, P); k >>= 1
    return R
def on_curve(c, P):
    p, a, b = c[0], c[1], c[2]
    return P is None or (P[1] ** 2 - P[0] ** 3 - a * P[0] - b) % p == 0
def pt(x, y):
    return None if x == 'inf' else (int(x, 16), int(y, 16))
checked = bad = 0
for line in open(sys.argv[1]):
    t = line.split()
    if not t: continue
    ok = True
    if t[0] == 'defcurve':   # nid p a b gx gy n
        CURVES[int(t[1])] = tuple(int(v, 16) for v in t[2:8])
        continue
    if t[0] == 'params':     # nid p a b gx gy n degree
        c = CURVES[int(t[1])]
        G = (c[3], c[4])
        ok = tuple(int(v, 16) for v in t[2:8]) == c and int(t[8]) == c[0].bit_length() \
            and on_curve(c, G) and mul(c, c[5], G) is None
    elif t[0] == 'lin':      # nid x y [k px py]...: sum of k_i P_i, P = 'g' for the generator
        c = CURVES[int(t[1])]
        R = pt(t[2], t[3])
        S = None
        i = 4
        while i < len(t):
            k = int(t[i], 16)
            P = (c[3], c[4]) if t[i + 1] == 'g' else pt(t[i + 1], t[i + 2])
            ok = ok and on_curve(c, P)
            S = add(c, S, mul(c, k, P))
            i += 2 if t[i + 1] == 'g' else 3
        ok = ok and S == R and on_curve(c, R)
    elif t[0] == 'inv':      # n x r: r = x^-1 R mod n in Montgomery form, R = 2^(64 w)
        n, x, w, r = int(t[1], 16), int(t[2], 16), int(t[3]), int(t[4], 16)
        ok = r == pow(x, -1, n) * pow(2, 64 * w, n) % n
    elif t[0] == 'ecdsa':    # nid qx qy r s digest: a valid ECDSA signature of the digest
        c = CURVES[int(t[1])]
        n = c[5]
        Q = pt(t[2], t[3])
        r, s = int(t[4], 16), int(t[5], 16)
        d = bytes.fromhex(t[6]) if len(t) > 6 else b''
        bits = n.bit_length()
        d = d[:(bits + 7) // 8]
        z = int.from_bytes(d, 'big') if d else 0
        if 8 * len(d) > bits: z >>= 8 * len(d) - bits
        ok = on_curve(c, Q) and 0 < r < n and 0 < s < n
        if ok:
            w = pow(s, -1, n)
            R = add(c, mul(c, z * w % n, (c[3], c[4])), mul(c, r * w % n, Q))
            ok = R is not None and R[0] % n == r
    elif t[0] == 'hash':     # name data digest: hashlib's digest of the bytes
        import hashlib
        ok = hashlib.new(t[1], bytes.fromhex(t[2])).hexdigest() == t[3]
    elif t[0] == 'modop':    # p a b sum diff: (a + b) mod p and (a - b) mod p
        p, a, b, s, d = (int(v, 16) for v in t[1:6])
        ok = s == (a + b) % p and d == (a - b) % p
    else:
        ok = False
    checked += 1
    if not ok:
        bad += 1
        if bad <= 10: print('MISMATCH', line.strip()[:400])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
