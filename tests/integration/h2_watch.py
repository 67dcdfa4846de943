"""A TLS relay between the driver and the emulator that reads the HTTP/2 frames passing through it,
so that a test sees what the emulator sees on the wire: which streams carried a body, whether the
server ended them, and whether the client reset a stream (RST_STREAM), sent GOAWAY or closed its
connection. The relay holds no buffer of its own beyond one read, and HTTP/2 flow control stays
end to end: the client's WINDOW_UPDATE frames are passed on as they are, so the server is held by
the client's window exactly as without the relay."""

import os
import select
import socket
import ssl
import subprocess
import threading
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, GOAWAY = 0x0, 0x1, 0x3, 0x7
END_STREAM = 0x1


def make_server_certificate(folder):
    """A private CA and a certificate for 127.0.0.1 signed by it, made with the openssl command:
    (ca file, certificate file, key file)."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in
                                  ("relay-ca.key", "relay-ca.pem", "relay.key", "relay.csr", "relay.pem"))
    ext = os.path.join(folder, "relay.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=relay test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
            "-extfile", ext)
    return ca, cert, key


class Stream:
    def __init__(self, connection, sid):
        self.connection = connection
        self.sid = sid
        self.data_bytes = 0          # DATA payload the server sent on it
        self.server_ended = False    # the server's END_STREAM (its answer complete)
        self.server_reset = False
        self.client_reset_at = None  # when the client's RST_STREAM passed

    def ended_by_client(self):
        """When the client ended this stream on the wire: its RST_STREAM, or its GOAWAY or close of the
        connection; None while the stream stays open for the client."""
        c = self.connection
        times = [t for t in (self.client_reset_at, c.client_goaway_at, c.client_closed_at) if t is not None]
        return min(times) if times else None


class Connection:
    def __init__(self, number):
        self.number = number
        self.protocol = None
        self.streams = {}
        self.client_goaway_at = None
        self.client_closed_at = None
        self.opened_at = time.monotonic()
        self.upstream_port = None
        self.requests = []  # stream ids the client opened, in order

    def stream(self, sid):
        if sid not in self.streams:
            self.streams[sid] = Stream(self, sid)
        return self.streams[sid]


class FrameReader:
    """Splits one direction of an HTTP/2 connection into frames, as bytes arrive."""

    def __init__(self, preface):
        self.buffer = b""
        self.preface = preface

    def feed(self, data):
        self.buffer += data
        if self.preface:
            if len(self.buffer) < len(PREFACE):
                return
            self.buffer = self.buffer[len(PREFACE):]
            self.preface = False
        while len(self.buffer) >= 9:
            length = int.from_bytes(self.buffer[0:3], "big")
            if len(self.buffer) < 9 + length:
                return
            kind, flags = self.buffer[3], self.buffer[4]
            sid = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
            payload = self.buffer[9:9 + length]
            self.buffer = self.buffer[9 + length:]
            yield kind, flags, sid, payload


class H2Watch:
    """Listens on 127.0.0.1 with a certificate of its own CA (`ca` for the driver's TrustedCerts) and
    relays every connection to `upstream` (host, port), which it trusts through `upstream_ca`."""

    def __init__(self, folder, upstream, upstream_ca):
        self.ca, cert, key = make_server_certificate(folder)
        self.upstream = upstream
        self.server_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.server_context.load_cert_chain(cert, key)
        self.server_context.set_alpn_protocols(["h2", "http/1.1"])
        self.upstream_ca = upstream_ca
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.connections = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.endpoint = "https://127.0.0.1:%d" % self.port
        self.closing = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def close(self):
        self.closing = True
        try:
            self.listener.close()
        except OSError:
            pass

    def accept_loop(self):
        while not self.closing:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(raw,), daemon=True).start()

    def serve(self, raw):
        with self.lock:
            connection = Connection(len(self.connections))
            self.connections.append(connection)
        try:
            client = self.server_context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            return
        protocol = client.selected_alpn_protocol() or "http/1.1"
        connection.protocol = protocol
        context = ssl.create_default_context(cafile=self.upstream_ca)
        context.set_alpn_protocols([protocol])
        try:
            server = context.wrap_socket(socket.create_connection(self.upstream), server_hostname=self.upstream[0])
        except (OSError, ssl.SSLError):
            client.close()
            return
        connection.upstream_port = server.getsockname()[1]
        h2 = protocol == "h2"
        try:
            self.relay(client, server, connection, h2)
        finally:
            with self.lock:
                if connection.client_closed_at is None:
                    connection.client_closed_at = time.monotonic()
                self.changed.notify_all()
            for s in (client, server):
                try:
                    s.close()
                except OSError:
                    pass

    # Each connection is relayed by one thread (an SSL object is never used by two threads at once),
    # with non-blocking sockets. At most BOUND bytes wait for a side that does not read: past that the
    # other side is not read either, so the server stays held by the client's reading.
    BOUND = 64 * 1024

    def relay(self, client, server, connection, h2):
        client.setblocking(False)
        server.setblocking(False)
        readers = {client: FrameReader(preface=True) if h2 else None, server: FrameReader(preface=False) if h2 else None}
        other = {client: server, server: client}
        waiting = {client: bytearray(), server: bytearray()}  # bytes to send to that socket
        ended = {client: False, server: False}
        while not self.closing:
            wanted = [s for s in (client, server) if not ended[s] and len(waiting[other[s]]) < self.BOUND]
            pending = [s for s in wanted if s.pending()]
            writable = [s for s in (client, server) if waiting[s]]
            if pending:
                readable = pending
                ready_out = []
            else:
                try:
                    readable, ready_out, _ = select.select(wanted, writable, [], 0.5)
                except (OSError, ValueError):
                    return
            for s in ready_out:
                try:
                    sent = s.send(bytes(waiting[s][:262144]))
                    del waiting[s][:sent]
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
                    pass
                except (OSError, ssl.SSLError):
                    return
            for s in readable:
                try:
                    data = s.recv(65536)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    continue
                except (OSError, ssl.SSLError):
                    data = b""
                if not data:
                    ended[s] = True
                    if s is client:
                        with self.lock:
                            connection.client_closed_at = time.monotonic()
                            self.changed.notify_all()
                    continue
                if readers[s] is not None:
                    with self.lock:
                        for kind, flags, sid, payload in readers[s].feed(data):
                            self.note(connection, s is client, kind, flags, sid, payload)
                        self.changed.notify_all()
                waiting[other[s]] += data
            # Either side gone: what it sent last is passed on, then the other side is closed too, as
            # the peer would see the connection end.
            for s in (client, server):
                if ended[s] and not waiting[other[s]]:
                    return

    def note(self, connection, from_client, kind, flags, sid, payload):
        now = time.monotonic()
        if from_client:
            if kind == RST_STREAM and sid in connection.streams:
                stream = connection.streams[sid]
                if stream.client_reset_at is None:
                    stream.client_reset_at = now
            elif kind == HEADERS and sid not in connection.requests:
                connection.requests.append(sid)
            elif kind == GOAWAY and connection.client_goaway_at is None:
                connection.client_goaway_at = now
            return
        if kind == DATA and sid:
            stream = connection.stream(sid)
            stream.data_bytes += len(payload)
            if flags & END_STREAM:
                stream.server_ended = True
        elif kind == HEADERS and sid and flags & END_STREAM:
            connection.stream(sid).server_ended = True
        elif kind == RST_STREAM and sid:
            connection.stream(sid).server_reset = True

    def open_bodies(self, least_bytes):
        """The streams whose server sent at least `least_bytes` of body and did not end it, and that
        the client has not ended on the wire either."""
        with self.lock:
            return [s for c in self.connections for s in c.streams.values()
                    if s.data_bytes >= least_bytes and not s.server_ended and not s.server_reset
                    and s.ended_by_client() is None]

    def body_streams(self, least_bytes):
        with self.lock:
            return [s for c in self.connections for s in c.streams.values() if s.data_bytes >= least_bytes]

    def wait_until_ended(self, least_bytes, timeout):
        """Waits up to `timeout` seconds for every stream with a body the server did not end to be
        ended by the client; the streams still open then."""
        deadline = time.monotonic() + timeout
        while True:
            still = self.open_bodies(least_bytes)
            left = deadline - time.monotonic()
            if not still or left <= 0:
                return still
            with self.lock:
                self.changed.wait(min(left, 0.1))
