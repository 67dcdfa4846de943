import socket, subprocess
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
srv.settimeout(20)
port = srv.getsockname()[1]
client = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % port, '-servername', 'example.test',
                           '-alpn', 'h2,http/1.1', '-status'],
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
conn, _ = srv.accept()
conn.settimeout(20)
data = b''
while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], 'big'):
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
conn.close()
client.kill()
client.wait()
msg = data[5:5 + int.from_bytes(data[3:5], 'big')]
body = msg[4:]
p = 2 + 32
p += 1 + body[p]
p += 2 + int.from_bytes(body[p:p + 2], 'big')
p += 1 + body[p]
print(body[p:].hex())
ext = body[p + 2:]
while ext:
    t = int.from_bytes(ext[0:2], 'big')
    n = int.from_bytes(ext[2:4], 'big')
    print(t, ext[4:4 + n].hex())
    ext = ext[4 + n:]
