#!/usr/bin/env python3
"""A fake local agent-core service: the named pipe and the local HTTP API.

Usage: agentcore.py [--pipe SOCKET] [--pipe-script FILE] [--http-script FILE]
                    [--location URL] [--pki-public PEM] [--jwks FILE]
                    [--address A --port N --tls-cert PEM --tls-key PEM]
                    [--enhanced-security on|off] [--registered URL]
                    [--refuse-password]

With --tls-cert it serves HTTPS on A:N, as the cloud's agent manager and
identity provider do for the direct client.

Prints "PORT <n>" once the HTTP server listens on a free 127.0.0.1 port.

The pipe (a Unix stream socket at SOCKET, as the stand-in maps
\\\\.\\pipe\\NAME) reads one request up to its blank line and answers with
the status reply: 200, Content-Type application/json and
{"location": URL}, URL being --location or this server's own address.
A pipe script (JSON) replaces the reply with raw bytes:
  {"chunks": ["HTTP/1.1 200 OK\\r\\n", "..."],   text as Latin-1 bytes
   "pause_ms": 50,                                 between the chunks
   "then": "close" | "silent"}                     after the last chunk
"silent" keeps the connection open without sending more.

The HTTP server answers by a script (JSON) of replies per path:
  {"/api/x": [{"status": 503, "headers": [["Retry-After", "7"]],
               "body": "...", "delay_ms": 0, "trickle_ms": 0}, ...]}
("trickle_ms": the body goes one byte at a time, that many ms apart.)
Each request to a path takes its next reply; the last one repeats. A path
without a script answers 200 with {"ok": true}. Every request except those
under /_ is recorded; GET /_requests answers them as JSON (method, path,
headers as pairs, body), and POST /_script replaces the script.

Identity endpoints answer when no script covers them:
  POST /idp/clients  "Authorization: Bearer pki.<b64 unit:nonce>.<b64 sig>"
                     is checked against --pki-public (openssl dgst), a
                     "Bearer x" or user and password are taken as they are;
                     NTLM (what libcurl sends for ":") gets a challenge,
                     then its answer is taken. Issues a client id and secret.
  POST /idp/token    client_credentials with an issued id and secret gives
                     {"access_token": "token-N", "expires_in": 3600}, else
                     401 INVALID_CLIENT; the jwt-bearer grant of a token
                     issued here gives "global-N".
  GET  /idp/keys     the contents of --jwks.
The agent's registration answers when no script covers it:
  GET  /api/agent/v1/registration
                     with --registered URL, an agent registered to the
                     cloud at URL: {"cloud": true, "server": URL,
                     "tenantId": "", "tenantUUID": ""}
Enhanced-security endpoints answer when no script covers them:
  GET  /api/ziv/tenant_settings/enhanced_security
                     {"enabled": B}, B from --enhanced-security (on|off)
  POST /api/ziv/local_encryption
                     204; the body must be {"password": "..."}, else 400;
                     with --refuse-password a well-formed body gets 403
                     {"domain": "ZIV", "code": "FORBIDDEN"}
  POST /api/ziv/local_encryption/validate_password
                     judges the password of such a body: its weaknesses
                     (shortPassword below 8 characters,
                     upperCaseLetterIsAbsent, lowerCaseLetterIsAbsent,
                     base10DigitIsAbsent, nonAlphaNumericIsAbsent), valid
                     without any, complexity "strong" without any, else
                     "satisfactory" with one, else "weak".
The Windows logon behind NTLM cannot run here: the challenge answer is
accepted without checking it.
Standard library (and the openssl program) only.
"""
import argparse
import base64
import subprocess
import tempfile
import urllib.parse
import http.server
import json
import os
import socket
import socketserver
import sys
import threading
import time

lock = threading.Lock()
script = {}
counters = {}
requests = []
options = None
issued_clients = {}
issued_tokens = set()

# A minimal NTLM type-2 message: signature, type, empty target name,
# flags (unicode, NTLM), an 8-byte challenge, context, empty target info.
NTLM_CHALLENGE = base64.b64encode(
    b"NTLMSSP\0" + (2).to_bytes(4, "little") + (0).to_bytes(2, "little") * 2 +
    (48).to_bytes(4, "little") + (0x00000201).to_bytes(4, "little") +
    b"\x01\x23\x45\x67\x89\xab\xcd\xef" + b"\0" * 8 +
    (0).to_bytes(2, "little") * 2 + (48).to_bytes(4, "little")).decode()


