import ssl
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ctx.maximum_version = ssl.TLSVersion.TLSv1_2
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
obj = ctx.wrap_bio(incoming, outgoing, server_hostname='python.example')
try:
    obj.do_handshake()
except ssl.SSLWantReadError:
    pass
d = outgoing.read()
n = int.from_bytes(d[3:5], 'big')
print(d[5:5 + n].hex())
