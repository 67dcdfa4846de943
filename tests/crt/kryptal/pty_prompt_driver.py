"""Runs one disabled test of a test program under a pseudo-terminal and answers its prompts.

    pty_prompt_driver.py EXE TEST STEP...

TEST is the GoogleTest name of the child case. Each STEP is one of
    expect:TEXT  wait until TEXT (backslash escapes allowed) has appeared in the child's output;
    keys:TEXT    once the prompt has switched echo off, type TEXT (backslash escapes allowed);
    line:TEXT    once echo is off, type TEXT and a newline.
Prints everything the child wrote.
"""
import os, pty, select, sys, termios, time


def unescape(text):
    return text.encode().decode('unicode_escape').encode('latin-1')


exe, test, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(exe, [exe, '--gtest_also_run_disabled_tests', '--gtest_filter=' + test])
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
def type_when_echo_is_off(data):
    end = time.time() + 60
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.time() > end:
            sys.exit('echo never switched off')
    os.write(fd, data)
for step in steps:
    kind, _, text = step.partition(':')
    if kind == 'expect':
        read_until(unescape(text))
    elif kind == 'keys':
        type_when_echo_is_off(unescape(text))
    elif kind == 'line':
        type_when_echo_is_off(text.encode() + b'\n')
    else:
        sys.exit('unknown step %r' % step)
os.waitpid(pid, 0)
sys.stdout.write(out.decode('latin-1'))
