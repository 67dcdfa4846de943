import os, socket, ssl, subprocess, sys, tempfile
expected = int(sys.argv[1])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
with tempfile.TemporaryDirectory(prefix='vrix-records-') as folder:
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                    '-keyout', 'key.pem', '-out', 'cert.pem', '-subj', '/CN=localhost', '-days', '2'], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
context.maximum_version = ssl.TLSVersion.TLSv1_2
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_side=True)
unframed, records, got, handshaken = b'', 0, 0, False
while got < expected:
    data = conn.recv(65536)
    if not data:
        break
    unframed += data
    while len(unframed) >= 5 and len(unframed) >= 5 + int.from_bytes(unframed[3:5], 'big'):
        records += unframed[0] == 23
        unframed = unframed[5 + int.from_bytes(unframed[3:5], 'big'):]
    incoming.write(data)
    if not handshaken:
        try:
            tls.do_handshake()
            handshaken = True
        except ssl.SSLWantReadError:
            pass
    while handshaken and got < expected:
        try:
            got += len(tls.read(65536))
        except ssl.SSLWantReadError:
            break
    conn.sendall(outgoing.read())
print('records=%d bytes=%d' % (records, got), flush=True)
sys.stdin.read()
