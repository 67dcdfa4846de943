import socket, struct, sys
mode, host = sys.argv[1], sys.argv[2]
family = socket.AF_INET6 if ':' in host else socket.AF_INET
server = socket.socket(family, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if mode == 'stall':
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
server.bind((host, 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
conn, _ = server.accept()
peer = conn.getpeername()
print(peer[0], peer[1], flush=True)
if mode == 'echo':
    while True:
        data = conn.recv(65536)
        if not data:
            break
        conn.sendall(data)
    conn.close()
elif mode == 'stall':
    for line in sys.stdin:
        words = line.split()
        if words[0] == 'drain':
            left = int(words[1])
            while left > 0:
                data = conn.recv(min(left, 65536))
                if not data:
                    break
                left -= len(data)
            print('drained', flush=True)
        elif words[0] == 'reset':
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            conn.close()
            print('reset', flush=True)
            break
sys.stdin.read()
