import os, random
import gmpy2
rng = random.Random(int.from_bytes(os.urandom(8), 'big'))
def key(pbits, qbits, e=65537):
    while True:
        p = int(gmpy2.next_prime(rng.getrandbits(pbits) | (3 << (pbits - 2))))
        q = int(gmpy2.next_prime(rng.getrandbits(qbits) | (3 << (qbits - 2))))
        phi = (p - 1) * (q - 1)
        if p != q and gmpy2.gcd(e, phi) == 1:
            break
    n = p * q
    d = pow(e, -1, phi)
    print('key', ' '.join('%X' % v for v in (n, e, d, p, q, d % (p - 1), d % (q - 1),
                                              pow(q, -1, p))))
    k = (n.bit_length() + 7) // 8
    for _ in range(4):
        x = rng.randrange(2, n - 1)
        print('op %s %s' % (x.to_bytes(k, 'big').hex(), pow(x, d, n).to_bytes(k, 'big').hex()))
key(512, 512)
key(1024, 1024)
key(960, 1088)
key(512, 512, 3)
