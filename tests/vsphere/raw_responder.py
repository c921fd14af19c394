#!/usr/bin/env python3
"""A raw TLS responder for the vSphere client's tests: answers every HTTP
request with one broken reply and closes the connection.

usage: raw_responder.py CERT KEY MODE PORT_FILE
MODE: cut (a reply that ends in the middle), malformed (XML that is not
well formed), deep (nesting far beyond the client's bound), wrong (a well
formed envelope with an unexpected element); with "+keep" the connection
stays open after the reply, as a server that keeps it alive. Exits when
stdin closes.
"""
import os
import socket
import ssl
import sys
import threading

cert, key, mode, port_file = sys.argv[1:5]
keep = mode.endswith("+keep")
mode = mode.split("+")[0]

ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soapenv:Body>')
REPLY = ('<RetrieveServiceContentResponse xmlns="urn:vim25"><returnval>'
         '<rootFolder type="Folder">ha-folder-root</rootFolder><about><name>x</name>'
         '<apiType>HostAgent</apiType><apiVersion>6.7</apiVersion></about>'
         '</returnval></RetrieveServiceContentResponse></soapenv:Body></soapenv:Envelope>')


def body():
    if mode == "cut":
        whole = ENVELOPE + REPLY
        return whole[: len(whole) // 2], len(whole)
    if mode == "malformed":
        text = ENVELOPE + "<RetrieveServiceContentResponse><returnval><<about>"
        return text, len(text)
    if mode == "deep":
        text = ENVELOPE + "<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>" + "<about>" * 20000
        return text, len(text)
    text = ENVELOPE + "<SomethingElse xmlns=\"urn:vim25\"/></soapenv:Body></soapenv:Envelope>"
    return text, len(text)


def serve(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        text, announced = body()
        payload = text.encode()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                     b"Content-Length: " + str(announced).encode() + b"\r\n\r\n" + payload)
        while keep and conn.recv(65536):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
