#!/usr/bin/env python3
"""Serves the files of a folder on 127.0.0.1 for the install-phase tests.

The first N GET requests of ".msi" files are answered 503, and the first GET
of each file named with --tamper gets its bytes with one of them changed,
so that its signature no longer matches. HEAD requests answer the true
size. Ranges are ignored (the whole file is sent with 200).
"""
import argparse
import http.server
import os
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--fail-gets", type=int, default=0)
    parser.add_argument("--tamper", action="append", default=[])
    args = parser.parse_args()
    lock = threading.Lock()
    state = {"failures": args.fail_gets, "tamper": set(args.tamper)}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def _file(self):
            name = os.path.basename(self.path.split("?")[0])
            path = os.path.join(args.root, name)
            return name, path if os.path.isfile(path) else None

        def _answer(self, status, body, send_body):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)

        def _serve(self, send_body):
            name, path = self._file()
            if path is None:
                self._answer(404, b"", send_body)
                return
            with open(path, "rb") as f:
                body = f.read()
            if send_body:
                with lock:
                    if name.endswith(".msi") and state["failures"] > 0:
                        state["failures"] -= 1
                        self._answer(503, b"", True)
                        return
                    if name in state["tamper"] and body:
                        state["tamper"].discard(name)
                        middle = len(body) // 2
                        body = body[:middle] + bytes([body[middle] ^ 0xFF]) + body[middle + 1:]
            self._answer(200, body, send_body)

        def do_HEAD(self):
            self._serve(False)

        def do_GET(self):
            self._serve(True)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
