import sys
import gmpy2

def h(s):
    return -int(s[1:], 16) if s.startswith('-') else int(s, 16)

checked = bad = 0
for line in open(sys.argv[1]):
    t = line.split()
    if not t:
        continue
    op, v = t[0], [h(x) for x in t[1:]]
    if op == 'pow':      # a p m r: a^|p| mod m, by python and by gmpy2
        a, p, m, r = v
        ok = pow(a, abs(p), m) == r and int(gmpy2.powmod(a, abs(p), m)) == r
    elif op == 'pow2':   # a1 p1 a2 p2 m r: a1^p1 a2^p2 mod m
        a1, p1, a2, p2, m, r = v
        ok = pow(a1, p1, m) * pow(a2, p2, m) % m == r and \
            int(gmpy2.powmod(a1, p1, m) * gmpy2.powmod(a2, p2, m) % m) == r
    elif op == 'exp':    # a p r: a^p
        ok = v[0] ** v[1] == v[2]
    elif op == 'mont':   # a b n bits r: a b 2^-bits mod n, fully reduced
        a, b, n, bits, r = v
        ok = r == a * b * pow(2, -bits, n) % n
    elif op == 'cong':   # a b n bits bound r: r = a b 2^-bits (mod n) and r < bound
        a, b, n, bits, bound, r = v
        ok = (r - a * b * pow(2, -bits, n)) % n == 0 and 0 <= r < bound
    elif op == 'power5': # a b n bits r: five squarings and a product, a^32 b 2^(-32 bits)
        a, b, n, bits, r = v
        ok = (r - pow(a, 32, n) * b * pow(2, -32 * bits, n)) % n == 0 and 0 <= r < (1 << bits)
    elif op == 'rr':     # n w rr: 2^(128 w) mod n
        ok = pow(2, 128 * v[1], v[0]) == v[2]
    else:
        ok = False
    checked += 1
    if not ok:
        bad += 1
        if bad <= 10:
            print('MISMATCH', line.strip()[:300])
print('CHECKED', checked)
sys.exit(1 if bad else 0)
