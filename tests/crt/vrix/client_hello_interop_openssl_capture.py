import socket, subprocess, sys
args = sys.stdin.read().split()
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
port = s.getsockname()[1]
p = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % port] + args,
                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
c, _ = s.accept()
c.settimeout(20)
data = b''
while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], 'big'):
    chunk = c.recv(65536)
    if not chunk:
        break
    data += chunk
p.kill()
p.wait()
n = int.from_bytes(data[3:5], 'big')
print(data[5:5 + n].hex())
