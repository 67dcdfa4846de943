#!/usr/bin/env python3
"""Writes kat_vectors.h, the known-answer self-tests' inputs and expected values, or checks it.

  make_kat_vectors.py write <kat_vectors.h>   new inputs (from a fixed seed), expected values
                                                computed by outside implementations
  make_kat_vectors.py check <kat_vectors.h>   recomputes every expected value from the stored
                                                inputs and fails on any difference

The expected values come from implementations independent of this library: python3's hashlib
and hmac, the cryptography package (AES, AES-GCM, padded key wrap, HKDF), `openssl kdf`
(TLS1-PRF, SSKDF, KBKDF), plain python3 integers (RSA, ECDSA with its nonce, ECDH, finite-field
Diffie-Hellman, the CTR-DRBG's AES-256 rounds through cryptography), the npm ML-KEM
implementation, and the tests' own ML-DSA and RFC 8032 references written from the standards.
"""

import hashlib
import hmac
import os
import re
import subprocess
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.keywrap import (aes_key_unwrap_with_padding,
                                                    aes_key_wrap_with_padding)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, *[os.pardir] * 6))
TESTS = os.path.join(ROOT, 'tests', 'crt', 'kryptal')


# ---- Deterministic inputs ----

class Stream:
    """Bytes from SHA-256 in counter mode over a label, so that a rewrite gives the same file."""

    def __init__(self, seed):
        self.seed = seed
        self.counter = 0

    def take(self, n):
        out = b''
        while len(out) < n:
            out += hashlib.sha256(self.seed + self.counter.to_bytes(8, 'big')).digest()
            self.counter += 1
        return out[:n]

    def int_bits(self, bits):
        return int.from_bytes(self.take((bits + 7) // 8), 'big') >> (-bits % 8)


def is_prime(n):
    if n < 2:
        return False
    for sp in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % sp == 0:
            return n == sp
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


# ---- References ----

def aes_ecb(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


class CtrDrbg:
    """CTR_DRBG with AES-256 and no derivation function (SP 800-90A section 10.2.1)."""

    def __init__(self, entropy, personalization):
        self.key = bytes(32)
        self.v = 0
        self.update(xor(entropy, personalization.ljust(48, b'\0')))

    def update(self, data):
        temp = b''
        for _ in range(3):
            self.v = (self.v + 1) % (1 << 128)
            temp += aes_ecb(self.key, self.v.to_bytes(16, 'big'))
        temp = xor(temp, data.ljust(48, b'\0'))
        self.key, self.v = temp[:32], int.from_bytes(temp[32:], 'big')

    def reseed(self, entropy, additional):
        self.update(xor(entropy, additional.ljust(48, b'\0')))

    def generate(self, n, additional):
        if additional:
            self.update(additional)
        out = b''
        while len(out) < n:
            self.v = (self.v + 1) % (1 << 128)
            out += aes_ecb(self.key, self.v.to_bytes(16, 'big'))
        self.update(additional)
        return out[:n]


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def openssl_kdf(name, keylen, *opts):
    cmd = ['openssl', 'kdf', '-keylen', str(keylen)]
    for o in opts:
        cmd += ['-kdfopt', o]
    out = subprocess.run(cmd + [name], check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(':', ''))


def hkdf_expand_label(secret, label, context, length):
    info = length.to_bytes(2, 'big') + bytes([6 + len(label)]) + b'tls13 ' + label + \
        bytes([len(context)]) + context
    out, t, i = b'', b'', 1
    while len(out) < length:
        t = hmac.new(secret, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:length]


# P-256 in affine coordinates.
P256_P = 2**256 - 2**224 + 2**192 + 2**96 - 1
P256_N = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
P256_B = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
P256_G = (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
          0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)


def ec_add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P256_P == 0:
        return None
    if a == b:
        lam = (3 * a[0] * a[0] - 3) * pow(2 * a[1], -1, P256_P) % P256_P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], -1, P256_P) % P256_P
    x = (lam * lam - a[0] - b[0]) % P256_P
    return (x, (lam * (a[0] - x) - a[1]) % P256_P)


def ec_mul(k, pt):
    out = None
    while k:
        if k & 1:
            out = ec_add(out, pt)
        pt = ec_add(pt, pt)
        k >>= 1
    return out


def ec_on_curve(pt):
    x, y = pt
    return (y * y - (x * x * x - 3 * x + P256_B)) % P256_P == 0


def ecdsa_sign(d, digest, k):
    z = int.from_bytes(digest, 'big')
    r = ec_mul(k, P256_G)[0] % P256_N
    s = pow(k, -1, P256_N) * (z + r * d) % P256_N
    return r.to_bytes(32, 'big') + s.to_bytes(32, 'big')


def ecdsa_verify(pub, digest, sig):
    r, s = int.from_bytes(sig[:32], 'big'), int.from_bytes(sig[32:], 'big')
    if not (0 < r < P256_N and 0 < s < P256_N):
        return False
    w = pow(s, -1, P256_N)
    z = int.from_bytes(digest, 'big')
    pt = ec_add(ec_mul(z * w % P256_N, P256_G), ec_mul(r * w % P256_N, pub))
    return pt is not None and pt[0] % P256_N == r


def encode_point(pt):
    return b'\x04' + pt[0].to_bytes(32, 'big') + pt[1].to_bytes(32, 'big')


# RSA PKCS #1 v1.5 with SHA-256.
SHA256_PREFIX = bytes.fromhex('3031300d060960864801650304020105000420')


def rsa_em(digest, k):
    t = SHA256_PREFIX + digest
    return b'\x00\x01' + b'\xff' * (k - len(t) - 3) + b'\x00' + t


def ffdhe2048_p():
    """The RFC 7919 ffdhe2048 prime from its definition: 2^2048 - 2^1984 +
    (floor(2^1918 * e) + 560316) * 2^64 - 1."""
    prec = 2100
    one = 1 << prec
    e, term, k = 0, one, 0
    while term:
        e += term
        k += 1
        term //= k
    floor_e = e >> (prec - 1918)
    return 2**2048 - 2**1984 + (floor_e + 560316) * 2**64 - 1


def run_lines(cmd, lines, cwd=None):
    out = subprocess.run(cmd, input=''.join(l + '\n' for l in lines), check=True,
                         capture_output=True, text=True, cwd=cwd).stdout
    return out.split('\n')


def mlkem(lines):
    return run_lines(['node', os.path.join(TESTS, 'mlkem_oracle', 'oracle.mjs')], lines)


def mldsa(lines):
    return run_lines([sys.executable, os.path.join(TESTS, 'mldsa_ref.py')], lines)


def ed25519(lines):
    return run_lines([sys.executable, os.path.join(TESTS, 'ed25519_ref.py')], lines)


# ---- The vectors ----

def make_inputs():
    s = Stream(b'kryptal known-answer self-tests')
    v = {}
    v['kAESKey'] = s.take(16)
    v['kAESIV'] = s.take(16)
    v['kAESCBCPlaintext'] = s.take(32)
    v['kAESGCMNonce'] = s.take(12)
    v['kAESGCMPlaintext'] = s.take(32)
    v['kAESGCMSealedInput'] = AESGCM(v['kAESKey']).encrypt(v['kAESGCMNonce'], s.take(32), None)
    v['kAESKWPWrapped'] = aes_key_wrap_with_padding(v['kAESKey'], s.take(32))
    v['kAESKWPPlaintext'] = s.take(32)
    v['kSHAInput'] = s.take(16)
    v['kHKDFSecret'] = s.take(32)
    v['kHKDFSalt'] = s.take(13)
    v['kHKDFInfo'] = s.take(10)
    v['kDRBGEntropy'] = s.take(48)
    v['kDRBGPersonalization'] = b'kryptal self-test!'
    v['kDRBGAdditionalData'] = s.take(16)
    v['kDRBGReseedEntropy'] = s.take(48)
    v['kTLSSecret'] = s.take(32)
    v['kTLSLabel'] = b'kryptal-prf-lb\0'
    v['kTLSSeed1'] = s.take(16)
    v['kTLSSeed2'] = s.take(16)
    v['kTLS13Secret'] = s.take(32)
    v['kTLS13Salt'] = s.take(16)
    v['kTLS13Context'] = s.take(32)
    v['kPBKDF2Password'] = b'kryptal-password-1'
    v['kPBKDF2Salt'] = b'kryptal-salt-for-the-pbkdf2-self-tst'
    v['kSSKDFSecret'] = s.take(51)
    v['kSSKDFInfo'] = s.take(32)
    v['kKBKDFKey'] = s.take(32)
    v['kKBKDFInfo'] = s.take(60)

    # RSA-2048 from primes drawn from the stream.
    def prime(bits):
        while True:
            c = s.int_bits(bits) | (3 << (bits - 2)) | 1
            if is_prime(c) and (c - 1) % 65537 != 0:
                return c
    p, q = prime(1024), prime(1024)
    if p < q:
        p, q = q, p
    n, e = p * q, 65537
    d = pow(e, -1, (p - 1) * (q - 1))
    for name, val, size in (('kRSAModulus', n, 256), ('kRSAPublicExponent', e, 3),
                            ('kRSAPrivateExponent', d, 256), ('kRSAPrime1', p, 128),
                            ('kRSAPrime2', q, 128), ('kRSAExponent1', d % (p - 1), 128),
                            ('kRSAExponent2', d % (q - 1), 128),
                            ('kRSACoefficient', pow(q, -1, p), 128)):
        v[name] = val.to_bytes(size, 'big')
    v['kRSASignPlaintext'] = s.take(32)
    v['kRSAVerifyPlaintext'] = s.take(32)
    em = rsa_em(hashlib.sha256(v['kRSAVerifyPlaintext']).digest(), 256)
    v['kRSAVerifySignature'] = pow(int.from_bytes(em, 'big'), d, n).to_bytes(256, 'big')

    # P-256.
    ec_d = s.int_bits(256) % (P256_N - 1) + 1
    pub = ec_mul(ec_d, P256_G)
    v['kP256PublicKeyX'] = pub[0].to_bytes(32, 'big')
    v['kP256PublicKeyY'] = pub[1].to_bytes(32, 'big')
    v['kP256PrivateKey'] = ec_d.to_bytes(32, 'big')
    v['kECDSASignPlaintext'] = s.take(32)
    v['kECDSASignNonce'] = (s.int_bits(256) % (P256_N - 1) + 1).to_bytes(32, 'big')
    v['kECDSAVerifyPlaintext'] = s.take(32)
    v['kECDSAVerifySignature'] = ecdsa_sign(
        ec_d, hashlib.sha256(v['kECDSAVerifyPlaintext']).digest(), s.int_bits(256) % (P256_N - 1) + 1)
    v['kP256Point'] = encode_point(ec_mul(s.int_bits(256) % (P256_N - 1) + 1, P256_G))
    v['kP256Scalar'] = (s.int_bits(256) % (P256_N - 1) + 1).to_bytes(32, 'big')

    # Finite-field Diffie-Hellman.
    fp = ffdhe2048_p()
    v['kFFDHEPrivateKey'] = (s.int_bits(256) | 1 << 255).to_bytes(32, 'big')
    # A peer value in the group's prime-order subgroup, which the generator 2 spans.
    v['kFFDHEPeerValue'] = pow(2, s.int_bits(2040), fp).to_bytes(256, 'big')
    dq = 0
    while not is_prime(dq):
        dq = s.int_bits(224) | (1 << 223) | 1
    while True:
        k = s.int_bits(2048 - 224) | (1 << (2048 - 225))
        k -= k % 2
        dp = k * dq + 1
        if dp.bit_length() == 2048 and is_prime(dp):
            break
    h = 2
    while pow(h, (dp - 1) // dq, dp) == 1:
        h += 1
    dg = pow(h, (dp - 1) // dq, dp)
    v['kDHPrime'] = dp.to_bytes(256, 'big')
    v['kDHSubgroupOrder'] = dq.to_bytes(28, 'big')
    v['kDHGenerator'] = dg.to_bytes(256, 'big')
    v['kDHPrivateKey'] = (s.int_bits(224) % (dq - 1) + 1).to_bytes(28, 'big')
    v['kDHPeerValue'] = pow(dg, s.int_bits(224) % (dq - 1) + 1, dp).to_bytes(256, 'big')

    # ML-KEM-512.
    v['kMLKEMKeyGenSeed'] = s.take(64)
    v['kMLKEMEncapSeed'] = s.take(32)
    ek, dk = mlkem(['512 keygen ' + v['kMLKEMKeyGenSeed'].hex()])[0].split()
    ct, _ = mlkem(['512 encaps %s %s' % (ek, s.take(32).hex())])[0].split()
    v['kMLKEMDecapKey'] = bytes.fromhex(dk)
    v['kMLKEMValidCiphertext'] = bytes.fromhex(ct)
    bad = bytearray.fromhex(ct)
    bad[0] ^= 1
    v['kMLKEMInvalidCiphertext'] = bytes(bad)

    # ML-DSA-44.
    v['kMLDSAKeyGenSeed'] = s.take(32)
    v['kMLDSASignPlaintext'] = s.take(32)
    v['kMLDSASignRandom'] = s.take(32)
    v['kMLDSAVerifyPlaintext'] = s.take(32)
    _, sk = mldsa(['keygen 44 ' + v['kMLDSAKeyGenSeed'].hex()])[0].split()
    v['kMLDSAVerifySignature'] = bytes.fromhex(
        mldsa(['sign 44 %s %s %s' % (sk, v['kMLDSAVerifyPlaintext'].hex(), s.take(32).hex())])[0])

    # Ed25519 and Ed25519ph: private keys as seed then public key.
    for prefix, flag in (('kEd25519', '-'), ('kEd25519ph', '1')):
        seed = s.take(32)
        ctx = s.take(32) if flag == '1' else b''
        pub, _ = ed25519(['%s,%s,%s,%s' % (seed.hex(), '00', flag, ctx.hex())])[0].split()
        v[prefix + 'PrivateKey'] = seed + bytes.fromhex(pub)
        if ctx:
            v[prefix + 'Context'] = ctx
        v[prefix + 'SignPlaintext'] = s.take(32)
        v[prefix + 'VerifyPlaintext'] = s.take(32)
        _, sig = ed25519(['%s,%s,%s,%s' % (seed.hex(), v[prefix + 'VerifyPlaintext'].hex(), flag,
                                           ctx.hex())])[0].split()
        v[prefix + 'VerifySignature'] = bytes.fromhex(sig)
    return v


def compute(v):
    """Every expected value from the inputs; raises when a stored signature does not verify."""
    out = {}
    key = v['kAESKey']
    enc = Cipher(algorithms.AES(key), modes.CBC(v['kAESIV'])).encryptor()
    out['kAESCBCCiphertext'] = enc.update(v['kAESCBCPlaintext']) + enc.finalize()
    out['kAESGCMSealed'] = AESGCM(key).encrypt(v['kAESGCMNonce'], v['kAESGCMPlaintext'], None)
    out['kAESGCMOpened'] = AESGCM(key).decrypt(v['kAESGCMNonce'], v['kAESGCMSealedInput'], None)
    out['kAESKWPUnwrapped'] = aes_key_unwrap_with_padding(key, v['kAESKWPWrapped'])
    out['kAESKWPWrapOutput'] = aes_key_wrap_with_padding(key, v['kAESKWPPlaintext'])
    out['kSHA1Digest'] = hashlib.sha1(v['kSHAInput']).digest()
    out['kSHA512Digest'] = hashlib.sha512(v['kSHAInput']).digest()
    out['kSHA3_256Digest'] = hashlib.sha3_256(v['kSHAInput']).digest()
    out['kHKDFOutput'] = HKDF(algorithm=hashes.SHA256(), length=42, salt=v['kHKDFSalt'],
                              info=v['kHKDFInfo']).derive(v['kHKDFSecret'])
    drbg = CtrDrbg(v['kDRBGEntropy'], v['kDRBGPersonalization'])
    out['kDRBGOutput'] = drbg.generate(64, v['kDRBGAdditionalData'])
    drbg.reseed(v['kDRBGReseedEntropy'], v['kDRBGAdditionalData'])
    out['kDRBGReseedOutput'] = drbg.generate(64, v['kDRBGAdditionalData'])
    label = v['kTLSLabel'][:-1]
    out['kTLSOutput'] = openssl_kdf(
        'TLS1-PRF', 32, 'digest:SHA256', 'hexsecret:' + v['kTLSSecret'].hex(),
        'hexseed:' + (label + v['kTLSSeed1'] + v['kTLSSeed2']).hex())
    prk = hmac.new(v['kTLS13Salt'], v['kTLS13Secret'], hashlib.sha256).digest()
    out['kTLS13Output'] = hkdf_expand_label(prk, b'c e traffic', v['kTLS13Context'], 32)
    out['kPBKDF2Output'] = hashlib.pbkdf2_hmac('sha256', v['kPBKDF2Password'], v['kPBKDF2Salt'], 2, 25)
    out['kSSKDFOutput'] = openssl_kdf('SSKDF', 256, 'digest:SHA256', 'hexkey:' + v['kSSKDFSecret'].hex(),
                                      'hexinfo:' + v['kSSKDFInfo'].hex())
    out['kKBKDFOutput'] = openssl_kdf('KBKDF', 16, 'mac:HMAC', 'digest:SHA256',
                                      'hexkey:' + v['kKBKDFKey'].hex(), 'hexinfo:' + v['kKBKDFInfo'].hex(),
                                      'use-l:0', 'use-separator:0')

    n = int.from_bytes(v['kRSAModulus'], 'big')
    e = int.from_bytes(v['kRSAPublicExponent'], 'big')
    d = int.from_bytes(v['kRSAPrivateExponent'], 'big')
    p = int.from_bytes(v['kRSAPrime1'], 'big')
    q = int.from_bytes(v['kRSAPrime2'], 'big')
    assert p * q == n and is_prime(p) and is_prime(q)
    assert d * e % ((p - 1) * (q - 1) // __import__('math').gcd(p - 1, q - 1)) == 1
    assert int.from_bytes(v['kRSAExponent1'], 'big') == d % (p - 1)
    assert int.from_bytes(v['kRSAExponent2'], 'big') == d % (q - 1)
    assert int.from_bytes(v['kRSACoefficient'], 'big') * q % p == 1
    em = rsa_em(hashlib.sha256(v['kRSASignPlaintext']).digest(), 256)
    out['kRSASignature'] = pow(int.from_bytes(em, 'big'), d, n).to_bytes(256, 'big')
    em = rsa_em(hashlib.sha256(v['kRSAVerifyPlaintext']).digest(), 256)
    assert pow(int.from_bytes(v['kRSAVerifySignature'], 'big'), e, n) == int.from_bytes(em, 'big'), \
        'RSA verify input does not verify'

    ec_d = int.from_bytes(v['kP256PrivateKey'], 'big')
    pub = (int.from_bytes(v['kP256PublicKeyX'], 'big'), int.from_bytes(v['kP256PublicKeyY'], 'big'))
    assert ec_mul(ec_d, P256_G) == pub
    out['kECDSASignature'] = ecdsa_sign(ec_d, hashlib.sha256(v['kECDSASignPlaintext']).digest(),
                                        int.from_bytes(v['kECDSASignNonce'], 'big'))
    assert ecdsa_verify(pub, hashlib.sha256(v['kECDSAVerifyPlaintext']).digest(),
                        v['kECDSAVerifySignature']), 'ECDSA verify input does not verify'
    pt = v['kP256Point']
    peer = (int.from_bytes(pt[1:33], 'big'), int.from_bytes(pt[33:], 'big'))
    assert pt[0] == 4 and ec_on_curve(peer)
    out['kP256PointResult'] = encode_point(ec_mul(int.from_bytes(v['kP256Scalar'], 'big'), peer))

    fp = ffdhe2048_p()
    assert fp.bit_length() == 2048
    assert pow(int.from_bytes(v['kFFDHEPeerValue'], 'big'), (fp - 1) // 2, fp) == 1
    out['kFFDHESharedSecret'] = pow(int.from_bytes(v['kFFDHEPeerValue'], 'big'),
                                    int.from_bytes(v['kFFDHEPrivateKey'], 'big'), fp).to_bytes(256, 'big')
    dp = int.from_bytes(v['kDHPrime'], 'big')
    dq = int.from_bytes(v['kDHSubgroupOrder'], 'big')
    dg = int.from_bytes(v['kDHGenerator'], 'big')
    assert is_prime(dp) and is_prime(dq) and (dp - 1) % dq == 0 and pow(dg, dq, dp) == 1
    peer_dh = int.from_bytes(v['kDHPeerValue'], 'big')
    assert pow(peer_dh, dq, dp) == 1
    out['kDHSharedSecret'] = pow(peer_dh, int.from_bytes(v['kDHPrivateKey'], 'big'), dp).to_bytes(256, 'big')

    ek, dk = mlkem(['512 keygen ' + v['kMLKEMKeyGenSeed'].hex()])[0].split()
    out['kMLKEMEncapKey'] = bytes.fromhex(ek)
    out['kMLKEMDecapKeyExpected'] = bytes.fromhex(dk)
    ct, ss = mlkem(['512 encaps %s %s' % (ek, v['kMLKEMEncapSeed'].hex())])[0].split()
    out['kMLKEMCiphertext'] = bytes.fromhex(ct)
    out['kMLKEMSharedSecret'] = bytes.fromhex(ss)
    dec = mlkem(['512 decaps %s %s' % (v['kMLKEMValidCiphertext'].hex(), v['kMLKEMDecapKey'].hex()),
                 '512 decaps %s %s' % (v['kMLKEMInvalidCiphertext'].hex(), v['kMLKEMDecapKey'].hex())])
    out['kMLKEMDecapSharedSecret'] = bytes.fromhex(dec[0])
    out['kMLKEMRejectionSecret'] = bytes.fromhex(dec[1])

    pk, sk = mldsa(['keygen 44 ' + v['kMLDSAKeyGenSeed'].hex()])[0].split()
    out['kMLDSAPublicKey'] = bytes.fromhex(pk)
    out['kMLDSAPrivateKey'] = bytes.fromhex(sk)
    res = mldsa(['sign 44 %s %s %s' % (sk, v['kMLDSASignPlaintext'].hex(), v['kMLDSASignRandom'].hex()),
                 'verify 44 %s %s %s' % (pk, v['kMLDSAVerifyPlaintext'].hex(),
                                         v['kMLDSAVerifySignature'].hex())])
    out['kMLDSASignature'] = bytes.fromhex(res[0])
    assert res[1] == '1', 'ML-DSA verify input does not verify'

    for prefix, flag in (('kEd25519', '-'), ('kEd25519ph', '1')):
        priv = v[prefix + 'PrivateKey']
        ctx = v.get(prefix + 'Context', b'')
        res = ed25519(['%s,%s,%s,%s' % (priv[:32].hex(), v[prefix + 'SignPlaintext'].hex(), flag, ctx.hex()),
                       '%s,%s,%s,%s' % (priv[:32].hex(), v[prefix + 'VerifyPlaintext'].hex(), flag, ctx.hex())])
        pub, sig = res[0].split()
        assert bytes.fromhex(pub) == priv[32:], prefix + ' public key half is wrong'
        out[prefix + 'Signature'] = bytes.fromhex(sig)
        # Signatures are deterministic: the stored one must be the reference's.
        assert res[1].split()[1] == v[prefix + 'VerifySignature'].hex(), prefix + ' verify input differs'
    return out


def c_array(name, data):
    lines = ['static const uint8_t %s[%d] = {' % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append('    ' + ', '.join('0x%02x' % b for b in data[i:i + 16]) + ',')
    lines.append('};')
    return '\n'.join(lines)


def write(path):
    inputs = make_inputs()
    expected = compute(inputs)
    parts = ['/* Inputs and expected values of the known-answer self-tests. Written by',
             ' * make_kat_vectors.py from outside implementations; do not edit. */',
             '#ifndef KRYPTAL_SELF_TEST_KAT_VECTORS_H', '#define KRYPTAL_SELF_TEST_KAT_VECTORS_H', '',
             '#include <stdint.h>', '', '/* Inputs. */']
    parts += [c_array(k, val) for k, val in inputs.items()]
    parts += ['', '/* Expected values. */']
    parts += [c_array(k, val) for k, val in expected.items()]
    parts += ['', '#endif', '']
    with open(path, 'w') as f:
        f.write('\n'.join(parts))


def parse(path):
    text = open(path).read()
    arrays = {}
    for m in re.finditer(r'static const uint8_t (\w+)\[(\d+)\] = \{([^}]*)\};', text):
        data = bytes(int(x, 16) for x in re.findall(r'0x([0-9a-f]{2})', m.group(3)))
        assert len(data) == int(m.group(2)), m.group(1)
        arrays[m.group(1)] = data
    return arrays


def check(path):
    arrays = parse(path)
    expected = compute(arrays)
    bad = [k for k, val in expected.items() if arrays.get(k) != val]
    for k in bad:
        print('mismatch: %s' % k)
    print('%d passed, %d failed' % (len(expected) - len(bad), len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in ('write', 'check'):
        sys.exit(__doc__)
    if sys.argv[1] == 'write':
        write(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
