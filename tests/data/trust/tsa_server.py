#!/usr/bin/env python3
"""A time-stamp authority on 127.0.0.1 for signing the trust fixtures.

Usage: tsa_server.py FOLDER CHAIN
FOLDER holds tsa.pem, tsa.key and ts.cnf; the free port it listens on is
written to FOLDER/port. Each POSTed RFC 3161 query is answered by
`openssl ts -reply`.
"""
import http.server
import os
import subprocess
import sys
import tempfile

folder, chain = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "query"), "wb") as f:
                f.write(query)
            subprocess.run(
                ["openssl", "ts", "-reply", "-config", "ts.cnf", "-queryfile",
                 os.path.join(work, "query"), "-signer", "tsa.pem", "-inkey", "tsa.key",
                 "-chain", chain, "-out", os.path.join(work, "reply")],
                check=True, cwd=folder, stderr=subprocess.DEVNULL)
            with open(os.path.join(work, "reply"), "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
