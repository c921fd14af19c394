#!/usr/bin/env python3
"""A proxy stand-in on 127.0.0.1 that answers every connection with a script.

Usage: scripted_proxy.py MODE LOGFILE
Prints "PORT <n>" once listening. It reads the request up to its blank
line, appends the exact bytes to LOGFILE (hex, one line per connection) and
then, by MODE:
  ok        "HTTP/1.1 200 Connection established\\r\\n\\r\\n", then waits
  short     "HTTP/1.1 200" and closes
  status503 "HTTP/1.1 503 Service Unavailable\\r\\n\\r\\n" and closes
  auth407   "HTTP/1.1 407 Proxy Authentication Required\\r\\n\\r\\n" and closes
  silent    nothing, keeps the connection open
  noblank   "HTTP/1.1 200 Connection established\\r\\n", then silence
"""
import socket
import sys
import threading

REPLIES = {
    "ok": (b"HTTP/1.1 200 Connection established\r\n\r\n", False),
    "short": (b"HTTP/1.1 200", True),
    "status503": (b"HTTP/1.1 503 Service Unavailable\r\n\r\n", True),
    "auth407": (b"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", True),
    "silent": (b"", False),
    "noblank": (b"HTTP/1.1 200 Connection established\r\n", False),
}


def serve(conn, mode, log):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        with open(log, "a") as f:
            f.write(data.hex() + "\n")
        reply, close = REPLIES[mode]
        if reply:
            conn.sendall(reply)
        if not close:
            while conn.recv(4096):
                pass


def main():
    mode, log = sys.argv[1], sys.argv[2]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, log), daemon=True).start()


if __name__ == "__main__":
    main()
