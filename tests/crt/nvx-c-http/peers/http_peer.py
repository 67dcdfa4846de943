"""HTTP/1.1 peers on 127.0.0.1 for the connection tests. Prints the port first, then what each mode reports.

Modes:
  server            python's http.server (HTTP/1.1) with the routes below
  raw <behaviour>   one connection at a time over a plain socket, scripted (see raw())
  client <port> <path>  sends a request head a byte per 10 ms, prints the response
  connect_proxy <origin port> <answer>...  the scripted CONNECT proxy of connect_proxy.py
  alpn <protocol>   the TLS test double's stand-in peer: reads the hello line, answers "OK <protocol>"
"""
import hashlib
import http.server
import socket
import sys
import threading
import time


def pattern(size):
    return bytes((i * 131 + i // 977) & 0xFF for i in range(size))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()

    def do_GET(self):
        if self.path.startswith("/bytes/"):
            body = pattern(int(self.path[len("/bytes/"):]))
            self.send_body(body, extra=[("X-Sha256", hashlib.sha256(body).hexdigest())])
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n6\r\n world\r\n0\r\nX-T: v\r\n\r\n")
        elif self.path == "/304":
            self.send_response(304)
            self.send_header("Content-Length", "10")
            self.end_headers()
        elif self.path == "/port":
            self.send_body(str(self.client_address[1]).encode())
        elif self.path == "/close":
            self.send_body(b"bye", extra=[("Connection", "close")])
            self.close_connection = True
        else:
            self.send_body(b"GET " + self.path.encode())


def read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        data = conn.recv(65536)
        if not data:
            return None, buffered
        buffered += data
    head, rest = buffered.split(b"\r\n\r\n", 1)
    return head, rest


def read_body(conn, head, rest):
    """The request body by its framing; returns (body, trailers, rest)."""
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower()] = value.strip()
    if headers.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                rest += conn.recv(65536)
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                trailers, rest2 = read_head(conn, b"\r\n" + rest) if not rest.startswith(b"\r\n") else (b"", rest[2:])
                if trailers is None:
                    trailers = b""
                return body, trailers.strip(), rest2
            while len(rest) < size + 2:
                rest += conn.recv(65536)
            body += rest[:size]
            rest = rest[size + 2:]
    length = int(headers.get(b"content-length", b"0"))
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return rest[:length], b"", rest[length:]


def say(text):
    print(text, flush=True)


def raw(behaviour, listener):
    conn, _ = listener.accept()
    buffered = b""
    if behaviour == "two_heads":
        heads = []
        while len(heads) < 2:
            head, buffered = read_head(conn, buffered)
            heads.append(head)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2")
        time.sleep(5)
    elif behaviour in ("413close", "413keep", "413twice"):
        head, buffered = read_head(conn, buffered)
        answer = b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n"
        if behaviour == "413close":
            conn.sendall(answer + b"Connection: close\r\n\r\n")
            # A FIN, not the reset an unread buffer would cause: the answer must reach the client.
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(2)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
            conn.close()
            return
        conn.sendall(answer + b"\r\n" + (answer + b"\r\n" if behaviour == "413twice" else b""))
        counted = len(buffered)
        while counted < 1048576:
            data = conn.recv(65536)
            if not data:
                break
            counted += len(data)
        say("counted %d" % counted)
        time.sleep(5)
    elif behaviour == "short_length":
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 40)
        conn.close()
    elif behaviour == "short_chunked":
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
        conn.close()
    elif behaviour == "unframed":
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\nabc")
        conn.close()
    elif behaviour == "upgrade":
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: raw\r\nConnection: Upgrade\r\n\r\nRAW")
        time.sleep(5)
    elif behaviour == "connect":
        # The tunnel's answer waits for the request queued behind it, so that request is surely outstanding.
        head, buffered = read_head(conn, buffered)
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
        time.sleep(5)
    elif behaviour == "silent":
        read_head(conn, buffered)
        say("head")
        time.sleep(5)
    elif behaviour.startswith("delayed_"):
        read_head(conn, buffered)
        time.sleep(int(behaviour[len("delayed_"):]) / 1000.0)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        time.sleep(5)
    elif behaviour == "trickle":
        read_head(conn, buffered)
        answer = b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + b"abcdefghijklmnopqrst"
        conn.sendall(answer[:1])
        head_len = len(answer) - 20
        conn.sendall(answer[1:head_len])
        for i in range(20):
            time.sleep(0.02)
            conn.sendall(answer[head_len + i:head_len + i + 1])
        time.sleep(5)
    elif behaviour in ("body25", "body25_close"):
        read_head(conn, buffered)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n" + b"0123456789abcdefghijklmno")
        if behaviour == "body25_close":
            conn.close()
            return
        time.sleep(5)
    elif behaviour in ("echo", "echo_on_go"):
        # Reports what the request carried, answers 200 with the body's length.
        head, buffered = read_head(conn, buffered)
        body, trailers, buffered = read_body(conn, head, buffered)
        say("body %s" % body.decode("latin-1"))
        say("trailers %s" % trailers.decode("latin-1").replace("\r\n", "|"))
        say("sha %s %d" % (hashlib.sha256(body).hexdigest(), len(body)))
        if behaviour == "echo_on_go":
            sys.stdin.readline()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        time.sleep(5)
    conn.close()


def trickling_client(port, path):
    conn = socket.create_connection(("127.0.0.1", port))
    say("0")
    request = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()
    for i in range(len(request)):
        conn.sendall(request[i:i + 1])
        time.sleep(0.01)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    say("answered " + data.split(b"\r\n")[0].decode())


def main():
    mode = sys.argv[1]
    if mode == "connect_proxy":
        import os
        import runpy
        sys.argv = [sys.argv[0]] + sys.argv[2:]
        runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "connect_proxy.py"), run_name="__main__")
        return
    if mode == "client":
        trickling_client(int(sys.argv[2]), sys.argv[3])
        return
    if mode == "alpn":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        say(str(listener.getsockname()[1]))
        conn, _ = listener.accept()
        stream = conn.makefile("rb")
        say(stream.readline().decode().strip())
        conn.sendall(("OK " + sys.argv[2] + "\n").encode())
        # Application bytes come in the double's records: a 4-byte big-endian length, then the bytes.
        first = b""
        while len(first) < 24:
            head = stream.read(4)
            if len(head) < 4 or head == b"\0\0\0\0":
                break
            first += stream.read(int.from_bytes(head, "big"))
        say("preface ok" if first[:24] == b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" else "no preface")
        while stream.read(4096):
            pass
        return
    if mode == "server":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        say(str(server.server_address[1]))
        server.serve_forever()
        return
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say(str(listener.getsockname()[1]))
    raw(sys.argv[2], listener)


if __name__ == "__main__":
    main()
