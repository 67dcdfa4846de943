import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
ctx.maximum_version = ssl.TLSVersion.TLSv1_2
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
obj = ctx.wrap_bio(incoming, outgoing, server_hostname='localhost')
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)
received = b''
while True:
    try:
        obj.do_handshake()
        s.sendall(outgoing.read())
        break
    except ssl.SSLWantReadError:
        data = outgoing.read()
        if data:
            s.sendall(data)
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit('server closed')
        received += chunk
        incoming.write(chunk)
print('Ciphersuite:', obj.cipher()[0], flush=True)
print('flight', received.hex(), flush=True)
