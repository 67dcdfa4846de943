import os, select, socket, subprocess, sys, tempfile, threading, time
cipher, version = sys.stdin.read().split()
folder = tempfile.TemporaryDirectory(prefix='vrix-interop-')  # removed when the script exits
d = folder.name
key, cert, log = [os.path.join(d, n) for n in ('k.pem', 'c.pem', 'keys.log')]
subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                '-subj', '/CN=relay.test', '-days', '1'], check=True, capture_output=True)
# s_server takes a free port itself and names it ("ACCEPT 127.0.0.1:PORT"): a port picked here and
# closed again could be taken by another process before s_server binds it.
server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:0', '-cert', cert, '-key', key, '-naccept', '1',
                           '-cipher', cipher + ':@SECLEVEL=0', '-no_etm'],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
sport = None
for l in server.stdout:
    if l.startswith(b'ACCEPT '):
        sport = int(l.split(b':')[-1]); break
if sport is None:
    sys.exit('openssl s_server did not start')
threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
relay = socket.socket(); relay.bind(('127.0.0.1', 0)); relay.listen(1); relay.settimeout(20)
upstream = None
for _ in range(200):
    try:
        upstream = socket.create_connection(('127.0.0.1', sport)); break
    except OSError:
        time.sleep(0.05)
line = ('ping-' + cipher + '\n').encode()
client = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % relay.getsockname()[1],
                           '-cipher', cipher + ':@SECLEVEL=0', '-no_etm', '-keylogfile', log, version],
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
down, _ = relay.accept()
c2s, s2c = b'', b''
deadline = time.time() + 20
sent = False
while time.time() < deadline:
    r, _, _ = select.select([down, upstream], [], [], 0.2)
    if down in r:
        b = down.recv(65536)
        if not b: break
        c2s += b; upstream.sendall(b)
    if upstream in r:
        b = upstream.recv(65536)
        if b:
            s2c += b; down.sendall(b)
    if not sent and os.path.exists(log) and b'CLIENT_RANDOM' in open(log, 'rb').read() and s2c:
        time.sleep(0.2)
        client.stdin.write(line); client.stdin.close(); sent = True
client.wait(10); server.kill(); server.wait()
def records(stream):
    out = []
    while len(stream) >= 5:
        n = int.from_bytes(stream[3:5], 'big'); out.append(stream[:5 + n]); stream = stream[5 + n:]
    return out
cr = records(c2s); sr = records(s2c)
print(cr[0][11:43].hex()); print(sr[0][11:43].hex())
for l in open(log):
    if l.startswith('CLIENT_RANDOM'): print(l.split()[2])
after = False
for r in cr:
    if after: print(r.hex())
    if r[0] == 20: after = True
print('DATA', line.hex())
