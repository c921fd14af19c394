#!/usr/bin/python3
"""A file server whose 206 replies are switchable, for the download tests.

Usage: range_server.py PORT FILE MODE

HEAD answers 200 with the file's length. GET without Range answers 200
with the file; GET with "Range: bytes=A-B" answers 206 with, by MODE:
  wrong-start  when A > 0, the file from byte 0 labelled
               "Content-Range: bytes 0-(N-1)/N" (a range other than the one
               asked for); from A = 0 the right range;
  wrong-total  the range asked for, labelled with a total of N + 1;
  honest       the range asked for, labelled as it is;
  redirect:URL every request answers 302 with "Location: URL".
"""

import re
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, FILE, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(FILE, "rb") as f:
    DATA = f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def redirected(self):
        if not MODE.startswith("redirect:"):
            return False
        self.send_response(302)
        self.send_header("Location", MODE[len("redirect:"):])
        self.send_header("Content-Length", "0")
        self.end_headers()
        return True

    def do_HEAD(self):
        if self.redirected():
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(DATA)))
        self.end_headers()

    def do_GET(self):
        if self.redirected():
            return
        match = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if not match:
            return self.send(200, DATA, None)
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else len(DATA) - 1
        total = len(DATA)
        if MODE == "wrong-start" and first > 0:
            first, last = 0, len(DATA) - 1
        if MODE == "wrong-total":
            total += 1
        self.send(206, DATA[first:last + 1], "bytes %d-%d/%d" % (first, last, total))

    def send(self, status, body, content_range):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        if content_range:
            self.send_header("Content-Range", content_range)
        self.end_headers()
        self.wfile.write(body)


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
