import hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def enc(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()

def inc(v, n=1):
    c = (int.from_bytes(v[12:], 'big') + n) % 2**32
    return v[:12] + c.to_bytes(4, 'big')

class Drbg:
    def update(self, data):
        temp = b''
        for _ in range(3):
            self.v = inc(self.v)
            temp += enc(self.key, self.v)
        data = data + bytes(48 - len(data))
        temp = bytes(a ^ b for a, b in zip(temp, data))
        self.key, self.v = temp[:32], temp[32:]
    def init(self, entropy, pers):
        self.key, self.v = bytes(32), bytes(16)
        pers = pers + bytes(48 - len(pers))
        self.update(bytes(a ^ b for a, b in zip(entropy, pers)))
        self.rc = 1
    def reseed(self, entropy, add):
        add = add + bytes(48 - len(add))
        self.update(bytes(a ^ b for a, b in zip(entropy, add)))
        self.rc = 1
    def generate(self, n, add):
        if add:
            self.update(add)
        out = b''
        while len(out) < n:
            self.v = inc(self.v)
            out += enc(self.key, self.v)
        self.update(add)
        self.rc += 1
        return out[:n]

d = Drbg()
for line in open(sys.argv[1]):
    f = line.split()
    h = lambda i: bytes.fromhex(f[i]) if len(f) > i and f[i] != '-' else b''
    extra = ''
    if f[0] == 'init':
        d.init(h(1), h(2))
    elif f[0] == 'reseed':
        d.reseed(h(1), h(2))
    elif f[0] == 'setctr':
        d.v = h(1)
    elif f[0] == 'gen':
        extra = ' ' + hashlib.sha256(d.generate(int(f[1]), h(2))).hexdigest()
    print(enc(d.key, bytes(16)).hex() + ' ' + d.v.hex() + ' ' + str(d.rc) + extra + ' ' + d.key.hex())
