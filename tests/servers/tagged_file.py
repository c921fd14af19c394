#!/usr/bin/python3
"""A server of one 64-byte file with an entity tag given raw.

Usage: tagged_file.py PORT TAG

TAG is sent as the ETag header's value byte for byte (Python string
escapes in it are decoded first, so "\\r" is a bare carriage return).
HEAD answers 200 with the length and the tag; GET answers a "Range:
bytes=A-B" with 206 and those bytes, and prints for each GET the If-Range
header it received (None when absent), one line each.
"""

import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
TAG = sys.argv[2].encode("latin-1").decode("unicode_escape").encode("latin-1")
BODY = bytes(range(64))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 64\r\nETag: " + TAG +
                         b"\r\nAccept-Ranges: bytes\r\n\r\n")

    def do_GET(self):
        print("If-Range=%r" % self.headers.get("If-Range"), flush=True)
        first, last = 0, len(BODY) - 1
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes="):
            a, _, b = ranged[6:].partition("-")
            first, last = int(a), int(b) if b else len(BODY) - 1
        part = BODY[first:last + 1]
        self.wfile.write(b"HTTP/1.0 206 Partial Content\r\nContent-Range: bytes %d-%d/64\r\n"
                         b"Content-Length: %d\r\n\r\n" % (first, last, len(part)) + part)


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
