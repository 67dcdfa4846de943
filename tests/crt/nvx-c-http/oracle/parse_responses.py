"""Reads a JSON list of HTTP/1.1 response streams (text holding bytes 0-255) and prints, for each, what the
standard library's HTTP client makes of it: status, headers in order and body, as JSON."""
import http.client
import io
import json
import sys


class FakeSocket:
    def __init__(self, data):
        self._file = io.BytesIO(data)

    def makefile(self, *args, **kwargs):
        return self._file


def parse(data):
    response = http.client.HTTPResponse(FakeSocket(data))
    response.begin()
    body = response.read()
    return {
        "status": response.status,
        "headers": [[name, value] for name, value in response.msg.items()],
        "body": body.decode("latin-1"),
    }


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        streams = json.load(source)
    results = [parse(stream.encode("latin-1")) for stream in streams]
    json.dump(results, sys.stdout)


main()
