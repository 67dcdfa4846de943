#!/usr/bin/env python3
# Plays the browser's side of a callback: reads a JSON list of requests
# ({"method", "target", "headers", "body"}) on stdin, sends each on a new
# connection to 127.0.0.1:<port>, and prints one JSON list of answers
# ({"status", "headers", "body"} or {"error"}).
import http.client
import json
import sys

port = int(sys.argv[1])
answers = []
for q in json.load(sys.stdin):
    try:
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
        body = q.get('body')
        c.request(q.get('method', 'GET'), q['target'], body=body.encode() if body is not None else None,
                  headers=q.get('headers', {}))
        r = c.getresponse()
        answers.append({'status': r.status, 'headers': dict(r.getheaders()), 'body': r.read().decode('utf-8')})
        c.close()
    except Exception as e:
        answers.append({'error': type(e).__name__})
print(json.dumps(answers))
