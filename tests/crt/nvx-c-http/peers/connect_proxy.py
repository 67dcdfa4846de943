"""A scripted CONNECT proxy on 127.0.0.1 for the proxy negotiation tests. Prints its port first, then one line per
CONNECT: "<connection number> <target> <Proxy-Authorization value or ->".

Usage: connect_proxy.py <origin port> <answer>...   where each answer is 407, 407:<challenge> or 200, used in turn.
A 407 without a challenge closes the connection; with one it keeps it open for the next CONNECT.
"""
import socket
import sys
import threading


def read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        data = conn.recv(65536)
        if not data:
            return None, buffered
        buffered += data
    head, rest = buffered.split(b"\r\n\r\n", 1)
    return head, rest


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    origin_port = int(sys.argv[1])
    answers = list(sys.argv[2:])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    number = 0
    while answers:
        conn, _ = listener.accept()
        number += 1
        rest = b""
        while answers:
            head, rest = read_head(conn, rest)
            if head is None:
                break
            lines = head.decode("latin-1").split("\r\n")
            target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "?"
            auth = "-"
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "proxy-authorization":
                    auth = value.strip()
            print(number, target, auth, flush=True)
            answer = answers.pop(0)
            if answer == "200":
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                upstream = socket.create_connection(("127.0.0.1", origin_port))
                if rest:
                    upstream.sendall(rest)
                threading.Thread(target=pump, args=(upstream, conn), daemon=True).start()
                pump(conn, upstream)
                break
            if ":" in answer:
                challenge = answer.split(":", 1)[1]
                conn.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                              "\r\nContent-Length: 0\r\n\r\n").encode())
                continue
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            break
    listener.close()
    sys.stdin.read()


if __name__ == "__main__":
    main()
