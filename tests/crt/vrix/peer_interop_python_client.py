import socket, ssl, sys
port, version, cipher, ca, expect_path, send_path = sys.argv[1:7]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.load_verify_locations(ca)
v = ssl.TLSVersion.TLSv1_3 if version == '1.3' else ssl.TLSVersion.TLSv1_2
ctx.minimum_version = ctx.maximum_version = v
if version != '1.3':
    ctx.set_ciphers(cipher)
s = socket.create_connection(('127.0.0.1', int(port)), timeout=30)
t = ctx.wrap_socket(s, server_hostname='localhost', suppress_ragged_eofs=False)
print('Protocol: %s Ciphersuite: %s Verification: OK' % (t.version(), t.cipher()[0]), flush=True)
expect = open(expect_path, 'rb').read()
got = bytearray()
while len(got) < len(expect):
    chunk = t.recv(65536)
    if not chunk:
        break
    got += chunk
print('received intact' if bytes(got) == expect else 'received %d bytes, not the data' % len(got), flush=True)
t.sendall(open(send_path, 'rb').read())
try:
    rest = t.recv(1)
    print('close_notify' if rest == b'' else 'extra data', flush=True)
except ssl.SSLError as e:
    print('no close_notify: %s' % e, flush=True)
