#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 (or another loopback ADDRESS) that answers every request with what it got.

Usage: tls_echo_server.py CERT KEY [ADDRESS]
Prints "PORT <n>" once listening. The reply is JSON holding the method, path,
query, headers (in order) and body. The query sets the reply: status=N,
header=Name:Value (repeatable), body=TEXT (sent in place of the JSON),
delay=MS. GET /_stats answers the counts of accepted connections and of
full (not resumed) TLS handshakes.
"""
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
stats = {"connections": 0, "handshakes": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and the body of a reply leave in two writes: without
    # TCP_NODELAY the second waits for the client's delayed acknowledgement
    # of the first (some 40 ms on every request of a kept-alive connection).
    disable_nagle_algorithm = True

    def setup(self):
        with lock:
            stats["connections"] += 1
        self.request = self.server.context.wrap_socket(self.request, server_side=True)
        if not self.request.session_reused:
            with lock:
                stats["handshakes"] += 1
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        if url.path == "/_stats":
            with lock:
                out = json.dumps(stats).encode()
            status, extra = 200, []
        else:
            echo = {
                "method": self.command,
                "path": url.path,
                "query": url.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
                "hasContentLength": "Content-Length" in self.headers,
            }
            out = json.dumps(echo).encode()
            status = int(query.get("status", ["200"])[0])
            extra = [h.split(":", 1) for h in query.get("header", [])]
            if "body" in query:
                out = query["body"][0].encode()
            if "delay" in query:
                time.sleep(int(query["delay"][0]) / 1000.0)
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    server = Server((address, 0), Handler)
    server.context = context
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
