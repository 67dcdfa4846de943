import os, shutil, signal, socket, subprocess, sys, tempfile, time
extra = sys.argv[1:]
# The folder goes when the script ends: at the end of its input, or at the test's SIGTERM, which is
# handled from the start so that a test ending early leaves nothing behind either.
holder = tempfile.TemporaryDirectory(prefix='vrix-openssl-server-')
folder = holder.name
server = None
def stop(*_):
    # Popen.kill, not os.kill of its pid: at the end of the input the server may have been reaped
    # already, and its pid taken by another process.
    if server is not None and server.poll() is None:
        server.kill()
    shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)
signal.signal(signal.SIGTERM, stop)
def run(*args):
    subprocess.run(args, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
run('openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-subj', '/CN=Test CA', '-days', '2')
run('openssl', 'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'server.key',
    '-out', 'server.csr', '-subj', '/CN=localhost')
with open(os.path.join(folder, 'ext.cnf'), 'w') as f:
    f.write('subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n')
run('openssl', 'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf')
run('openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout',
    'foreign.key', '-out', 'foreign.pem', '-subj', '/CN=Test CA', '-days', '2')
with open(os.path.join(folder, 'file.bin'), 'wb') as f:
    f.write(os.urandom(1 << 20))
# Stapled OCSP answers for the server certificate, signed by the CA: good.der says good, revoked.der revoked.
out = subprocess.run(['openssl', 'x509', '-in', 'server.pem', '-noout', '-serial', '-enddate'], cwd=folder,
                     check=True, capture_output=True, text=True).stdout.split('\n')
serial = out[0].split('=')[1]
end = time.strftime('%y%m%d%H%M%SZ', time.strptime(out[1].split('=')[1], '%b %d %H:%M:%S %Y GMT'))
now = time.strftime('%y%m%d%H%M%SZ', time.gmtime(time.time() - 60))
for name, line in (('good', 'V\t%s\t\t%s\tunknown\t/CN=localhost\n' % (end, serial)),
                   ('revoked', 'R\t%s\t%s\t%s\tunknown\t/CN=localhost\n' % (end, now, serial))):
    with open(os.path.join(folder, name + '.txt'), 'w') as f:
        f.write(line)
    run('openssl', 'ocsp', '-index', name + '.txt', '-rsigner', 'ca.pem', '-rkey', 'ca.key', '-CA', 'ca.pem',
        '-issuer', 'ca.pem', '-cert', 'server.pem', '-respout', name + '.der', '-ndays', '1')
# s_server takes a free port itself and names it ("ACCEPT 127.0.0.1:PORT"): a port picked here and
# closed again could be taken by another process before s_server binds it.
server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:0', '-cert', 'server.pem', '-key',
                           'server.key', '-WWW'] + extra, cwd=folder,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=open(os.path.join(folder, 'server.err'), 'wb'))
# The test ends this script with SIGTERM: the server goes with it rather than living on (stop above). No
# wait there: the signal may come while the end of the script is already waiting for the server.
port = None
for line in server.stdout:
    if line.startswith(b'ACCEPT'):
        port = int(line.split(b':')[-1])
        break
if port is None:
    server.kill()
    sys.exit('openssl s_server did not start')
print(port, flush=True)
print(folder, flush=True)
sys.stdin.read()
server.kill()
server.wait()
