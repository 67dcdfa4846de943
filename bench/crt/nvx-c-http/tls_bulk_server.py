#!/usr/bin/env python3
"""HTTP/1.1 over TLS on 127.0.0.1: answers every request head on a keep-alive connection with a body of the size
given, written from memory in 1 MiB writes. No ALPN, so clients speak HTTP/1.1. One thread per connection.

Usage: tls_bulk_server.py PORT CERT KEY BODY_SIZE
"""
import socket
import ssl
import sys
import threading

WRITE_SIZE = 1 << 20


def serve(conn, head, chunk, body_size):
    pending = b""
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            pending += data
            while b"\r\n\r\n" in pending:
                pending = pending[pending.index(b"\r\n\r\n") + 4:]
                conn.sendall(head)
                sent = 0
                while sent < body_size:
                    piece = min(WRITE_SIZE, body_size - sent)
                    conn.sendall(chunk if piece == WRITE_SIZE else chunk[:piece])
                    sent += piece
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    port, cert, key, body_size = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    chunk = bytes((ord("a") + (i * 7) % 26) for i in range(WRITE_SIZE))
    head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % body_size
    listener = socket.create_server(("127.0.0.1", port))
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn, head, chunk, body_size), daemon=True).start()


if __name__ == "__main__":
    main()