def error_reply(status, code):
    body = json.dumps({"domain": "IDP", "code": code}).encode()
    return status, [["Content-Type", "application/json"]], body


def pki_signature_ok(token):
    try:
        payload_b64, sig_b64 = token.split(".", 1)
        payload = base64.b64decode(payload_b64, validate=True)
        signature = base64.b64decode(sig_b64, validate=True)
    except Exception:
        return False
    unit, _, nonce = payload.decode("latin-1").partition(":")
    if not nonce.isdigit() or not 1 <= len(nonce) <= 5 or not options.pki_public:
        return False
    with tempfile.TemporaryDirectory() as d:
        data, sig = os.path.join(d, "data"), os.path.join(d, "sig")
        with open(data, "wb") as f:
            f.write(payload)
        with open(sig, "wb") as f:
            f.write(signature)
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", options.pki_public,
                            "-signature", sig, data], capture_output=True)
        return r.returncode == 0


def issue_client():
    with lock:
        n = len(issued_clients) + 1
        cid, secret = "client-%d" % n, "secret-%d" % n
        issued_clients[cid] = secret
    body = json.dumps({"client_id": cid, "client_secret": secret}).encode()
    return 200, [["Content-Type", "application/json"]], body


def identity(handler, path, body):
    auth = handler.headers.get("Authorization", "")
    if path == "/idp/clients" and handler.command == "POST":
        if auth.startswith("Bearer pki."):
            if not pki_signature_ok(auth[len("Bearer pki."):]):
                return error_reply(401, "INVALID_CLIENT")
            return issue_client()
        if auth.startswith("NTLM "):
            message = base64.b64decode(auth[5:])
            if message[8:12] == (1).to_bytes(4, "little"):
                return 401, [["WWW-Authenticate", "NTLM " + NTLM_CHALLENGE]], b""
            return issue_client()
        if auth.startswith("Bearer ") or auth.startswith("Basic "):
            return issue_client()
        return 401, [["WWW-Authenticate", "NTLM"]], b""
    if path == "/idp/token" and handler.command == "POST":
        form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
        grant = form.get("grant_type", [""])[0]
        with lock:
            if grant == "client_credentials":
                cid = form.get("client_id", [""])[0]
                if issued_clients.get(cid) != form.get("client_secret", [None])[0]:
                    return error_reply(401, "INVALID_CLIENT")
                token = "token-%d" % (len(issued_tokens) + 1)
            elif grant == "urn:ietf:params:oauth:grant-type:jwt-bearer":
                if form.get("assertion", [""])[0] not in issued_tokens:
                    return error_reply(400, "INVALID_GRANT")
                token = "global-%d" % (len(issued_tokens) + 1)
            else:
                return error_reply(400, "UNSUPPORTED_GRANT")
            issued_tokens.add(token)
        out = json.dumps({"access_token": token, "expires_in": 3600}).encode()
        return 200, [["Content-Type", "application/json"]], out
    if path == "/idp/keys" and options.jwks:
        with open(options.jwks, "rb") as f:
            return 200, [["Content-Type", "application/json"]], f.read()
    return None


def judge_password(password):
    weaknesses = []
    if len(password) < 8:
        weaknesses.append("shortPassword")
    if not any(c.isupper() for c in password):
        weaknesses.append("upperCaseLetterIsAbsent")
    if not any(c.islower() for c in password):
        weaknesses.append("lowerCaseLetterIsAbsent")
    if not any(c in "0123456789" for c in password):
        weaknesses.append("base10DigitIsAbsent")
    if all(c.isalnum() for c in password):
        weaknesses.append("nonAlphaNumericIsAbsent")
    complexity = "strong" if not weaknesses else "satisfactory" if len(weaknesses) == 1 else "weak"
    return {"is_password_valid": not weaknesses, "complexity": complexity,
            "weaknesses": weaknesses}


