import os, pty, select, sys, termios, time
exe, first, second = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execv(exe, [exe, '--gtest_also_run_disabled_tests',
                   '--gtest_filter=PasswordPromptChildTest.DISABLED_Prompt'])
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
def answer(text):
    end = time.time() + 60
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.time() > end:
            sys.exit('echo never switched off')
    os.write(fd, text + b'\n')
read_until(b'Enter PEM passphrase:')
answer(first)
read_until(b'Verifying - Enter PEM passphrase:')
answer(second)
read_until(b'RESULT ')
read_until(b']')
os.waitpid(pid, 0)
sys.stdout.write(out.decode('latin-1'))
