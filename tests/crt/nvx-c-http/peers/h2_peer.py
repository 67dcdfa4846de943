"""A scripted HTTP/2 server on 127.0.0.1 written with struct alone, for the connection tests.

Prints its port, accepts one connection, checks the client preface, then runs one scenario. Every frame the
client sends is printed as "recv TYPE flags=F stream=S HEX"; scenario steps print "mark NAME". The peer exits
when the scenario ends or the client closes the connection.
"""
import socket
import struct
import sys
import time

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = range(10)
NAMES = ["DATA", "HEADERS", "PRIORITY", "RST_STREAM", "SETTINGS", "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE",
         "CONTINUATION"]
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", ftype, flags, stream) + payload


def settings(*pairs):
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", i, v) for i, v in pairs))


def literal(name, value):
    """A literal header field without indexing, raw strings (RFC 7541 section 6.2.2)."""
    out = b"\x00"
    for text in (name, value):
        data = text.encode()
        assert len(data) < 127
        out += bytes([len(data)]) + data
    return out


def headers(stream, fields, end_stream=False):
    block = b"".join(literal(n, v) for n, v in fields)
    return frame(HEADERS, 0x04 | (0x01 if end_stream else 0), stream, block)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.closed = False
        # Print DATA frames by length alone (for scenarios that receive megabytes).
        self.quiet_data = False

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, n, deadline):
        while len(self.buf) < n:
            remaining = deadline - time.time()
            if remaining <= 0:
                return False
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return False
            if not chunk:
                self.closed = True
                return False
            self.buf += chunk
        return True

    def read_exact(self, n, timeout=10.0):
        if not self._fill(n, time.time() + timeout):
            return None
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def next_frame(self, timeout=10.0):
        deadline = time.time() + timeout
        if not self._fill(9, deadline):
            return None
        length = int.from_bytes(self.buf[:3], "big")
        if not self._fill(9 + length, deadline):
            return None
        head, payload = self.buf[:9], self.buf[9:9 + length]
        self.buf = self.buf[9 + length:]
        ftype, flags, stream = struct.unpack(">BBI", head[3:])
        stream &= 0x7FFFFFFF
        name = NAMES[ftype] if ftype < len(NAMES) else "UNKNOWN"
        shown = f"len={len(payload)}" if ftype == DATA and self.quiet_data else payload.hex()
        print(f"recv {name} flags={flags} stream={stream} {shown}", flush=True)
        return ftype, flags, stream, payload

    def wait_for(self, ftype, stream=None, timeout=10.0, flags_mask=0, without_flags=0):
        """Reads frames until one of the type (and stream, and flag bits) arrives; None on timeout or close."""
        deadline = time.time() + timeout
        while True:
            f = self.next_frame(max(0.01, deadline - time.time()))
            if f is None:
                return None
            if (f[0] == ftype and (stream is None or f[2] == stream) and (f[1] & flags_mask) == flags_mask
                    and not f[1] & without_flags):
                return f

    def drain(self, seconds):
        """Prints whatever arrives for a while."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.next_frame(max(0.01, deadline - time.time())) is None and self.closed:
                return


def mark(name):
    print(f"mark {name}", flush=True)


def ok(stream, end_stream=True, extra=()):
    return headers(stream, [(":status", "200")] + list(extra), end_stream=end_stream)


def scenario(conn, name):
    if name == "max_concurrent":
        conn.send(settings((3, 1)))
        conn.wait_for(HEADERS, 1)
        time.sleep(0.3)
        conn.send(ok(1))
        conn.drain(0.5)
    elif name == "goaway":
        conn.send(settings())
        for stream in (1, 3, 5, 7):
            conn.wait_for(HEADERS, stream)
        conn.send(frame(GOAWAY, 0, 0, struct.pack(">II", 3, 0)))
        time.sleep(0.2)
        conn.send(ok(1) + ok(3))
        mark("responded")
        time.sleep(0.3)
        conn.send(frame(GOAWAY, 0, 0, struct.pack(">II", 5, 0)))
        conn.wait_for(GOAWAY)
    elif name == "data_unseen":
        conn.send(settings())
        conn.send(frame(DATA, 0, 2, b"x"))
        conn.wait_for(GOAWAY)
    elif name == "rst":
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        conn.wait_for(HEADERS, 3)
        # Stream 1 is still sending (manual writes): a complete response, then RST_STREAM NO_ERROR.
        conn.send(ok(1) + frame(RST_STREAM, 0, 1, struct.pack(">I", 0)))
        # Stream 3: CANCEL before any response.
        conn.send(frame(RST_STREAM, 0, 3, struct.pack(">I", 8)))
        conn.drain(0.5)
    elif name == "content_length":
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        conn.send(ok(1, end_stream=False, extra=[("content-length", "10")]) + frame(DATA, 0x01, 1, b"x" * 11))
        conn.wait_for(RST_STREAM, 1)
    elif name == "push":
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        block = b"".join(literal(n, v) for n, v in [(":method", "GET"), (":scheme", "http"), (":path", "/p"),
                                                      (":authority", "127.0.0.1")])
        conn.send(frame(PUSH_PROMISE, 0x04, 1, struct.pack(">I", 2) + block))
        conn.wait_for(RST_STREAM, 2)
        conn.send(ok(1))
        conn.drain(0.3)
    elif name == "stream_window":
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        conn.send(ok(1, end_stream=False))
        for _ in range(4):
            conn.send(frame(DATA, 0, 1, b"d" * 8192))
        conn.drain(0.4)
        mark("after_32768")
        conn.send(frame(DATA, 0, 1, b"d" * 8192))
        conn.drain(0.4)
        mark("after_40960")
        conn.send(frame(DATA, 0x01, 1, b""))
        conn.drain(0.3)
    elif name == "zero_window":
        conn.send(settings((4, 0)))
        conn.wait_for(HEADERS, 1)
        conn.drain(0.4)
        mark("stalled")
        conn.send(settings((4, 65535)))
        conn.wait_for(DATA, 1, flags_mask=0x01)
        conn.send(ok(1))
        conn.drain(0.3)
    elif name == "settings_only":
        conn.send(settings())
        conn.drain(1.0)
    elif name == "settings_acks":
        conn.send(settings())
        conn.wait_for(SETTINGS, without_flags=0x01)
        conn.send(frame(SETTINGS, 0x01, 0))
        conn.wait_for(SETTINGS, without_flags=0x01)
        conn.wait_for(SETTINGS, without_flags=0x01)
        conn.send(frame(SETTINGS, 0x01, 0) * 3)
        conn.wait_for(GOAWAY)
    elif name == "listen":
        conn.send(settings())
        while conn.next_frame(10.0) is not None:
            pass
    elif name == "ping_before_data":
        # Open every window, let a large upload fill the socket buffers and the client's queue, then ask for a
        # PING and a SETTINGS acknowledgement: both must come before the DATA still waiting in the client.
        conn.quiet_data = True
        conn.send(settings((4, 0x7FFFFFFF)) + frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 0x7FFFFFFF - 65535)))
        conn.wait_for(HEADERS, 1)
        time.sleep(0.5)
        conn.send(frame(PING, 0, 0, b"pingpong") + settings((3, 100)))
        mark("asked")
        before = after = 0
        acks = set()
        while True:
            f = conn.next_frame()
            if f is None:
                break
            ftype, flags, stream, payload = f
            if ftype == PING and flags & 0x01 and payload == b"pingpong":
                acks.add("ping")
                mark(f"ping_ack data_before={before}")
            elif ftype == SETTINGS and flags & 0x01:
                acks.add("settings")
                mark(f"settings_ack data_before={before}")
            elif ftype == DATA:
                if len(acks) == 2:
                    after += len(payload)
                else:
                    before += len(payload)
                if flags & 0x01:
                    break
        mark(f"upload_done data_after_acks={after}")
        conn.send(ok(1))
        conn.drain(0.3)
    elif name == "size_update_after_field":
        # :status 200, then a dynamic-table size update in the same block.
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        conn.send(frame(HEADERS, 0x05, 1, bytes.fromhex("883fe11f")))
        conn.wait_for(GOAWAY)
    elif name == "first_byte_timeout":
        # Stream 1 is never answered; a later stream on the same connection is.
        conn.send(settings())
        conn.wait_for(HEADERS, 1)
        conn.wait_for(RST_STREAM, 1)
        mark("reset")
        if conn.wait_for(HEADERS, 3):
            conn.send(ok(3))
        conn.drain(0.3)
    elif name == "ping":
        conn.send(settings())
        ping = conn.wait_for(PING)
        if ping:
            conn.send(frame(PING, 0x01, 0, ping[3]))
        conn.drain(0.3)
    else:
        raise SystemExit(f"unknown scenario {name}")


def main():
    listener = socket.socket()
    if sys.argv[1] == "ping_before_data":
        # A small receive buffer (inherited by the accepted socket) keeps the kernel from holding the upload.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    conn = Conn(sock)
    preface = conn.read_exact(len(PREFACE))
    print("preface ok" if preface == PREFACE else f"preface bad {preface!r}", flush=True)
    scenario(conn, sys.argv[1])
    mark("end")
    sock.close()


if __name__ == "__main__":
    main()
