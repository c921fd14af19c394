#!/usr/bin/env python3
"""A time-stamp authority on 127.0.0.1 for signing the trust fixtures.

Usage: tsa_server.py FOLDER CHAIN
FOLDER holds tsa.pem, tsa.key and ts.cnf; the free port it listens on is
written to FOLDER/port. Each RFC 3161 query POSTed to / is answered by
`openssl ts -reply`. A query of the older Authenticode kind POSTed to a
path below /authenticode/ (base64 of a TimeStampRequest whose content is
the signature value to stamp) is answered with base64 of a PKCS #7 signed
data over that value (contentType, signingTime and messageDigest signed
attributes), made by `openssl cms -sign`; /authenticode/<name> signs with
FOLDER/<name>.pem and .key and the chain FOLDER/<name>-chain.pem.
"""
import base64
import http.server
import os
import subprocess
import sys
import tempfile

folder, chain = sys.argv[1], sys.argv[2]


def der_children(data):
    """The (tag, value) elements of a DER value, in order."""
    out, at = [], 0
    while at < len(data):
        tag, length = data[at], data[at + 1]
        at += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[at:at + count], "big")
            at += count
        out.append((tag, data[at:at + length]))
        at += length
    return out


def stamped_value(request):
    """The signature value of an Authenticode TimeStampRequest: the octet
    string in the [0] of its last element, a ContentInfo of type data."""
    [(_, body)] = der_children(request)
    content_info = der_children(body)[-1][1]
    [(tag, explicit)] = [c for c in der_children(content_info) if c[0] == 0xA0]
    [(tag, value)] = der_children(explicit)
    assert tag == 0x04
    return value


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path.startswith("/authenticode/"):
            self.answer(self.counter_signature(query, self.path.rsplit("/", 1)[1]),
                        "application/octet-stream")
            return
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
        self.answer(reply, "application/timestamp-reply")

    def counter_signature(self, query, name):
        value = stamped_value(base64.b64decode(query))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "value"), "wb") as f:
                f.write(value)
            subprocess.run(
                ["openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap",
                 "-md", "sha256", "-in", os.path.join(work, "value"),
                 "-signer", name + ".pem", "-inkey", name + ".key",
                 "-certfile", name + "-chain.pem", "-outform", "DER",
                 "-out", os.path.join(work, "signed")],
                check=True, cwd=folder, stderr=subprocess.DEVNULL)
            with open(os.path.join(work, "signed"), "rb") as f:
                return base64.b64encode(f.read())

    def answer(self, reply, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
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
