import base64, json, subprocess, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
header, url, key_path = sys.argv[1], sys.argv[2], sys.argv[3]
assert header.count(".") == 2 and "=" not in header, header
parts = header.split(".")
def b64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
der = subprocess.run(["openssl", "ec", "-in", key_path, "-pubout", "-outform", "DER"], capture_output=True, check=True).stdout
point = der[-64:]
x = base64.urlsafe_b64encode(point[:32]).rstrip(b"=").decode()
y = base64.urlsafe_b64encode(point[32:]).rstrip(b"=").decode()
expected = '{"jwk":{"kty":"EC","x":"%s","y":"%s","crv":"P-256"},"typ":"dpop+jwt","alg":"ES256"}' % (x, y)
assert b64(parts[0]).decode() == expected, b64(parts[0])
claims = json.loads(b64(parts[1]))
assert list(claims) == ["jti", "htm", "htu", "iat"], claims
assert claims["htm"] == "POST" and claims["htu"] == url, claims
assert len(claims["jti"]) == 36 and isinstance(claims["iat"], int)
raw = b64(parts[2])
assert len(raw) == 64
public = serialization.load_der_public_key(der)
signature = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
public.verify(signature, (parts[0] + "." + parts[1]).encode(), ec.ECDSA(hashes.SHA256()))
print(claims["jti"], claims["iat"])
