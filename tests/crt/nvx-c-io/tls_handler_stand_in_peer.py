import socket, struct, sys
answer, push = sys.argv[1], sys.argv[2] == 'push'
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
stream = conn.makefile('rb')
print(stream.readline().decode().strip(), flush=True)
if answer == 'silent':
    sys.stdin.read()
    sys.exit(0)
out = (answer + '\n').encode()
if push:
    out += struct.pack('>I', 5) + b'first'
if sys.argv[2] == 'close':
    out += struct.pack('>I', 5) + b'first' + struct.pack('>I', 0)
if sys.argv[2] == 'fin':
    out += struct.pack('>I', 5) + b'first'
conn.sendall(out)
if sys.argv[2] == 'fin':
    conn.shutdown(socket.SHUT_WR)
while True:
    head = stream.read(4)
    if len(head) < 4:
        break
    size = struct.unpack('>I', head)[0]
    body = stream.read(size)
    conn.sendall(head + body)
    if size == 0:
        break
conn.close()
sys.stdin.read()
