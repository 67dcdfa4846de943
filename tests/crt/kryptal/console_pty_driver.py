import os, pty, select, sys, termios, time
exe, keys = sys.argv[1], sys.argv[2].encode().decode('unicode_escape').encode('latin-1')
pid, fd = pty.fork()
if pid == 0:
    os.execv(exe, [exe, '--gtest_also_run_disabled_tests',
                   '--gtest_filter=ConsoleChildTest.DISABLED_Prompt'])
out = b''
def read_until(token):
    global out
    end = time.time() + 60
    while token not in out:
        r, _, _ = select.select([fd], [], [], max(0, end - time.time()))
        if not r:
            sys.exit('timeout waiting for %r: %r' % (token, out))
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b''
        if not data:
            sys.exit('end of output waiting for %r: %r' % (token, out))
        out += data
read_until(b'Enter PEM passphrase:')
# The keys go in once the prompt has switched echo off.
end = time.time() + 60
while termios.tcgetattr(fd)[3] & termios.ECHO:
    if time.time() > end:
        sys.exit('echo never switched off')
os.write(fd, keys)
read_until(b'ECHO ')
read_until(b'\n')
os.waitpid(pid, 0)
sys.stdout.write(out.decode('latin-1'))
