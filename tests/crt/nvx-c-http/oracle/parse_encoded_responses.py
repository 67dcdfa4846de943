"""Reads a file of HTTP/1.1 responses, each preceded by a line with its byte count, and prints for each what the
standard library's HTTP client makes of it: the status, the header count, each name and value, the body in hex."""
import http.client
import io
import sys


class FakeSocket:
    def __init__(self, data):
        self._file = io.BytesIO(data)

    def makefile(self, *args, **kwargs):
        return self._file


def main():
    with open(sys.argv[1], "rb") as source:
        data = source.read()
    out = []
    while data:
        newline = data.index(b"\n")
        size = int(data[:newline])
        response = http.client.HTTPResponse(FakeSocket(data[newline + 1:newline + 1 + size]))
        data = data[newline + 1 + size:]
        response.begin()
        body = response.read()
        out.append(str(response.status))
        items = response.msg.items()
        out.append(str(len(items)))
        for name, value in items:
            out.append(name)
            out.append(value)
        out.append(body.hex())
    sys.stdout.write("\n".join(out) + "\n")


main()
