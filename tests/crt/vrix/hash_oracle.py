import hashlib, hmac, sys
names = {1: 'md5', 2: 'sha1', 3: 'sha224', 4: 'sha256', 5: 'sha384', 6: 'sha512'}
def h(alg, data):
    if alg == 7:
        return hashlib.md5(data).digest() + hashlib.sha1(data).digest()
    if alg == 8:
        return hashlib.shake_256(data).digest(64)
    return hashlib.new(names[alg], data).digest()
for line in sys.stdin:
    kind, alg, key, msg = (line.split() + ['', ''])[:4]
    alg = int(alg); key = bytes.fromhex(key); msg = bytes.fromhex(msg)
    if kind == 'hash':
        out = h(alg, msg)
    elif kind == 'hmac':
        out = hmac.new(key, msg, names[alg]).digest()
    else:  # SSL 3.0 MAC: hash(key + pad2 + hash(key + pad1 + msg))
        name, pad = {7: ('md5', 48), 8: ('sha1', 40)}[alg]
        inner = hashlib.new(name, key + b'\x36' * pad + msg).digest()
        out = hashlib.new(name, key + b'\x5c' * pad + inner).digest()
    print(out.hex())