def enhanced_security(handler, path, body):
    json_type = [["Content-Type", "application/json"]]
    if path == "/api/ziv/tenant_settings/enhanced_security" and handler.command == "GET":
        enabled = options.enhanced_security == "on"
        return 200, json_type, json.dumps({"enabled": enabled}).encode()
    if path.startswith("/api/ziv/local_encryption") and handler.command == "POST":
        try:
            password = json.loads(body.decode("utf-8"))["password"]
            if not isinstance(password, str):
                raise ValueError
        except Exception:
            return 400, json_type, json.dumps({"domain": "ZIV", "code": "BAD_BODY"}).encode()
        if path == "/api/ziv/local_encryption":
            if options.refuse_password:
                return 403, json_type, json.dumps({"domain": "ZIV",
                                                   "code": "FORBIDDEN"}).encode()
            return 204, [], b""
        if path == "/api/ziv/local_encryption/validate_password":
            return 200, json_type, json.dumps(judge_password(password)).encode()
    return None


def registration(handler, path):
    if path != "/api/agent/v1/registration" or handler.command != "GET" or not options.registered:
        return None
    body = {"cloud": True, "server": options.registered, "tenantId": "", "tenantUUID": ""}
    return 200, [["Content-Type", "application/json"]], json.dumps(body).encode()


def next_reply(path):
    with lock:
        replies = script.get(path)
        if not replies:
            return None
        i = counters.get(path, 0)
        counters[path] = i + 1
        return replies[min(i, len(replies) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path.split("?", 1)[0]
        if path == "/_requests":
            with lock:
                out = json.dumps(requests).encode()
            return self.reply(200, [["Content-Type", "application/json"]], out)
        if path == "/_script" and self.command == "POST":
            with lock:
                script.clear()
                script.update(json.loads(body.decode()))
                counters.clear()
            return self.reply(200, [], b"")
        with lock:
            requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
            })
        r = next_reply(path)
        if r is None:
            answer = (enhanced_security(self, path, body) or registration(self, path) or
                      identity(self, path, body))
            if answer is not None:
                return self.reply(*answer)
            return self.reply(200, [["Content-Type", "application/json"]], b'{"ok": true}')
        if r.get("delay_ms"):
            time.sleep(r["delay_ms"] / 1000.0)
        self.reply(r.get("status", 200), r.get("headers", []),
                   r.get("body", "").encode("latin-1"), r.get("trickle_ms", 0))

    def reply(self, status, headers, body, trickle_ms=0):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        try:
            if trickle_ms:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(trickle_ms / 1000.0)
            else:
                self.wfile.write(body)
        except OSError:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def listen_pipe(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    return listener


def serve_pipe(listener, pipe_script, location):
    def one(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            got = conn.recv(4096)
            if not got:
                conn.close()
                return
            data += got
        if pipe_script is None:
            body = json.dumps({"location": location}).encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            conn.close()
            return
        chunks = pipe_script.get("chunks", [])
        for i, chunk in enumerate(chunks):
            if i:
                time.sleep(pipe_script.get("pause_ms", 50) / 1000.0)
            conn.sendall(chunk.encode("latin-1"))
        if pipe_script.get("then", "close") == "silent":
            threading.Event().wait()
        conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=one, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pipe")
    parser.add_argument("--pipe-script")
    parser.add_argument("--http-script")
    parser.add_argument("--location")
    parser.add_argument("--pki-public")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--jwks")
    parser.add_argument("--enhanced-security", choices=["on", "off"], default="off")
    parser.add_argument("--registered", help="the server the agent is registered to")
    parser.add_argument("--refuse-password", action="store_true")
    args = parser.parse_args()
    global options
    options = args
    if args.http_script:
        with open(args.http_script) as f:
            script.update(json.load(f))
    httpd = Server((args.address, args.port), Handler)
    port = httpd.server_address[1]
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    location = args.location or "http://%s:%d" % (args.address, port)
    if args.pipe:
        pipe_script = None
        if args.pipe_script:
            with open(args.pipe_script) as f:
                pipe_script = json.load(f)
        listener = listen_pipe(args.pipe)
        threading.Thread(target=serve_pipe, args=(listener, pipe_script, location),
                         daemon=True).start()
    print("PORT %d" % port, flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
