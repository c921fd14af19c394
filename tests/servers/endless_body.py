#!/usr/bin/python3
"""A server that ignores ranges and sends a body without end.

Usage: endless_body.py PORT [LENGTH]

HEAD answers 200 with "Content-Length: LENGTH" when LENGTH is given, and
with "Content-Encoding: gzip" and no length otherwise (so a client has to
learn the size from a range). GET answers 200 without a length and sends
bytes until the client goes away.
"""

import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
LENGTH = sys.argv[2] if len(sys.argv) > 2 else None
CHUNK = b"x" * 65536


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def head_lines(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if LENGTH is not None:
            self.send_header("Content-Length", LENGTH)
        else:
            self.send_header("Content-Encoding", "gzip")

    def do_HEAD(self):
        self.head_lines()
        self.end_headers()

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        try:
            while True:
                self.wfile.write(CHUNK)
        except OSError:
            pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
