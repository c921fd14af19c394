#!/usr/bin/python3
"""A TLS server that counts the application bytes each connection sends.

Usage: tls_byte_counter.py CERT KEY LOG

Listens on a free port of 127.0.0.1 and prints "PORT <n>". For every
connection it completes the handshake, reads what the client sends up to
the end of a request head (or until the client goes away), answers a
request with "200 OK" and the body "{}", and appends one line to LOG: the
number of bytes the client sent after the handshake (0 for a client that
refused the certificate before any request; "-1" for a failed handshake).
"""

import socket
import ssl
import sys
import threading

CERT, KEY, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
lock = threading.Lock()


def note(count):
    with lock:
        with open(LOG, "a") as f:
            f.write("%d\n" % count)


def serve(raw, context):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        note(-1)
        return
    received = b""
    try:
        conn.settimeout(10)
        while b"\r\n\r\n" not in received:
            piece = conn.recv(65536)
            if not piece:
                break
            received += piece
        if b"\r\n\r\n" in received:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 2\r\nConnection: close\r\n\r\n{}")
    except (ssl.SSLError, OSError):
        pass
    finally:
        note(len(received))
        try:
            conn.close()
        except OSError:
            pass


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()


if __name__ == "__main__":
    main()
