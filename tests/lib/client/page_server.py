#!/usr/bin/env python3
"""Serves GetQueryResults pages for the page transfer tests.

Prints "PORT <n>" once listening on 127.0.0.1. The QueryExecutionId of a request's JSON body picks
the answer:

  length-<rows>x<bytes>   a page of <rows> rows, each one text cell of <bytes> bytes once read ("<row>:"
                          then "v"s, with an escaped tab in the middle), with its Content-Length
  chunked-<rows>x<bytes>  the same page in chunks of 64 KiB, without a length
  error                   400 with a JSON error body
"""
import http.server
import json
import socketserver
import sys


def page(rows, size):
    parts = []
    for r in range(rows):
        head = "%d:" % r
        half = (size - len(head) - 1) // 2
        text = head + "v" * half + "\\t" + "v" * (size - len(head) - 1 - half)
        parts.append('{"Data":[{"VarCharValue":"%s"}]}' % text)
    return ('{"ResultSet":{"Rows":[' + ",".join(parts) + ']},"NextToken":"next","UpdateCount":0}').encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        mode = request.get("QueryExecutionId", "")
        if mode == "error":
            body = b'{"__type":"InvalidRequestException","message":"no such query"}'
            self.send_response(400)
            self.send_header("Content-Type", "application/x-nvz-json-1.1")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        kind, _, shape = mode.partition("-")
        rows, _, size = shape.partition("x")
        body = page(int(rows), int(size))
        self.send_response(200)
        self.send_header("Content-Type", "application/x-nvz-json-1.1")
        if kind == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 65536):
                piece = body[at:at + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
