#!/usr/bin/env python3
"""Serves newline-delimited JSON result batches for the streaming fetch tests.

Prints "PORT <n>" once listening on 127.0.0.1, then one line per event on
stdout ("REQ <mode>", "FIRST", "DONE"). The QueryExecutionId parameter of a
GET picks how its batch is served:

  pieces  metadata and 100 rows, "FIRST", then waits for a line on stdin
          before sending the rest of a 64 MiB batch, then "DONE"
  whole   the 64 MiB batch at once
  cut     a Content-Length of the whole batch, but only metadata and 100 rows
          before the connection is closed
  stall   metadata and 100 rows, "FIRST", then nothing until stdin closes
  error   400 with a JSON error body
  count   an update count header and metadata only
"""
import http.server
import socketserver
import sys
import threading
import urllib.parse

ROW = '{"data":[{"varCharValue":"' + "v" * 1000 + '"}]}\n'
META = '{"columnInfo":[{"name":"c1","type":"varchar"}]}\n'
BATCH_BYTES = 64 * 1024 * 1024
FIRST_ROWS = 100
stdout_lock = threading.Lock()


def say(line):
    with stdout_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def batch_rows():
    rows = (BATCH_BYTES - len(META)) // len(ROW) + 1
    return rows


FIRST = (META + ROW * FIRST_ROWS).encode()
REST_ROWS = batch_rows() - FIRST_ROWS
REST_BYTES = len(ROW.encode()) * REST_ROWS
# The rest of the batch goes out as one block of rows written again and again: the server starts
# at once and holds 1 MiB instead of 64 (building the whole batch took seconds of a loaded
# machine for every case, even those that never send it).
BLOCK_ROWS = 1024
BLOCK = (ROW * BLOCK_ROWS).encode()


def write_rest(wfile):
    left = REST_ROWS
    while left >= BLOCK_ROWS:
        wfile.write(BLOCK)
        left -= BLOCK_ROWS
    wfile.write(BLOCK[:left * len(ROW.encode())])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_whole(self, status, header, body):
        self.send_response(status)
        self.send_header(*header)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        mode = query.get("QueryExecutionId", [""])[0]
        say("REQ " + mode)
        first = FIRST
        try:
            if mode == "error":
                self.send_whole(400, ("Content-Type", "application/x-nvz-json-1.1"),
                                b'{"__type":"InvalidRequestException","message":"bad token"}')
                return
            if mode == "count":
                self.send_whole(200, ("x-nvzn-ombrel-update-count", "7"), META.encode())
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ndjson")
            self.send_header("Content-Length", str(len(first) + REST_BYTES))
            if mode == "cut":
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(first)
            self.wfile.flush()
            if mode == "cut":
                self.close_connection = True
                return
            if mode in ("pieces", "stall"):
                say("FIRST")
                line = sys.stdin.readline()
                if mode == "stall" or not line:
                    self.close_connection = True
                    return
            write_rest(self.wfile)
            self.wfile.flush()
            say("DONE")
        except (BrokenPipeError, ConnectionResetError):
            say("GONE " + mode)
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
