# Ed25519, Ed25519ctx and Ed25519ph signing written from RFC 8032 in plain Python: the
# outside reference for the variants no packaged library offers. Reads "seed,message,flag,
# context" lines (hex; flag - for pure Ed25519, 0 for ctx, 1 for ph) and prints the public
# key and signature.
import hashlib, sys
p = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
d = -121665 * pow(121666, p - 2, p) % p
def inv(x): return pow(x, p - 2, p)
def add(P, Q):
    X1, Y1, Z1, T1 = P; X2, Y2, Z2, T2 = Q
    A = (Y1 - X1) * (Y2 - X2) % p; B = (Y1 + X1) * (Y2 + X2) % p
    C = T1 * 2 * d * T2 % p; D = Z1 * 2 * Z2 % p
    E, F, G, H = B - A, D - C, D + C, B + A
    return (E * F % p, G * H % p, F * G % p, E * H % p)
def mul(s, P):
    Q = (0, 1, 1, 0)
    while s > 0:
        if s & 1: Q = add(Q, P)
        P = add(P, P); s >>= 1
    return Q
gy = 4 * inv(5) % p
x2 = (gy * gy - 1) * inv(d * gy * gy + 1) % p
gx = pow(x2, (p + 3) // 8, p)
if (gx * gx - x2) % p: gx = gx * pow(2, (p - 1) // 4, p) % p
if gx & 1: gx = p - gx
G = (gx, gy, 1, gx * gy % p)
def enc(P):
    X, Y, Z, T = P; zi = inv(Z); x = X * zi % p; y = Y * zi % p
    return (y | ((x & 1) << 255)).to_bytes(32, 'little')
def H(m): return hashlib.sha512(m).digest()
def sign(seed, msg, flag, ctx):
    dom = b'' if flag is None else b'SigEd25519 no Ed25519 collisions' + bytes([flag, len(ctx)]) + ctx
    h = H(seed); a = int.from_bytes(h[:32], 'little'); a &= (1 << 254) - 8; a |= 1 << 254
    A = enc(mul(a, G))
    if flag == 1: msg = H(msg)
    r = int.from_bytes(H(dom + h[32:] + msg), 'little') % L
    R = enc(mul(r, G))
    k = int.from_bytes(H(dom + R + A + msg), 'little') % L
    return A, R + ((r + k * a) % L).to_bytes(32, 'little')
for line in sys.stdin:
    seed, msg, flag, ctx = line.strip().split(',')
    A, sig = sign(bytes.fromhex(seed), bytes.fromhex(msg), None if flag == '-' else int(flag), bytes.fromhex(ctx))
    print(A.hex(), sig.hex())
