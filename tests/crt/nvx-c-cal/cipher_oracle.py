import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.keywrap import aes_key_wrap, aes_key_unwrap
def h(s):
    return b'' if s == '-' else bytes.fromhex(s)
out = []
for line in open(sys.argv[1]):
    mode, key, iv, aad, data = line.split()
    key, iv, aad, data = h(key), h(iv), h(aad), h(data)
    if mode == 'cbc':
        p = padding.PKCS7(128).padder()
        e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        r = e.update(p.update(data) + p.finalize()) + e.finalize()
    elif mode == 'ctr':
        e = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
        r = e.update(data) + e.finalize()
    elif mode == 'gcm':
        r = AESGCM(key).encrypt(iv, data, aad if aad else None)  # ciphertext then tag
    elif mode == 'wrap':
        r = aes_key_wrap(key, data)
    elif mode == 'unwrap':
        r = aes_key_unwrap(key, data)
    out.append(r.hex() or '-')
print('\n'.join(out))
