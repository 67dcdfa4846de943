#!/usr/bin/env python3
"""Serves one Arrow IPC result stream, the file named by its argument, for the Arrow fetch tests.

Prints "PORT <n>" once listening on 127.0.0.1, then "REQ <mode> <range or ->" per request. The path
segment after /query-executions/ picks how the stream is served:

  whole  200, chunked, "accept-ranges: bytes", the whole stream as fast as the client takes it
  cut    the same, but the first answer closes the connection after 4096 bytes; a request with
         "range: bytes=N-" gets 206 and the bytes from N on
"""
import http.server
import socketserver
import sys
import threading

STREAM = open(sys.argv[1], "rb").read()
lock = threading.Lock()
cut_done = set()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_chunk(self, data):
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")

    def do_GET(self):
        parts = self.path.split("/")
        mode = parts[2] if len(parts) > 2 else ""
        rng = self.headers.get("range")
        say("REQ %s %s" % (mode, rng or "-"))
        start = 0
        if rng:
            start = int(rng[len("bytes="):-1])
            self.send_response(206)
            self.send_header("content-range", "bytes %d-%d/%d" % (start, len(STREAM) - 1, len(STREAM)))
        else:
            self.send_response(200)
        self.send_header("content-type", "application/vnd.apache.arrow.stream")
        self.send_header("accept-ranges", "bytes")
        self.send_header("transfer-encoding", "chunked")
        self.end_headers()
        end = len(STREAM)
        cut = mode == "cut" and not rng and mode not in cut_done
        if cut:
            cut_done.add(mode)
            end = 4096
        for offset in range(start, end, 65536):
            self.send_chunk(STREAM[offset:min(end, offset + 65536)])
        if cut:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(b"0\r\n\r\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
say("PORT %d" % server.server_address[1])
server.serve_forever()
