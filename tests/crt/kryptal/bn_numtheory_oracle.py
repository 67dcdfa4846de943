import math
import sys
import gmpy2

def h(s):
    return int(s, 16)

checked = 0
bad = []
for line in open(sys.argv[1]):
    t = line.split()
    if not t:
        continue
    op = t[0]
    if op == 'inv':
        a, n = h(t[1]), h(t[2])
        try:
            want = pow(a, -1, n)
        except ValueError:
            want = None
        ok = t[3] == 'ERR' if want is None else t[3] != 'ERR' and h(t[3]) == want
    elif op == 'gcd':
        ok = math.gcd(h(t[1]), h(t[2])) == h(t[3])
    elif op == 'lcm':
        ok = math.lcm(h(t[1]), h(t[2])) == h(t[3])
    elif op == 'jac':
        ok = int(gmpy2.jacobi(h(t[1]), h(t[2]))) == int(t[3])
    elif op == 'isqrt':
        ok = math.isqrt(h(t[1])) == h(t[2])
    elif op == 'msqrt':
        a, p, r = h(t[1]), h(t[2]), h(t[3])
        ok = gmpy2.is_prime(p, 50) and 0 <= r < p and (r * r - a) % p == 0
    elif op == 'nonsq':
        a, p = h(t[1]), h(t[2])
        ok = gmpy2.is_prime(p, 50) and gmpy2.legendre(a, p) == -1
    elif op == 'prime':
        ok = bool(gmpy2.is_prime(h(t[1]), 50)) == (t[2] == '1')
    elif op == 'mod':
        ok = h(t[1]) % h(t[2]) == h(t[3])
    else:
        ok = False
    checked += 1
    if not ok:
        bad.append(line.strip())
for b in bad[:20]:
    print('MISMATCH', b)
if bad:
    sys.exit(1)
print('CHECKED', checked)
