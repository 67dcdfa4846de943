import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import rsa, padding, utils

HASHES = {'sha1': hashes.SHA1, 'sha256': hashes.SHA256, 'sha384': hashes.SHA384,
          'sha512': hashes.SHA512}

def key_from(line):
    n, e, d = (int(x, 16) for x in line.split()[1:4])
    p, q = rsa.rsa_recover_prime_factors(n, e, d)
    return rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                 rsa.rsa_crt_iqmp(p, q),
                                 rsa.RSAPublicNumbers(e, n)).private_key()

def i2b(v, k):
    return v.to_bytes(k, 'big')

if sys.argv[1] == 'gen':
    import os
    for bits in (1024, 1025, 2048):
        key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
        pn = key.private_numbers()
        n, e, d = pn.public_numbers.n, pn.public_numbers.e, pn.d
        k = (n.bit_length() + 7) // 8
        print('key %x %x %x' % (n, e, d))
        # Their PSS signatures as blocks: salt lengths 0, 20, digest, max; MGF1 digest other.
        for h, mgf, salt in (('sha256', 'sha256', 0), ('sha256', 'sha256', 20),
                             ('sha256', 'sha1', 32), ('sha1', 'sha1', 20),
                             ('sha512', 'sha256', padding.PSS.MAX_LENGTH)):
            digest = os.urandom(HASHES[h]().digest_size)
            sig = key.sign(digest, padding.PSS(mgf=padding.MGF1(HASHES[mgf]()),
                                               salt_length=salt), utils.Prehashed(HASHES[h]()))
            em = pow(int.from_bytes(sig, 'big'), e, n)
            print('pss %s %s %s %s' % (h, mgf, digest.hex(), i2b(em, k).hex()))
        for h, mgf, label in (('sha1', 'sha1', b''), ('sha256', 'sha256', b'label'),
                              ('sha256', 'sha1', b'x' * 40)):
            msg = os.urandom(1 + bits % 7)
            ct = key.public_key().encrypt(msg, padding.OAEP(mgf=padding.MGF1(HASHES[mgf]()),
                                                            algorithm=HASHES[h](),
                                                            label=label or None))
            em = pow(int.from_bytes(ct, 'big'), d, n)
            print('oaep %s %s %s %s %s' % (h, mgf, label.hex() or '-', msg.hex(),
                                           i2b(em, k).hex()))
        msg = os.urandom(16)
        ct = key.public_key().encrypt(msg, padding.PKCS1v15())
        print('type2 %s %s' % (msg.hex(), i2b(pow(int.from_bytes(ct, 'big'), d, n), k).hex()))
    sys.exit(0)

keys = []
checked = 0
bad = []
for line in open(sys.argv[2]):
    t = line.split()
    if not t:
        continue
    if t[0] == 'key':
        keys.append(key_from(line))
        continue
    key = keys[int(t[1])]
    pn = key.private_numbers()
    n, e, d = pn.public_numbers.n, pn.public_numbers.e, pn.d
    k = (n.bit_length() + 7) // 8
    try:
        if t[0] == 'pss':
            h, mgf, digest, em = t[2], t[3], bytes.fromhex(t[4]), int(t[5], 16)
            sig = i2b(pow(em, d, n), k)
            key.public_key().verify(sig, digest,
                                    padding.PSS(mgf=padding.MGF1(HASHES[mgf]()),
                                                salt_length=padding.PSS.AUTO),
                                    utils.Prehashed(HASHES[h]()))
            ok = True
        elif t[0] == 'oaep':
            h, mgf, label, msg, em = t[2], t[3], t[4], t[5], int(t[6], 16)
            label = b'' if label == '-' else bytes.fromhex(label)
            msg = b'' if msg == '-' else bytes.fromhex(msg)
            ct = i2b(pow(em, e, n), k)
            got = key.decrypt(ct, padding.OAEP(mgf=padding.MGF1(HASHES[mgf]()),
                                               algorithm=HASHES[h](), label=label or None))
            ok = got == msg
        elif t[0] == 'type2':
            msg, em = bytes.fromhex(t[2]), int(t[3], 16)
            ok = key.decrypt(i2b(pow(em, e, n), k), padding.PKCS1v15()) == msg
        else:
            ok = False
    except Exception as ex:
        ok = False
    checked += 1
    if not ok:
        bad.append(line.strip()[:120])
for b in bad:
    print('MISMATCH', b)
if bad:
    sys.exit(1)
print('CHECKED', checked)
