import json, os, select, socket, subprocess, sys, time
# The cipher, and the folder of the test's own that the key, certificate and key log go into.
cipher, d = sys.stdin.read().split()
deadline = time.monotonic() + 30
key, cert, keylog = (os.path.join(d, n) for n in ('key.pem', 'cert.pem', 'keylog.txt'))
subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
                '-subj', '/CN=localhost', '-days', '1'], check=True, capture_output=True)
procs = []
def fail(why):
    for p in procs:
        p.kill()
    sys.exit('relay: ' + why)
def read_line_until(pipe, pred):
    buf = b''
    while time.monotonic() < deadline:
        r, _, _ = select.select([pipe], [], [], max(0, deadline - time.monotonic()))
        if not r:
            break
        ch = os.read(pipe.fileno(), 1)
        if not ch:
            break
        buf += ch
        if ch == b'\n':
            line, buf = buf.decode(errors='replace'), b''
            if pred(line):
                return line
    fail('no expected line from openssl')
server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:0', '-naccept', '1', '-cert', cert, '-key', key,
                           '-tls1_2', '-cipher', cipher, '-no_ticket'],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
procs.append(server)
line = read_line_until(server.stdout, lambda l: l.startswith('ACCEPT'))
upstream_port = int(line.strip().rsplit(':', 1)[1])
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
client = subprocess.Popen(['openssl', 's_client', '-connect', '127.0.0.1:%d' % listener.getsockname()[1], '-tls1_2',
                           '-cipher', cipher, '-no_etm', '-keylogfile', keylog],
                          stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
procs.append(client)
listener.settimeout(max(0.1, deadline - time.monotonic()))
down, _ = listener.accept()
up = socket.create_connection(('127.0.0.1', upstream_port), timeout=5)
# Both directions' records, whole; a direction is done with the record after its CCS.
seen = {down: [], up: []}
raw = {down: b'', up: b''}
peer = {down: up, up: down}
def done(records):
    return any(t == 20 for t, _ in records) and records[-1][0] != 20
while not (done(seen[down]) and done(seen[up])):
    left = deadline - time.monotonic()
    if left <= 0:
        fail('handshake not seen in time')
    r, _, _ = select.select([down, up], [], [], left)
    for s in r:
        data = s.recv(65536)
        if not data:
            fail('connection closed early')
        peer[s].sendall(data)
        raw[s] += data
        while len(raw[s]) >= 5:
            n = int.from_bytes(raw[s][3:5], 'big')
            if len(raw[s]) < 5 + n:
                break
            seen[s].append((raw[s][0], raw[s][:5 + n].hex()))
            raw[s] = raw[s][5 + n:]
master = None
while master is None and time.monotonic() < deadline:
    if os.path.exists(keylog):
        for l in open(keylog):
            if l.startswith('CLIENT_RANDOM '):
                master = l.split()[2]
    if master is None:
        select.select([], [], [], 0.01)
for p in procs:
    p.kill()
    p.wait(5)
down.close(); up.close(); listener.close()
if master is None:
    fail('no key log line')
print(json.dumps({'key': key, 'master': master,
                  'client': [h for _, h in seen[down]], 'server': [h for _, h in seen[up]]}))
