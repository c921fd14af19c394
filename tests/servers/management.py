#!/usr/bin/python3
"""A fake management service for the cloud client tests.

Binds port 443 on the first free loopback address 127.0.0.N (N >= 2) and a
second, free port on the same address for the device endpoints; both speak
TLS with a certificate for 127.0.0.N made at start and signed by the test CA.

Usage: management.py DIR CA_PEM CA_KEY

DIR receives "address" (127.0.0.N), "requests.jsonl" (one JSON object per
request: method, path, query, headers, body) and is where the test writes
"script.json", re-read at every request:

  {"routes": {"GET /path": [reply, reply, ...], ...}}

A reply is {"status": 200, "body": "...", "json": {...}, "delay": 0.5,
"headers": {...}, "token": {payload}}: "json" is written as the body,
"token" gives the body {"access_token": <RS256 JWT of the payload>}, with
the members of "with" (a dict) beside it.
The replies of a route are taken in turn; the last one repeats. In bodies
and header values "{address}", "{device_port}" and "{plain_port}" are
replaced. A path without a route answers 404 with an empty body. Prints
"PORT <device port>" when ready.

A hostile server's replies, switched on per reply:
  "stream": {"bytes": N, "length": L, "chunked": true}  sends N bytes of "x"
      (null: without end, until the client goes away) after the headers,
      with "Content-Length: L" when L is given or in chunks when "chunked";
  "trickle": S  sends the body one byte every S seconds.
Besides TLS on port 443 and the device port, the same address serves plain
http on a free port ("plain_port" in DIR): a place a redirect may point to,
whose requests are recorded too (with "scheme": "http").
"""

import json
import os
import random
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt

DIR, CA_PEM, CA_KEY = sys.argv[1], sys.argv[2], sys.argv[3]
LOCK = threading.Lock()
STATE = {"mtime": None, "script": {"routes": {}}, "taken": {}}


def find_address():
    candidates = list(range(2, 255))
    random.shuffle(candidates)
    for n in candidates:
        address = "127.0.0.%d" % n
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((address, 443))
        except OSError:
            s.close()
            continue
        return address, s
    raise SystemExit("no free loopback address for port 443")


def make_certificate(address):
    key = os.path.join(DIR, "server.key")
    csr = os.path.join(DIR, "server.csr")
    ext = os.path.join(DIR, "server.ext")
    pem = os.path.join(DIR, "server.pem")
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-subj", "/CN=" + address, "-out", csr], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n" % address)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", CA_PEM, "-CAkey", CA_KEY,
                    "-set_serial", "0x%x" % random.getrandbits(63), "-days", "2", "-sha256",
                    "-extfile", ext, "-out", pem], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return pem, key


def script():
    path = os.path.join(DIR, "script.json")
    try:
        info = os.stat(path)
        mtime = (info.st_mtime_ns, info.st_ino, info.st_size)
    except OSError:
        return STATE["script"]
    if mtime != STATE["mtime"]:
        with open(path) as f:
            STATE["script"] = json.load(f)
        STATE["mtime"] = mtime
        STATE["taken"] = {}
    return STATE["script"]


def next_reply(route):
    with LOCK:
        replies = script().get("routes", {}).get(route)
        if not replies:
            return {"status": 404, "body": ""}
        index = STATE["taken"].get(route, 0)
        STATE["taken"][route] = index + 1
        return replies[min(index, len(replies) - 1)]


def record(entry):
    with LOCK:
        with open(os.path.join(DIR, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def substitute(self, text):
        return (text.replace("{address}", ADDRESS).replace("{device_port}", str(DEVICE_PORT))
                .replace("{plain_port}", str(PLAIN_PORT)))

    def stream(self, reply):
        """A body of a hostile size: counted, endless, or announced larger
        than it is."""
        spec = reply["stream"]
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, self.substitute(value))
        if spec.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        elif spec.get("length") is not None:
            self.send_header("Content-Length", str(spec["length"]))
        self.end_headers()
        left = spec.get("bytes")
        block = b"x" * 65536
        try:
            while left is None or left > 0:
                piece = block if left is None else block[:min(left, len(block))]
                if spec.get("chunked"):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                if left is not None:
                    left -= len(piece)
            if spec.get("chunked"):
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        record({"method": self.command, "path": path, "query": query,
                "scheme": self.scheme, "port": self.server.server_address[1],
                "headers": dict(self.headers.items()),
                "body": body.decode("utf-8", "replace")})
        reply = next_reply(self.command + " " + path)
        if reply.get("delay"):
            time.sleep(reply["delay"])
        if "stream" in reply:
            self.stream(reply)
            return
        if "token" in reply:
            key = open(CA_KEY).read()
            members = {"access_token": jwt.encode(reply["token"], key, algorithm="RS256")}
            members.update(reply.get("with", {}))
            text = json.dumps(members)
        elif "json" in reply:
            text = json.dumps(reply["json"])
        else:
            text = reply.get("body", "")
        text = self.substitute(text)
        data = text.encode("utf-8")
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, self.substitute(value))
        if reply.get("status", 200) not in (204, 304):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data and reply.get("status", 200) not in (204, 304):
            try:
                if reply.get("trickle"):
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        time.sleep(reply["trickle"])
                else:
                    self.wfile.write(data)
            except OSError:
                self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = answer


class TlsHandler(Handler):
    scheme = "https"


class PlainHandler(Handler):
    scheme = "http"


def serve(sock, context):
    server = ThreadingHTTPServer(sock.getsockname(), TlsHandler if context else PlainHandler,
                                 bind_and_activate=False)
    server.socket.close()
    server.socket = context.wrap_socket(sock, server_side=True) if context else sock
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


ADDRESS, main_socket = find_address()
main_socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
main_socket.listen(16)
device_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
device_socket.bind((ADDRESS, 0))
device_socket.listen(16)
DEVICE_PORT = device_socket.getsockname()[1]
plain_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
plain_socket.bind((ADDRESS, 0))
plain_socket.listen(16)
PLAIN_PORT = plain_socket.getsockname()[1]

certificate, private_key = make_certificate(ADDRESS)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(certificate, private_key)
serve(main_socket, tls)
serve(device_socket, tls)
serve(plain_socket, None)
with open(os.path.join(DIR, "plain_port"), "w") as f:
    f.write(str(PLAIN_PORT))
with open(os.path.join(DIR, "address"), "w") as f:
    f.write(ADDRESS)
print("PORT %d" % DEVICE_PORT, flush=True)
threading.Event().wait()
