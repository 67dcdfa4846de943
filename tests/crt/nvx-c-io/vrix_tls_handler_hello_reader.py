import socket, struct, sys
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
def read(n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise SystemExit('short hello')
        data += chunk
    return data
body = b''
while len(body) < 4 or len(body) < 4 + int.from_bytes(body[1:4], 'big'):
    kind, _, length = struct.unpack('>BHH', read(5))
    body += read(length)
hello = body[4:]
at = 2 + 32
at += 1 + hello[at]
at += 2 + int.from_bytes(hello[at:at + 2], 'big')
at += 1 + hello[at]
end = at + 2 + int.from_bytes(hello[at:at + 2], 'big')
at += 2
mfl, status, alpn = 'none', 'no', []
while at < end:
    kind, length = struct.unpack('>HH', hello[at:at + 4])
    data = hello[at + 4:at + 4 + length]
    if kind == 1:
        mfl = str(data[0])
    elif kind == 5:
        status = 'yes'
    elif kind == 16:
        i = 2
        while i < len(data):
            alpn.append(data[i + 1:i + 1 + data[i]].decode())
            i += 1 + data[i]
    at += 4 + length
print('mfl=%s status=%s alpn=%s' % (mfl, status, ','.join(alpn)), flush=True)
conn.close()
sys.stdin.read()
