import socket, sys, threading
mode = sys.argv[1]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
line = b''
while not line.endswith(b'\n'):
    c = conn.recv(1)
    if not c:
        sys.exit(0)
    line += c
print(line.decode().strip(), flush=True)
if mode == 'silent':
    sys.stdin.read()
    sys.exit(0)
host, port = line.decode().split()[1].rsplit(':', 1)
up = socket.create_connection((host, int(port)))
conn.sendall(b'OK\n' + (b'X' if mode == 'okbyte' else b''))
def pump(a, b):
    while True:
        data = a.recv(65536)
        if not data:
            break
        b.sendall(data)
    try:
        b.shutdown(socket.SHUT_WR)
    except OSError:
        pass
t = threading.Thread(target=pump, args=(up, conn))
t.start()
pump(conn, up)
t.join()
sys.stdin.read()
