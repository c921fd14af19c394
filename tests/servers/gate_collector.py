#!/usr/bin/env python3
"""A local log collector for gate channels, on 127.0.0.1 with a free UDP port.

Usage: gate_collector.py RULES
Prints "PORT <n>" once bound. RULES is JSON: a list of rule datagrams sent
in answer to each greeting ("GpSg"), each {"magic": "CpSg" | "LpSg",
"rules": [[name, flags, enabled, level], ...]}; an empty list never answers.
With {"decoy": true} as the first element, a second socket first sends an
"LpSg" datagram that disables every channel, from another port.
Every record datagram ("NpSg") is printed as one JSON line: size, length
field, serial, level, the NUL and channel offsets, text, channel.
"""
import json
import socket
import struct
import sys


def item_dword(v):
    return b"dwrd" + struct.pack("<I", v)


def item_bool(v):
    return b"bool" + bytes([1 if v else 0])


def item_str(s):
    b = s.encode()
    return b"str " + struct.pack("<I", len(b)) + b


def rule(name, flags, enabled, level):
    # The configuration as a type item and the tagged form of a null
    # channel (type 0): type, enabled, level, flags, message prefix.
    config = item_dword(0) + item_dword(0) + item_bool(enabled) + item_dword(level)
    config += item_dword(0) + item_str("")
    return item_str(name) + item_dword(flags) + config


def datagram(magic, rules):
    body = struct.pack("<I", len(rules)) + b"".join(rule(*r) for r in rules)
    return magic.encode() + struct.pack("<I", 8 + len(body)) + body


def main():
    plan = json.loads(sys.argv[1])
    decoy = bool(plan and isinstance(plan[0], dict) and plan[0].get("decoy"))
    if decoy:
        plan = plan[1:]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print("PORT %d" % sock.getsockname()[1], flush=True)
    while True:
        data, peer = sock.recvfrom(65536)
        if data[:4] == b"GpSg":
            if decoy:
                other.sendto(datagram("LpSg", [["", 1, False, 6], ["app", 0, False, 6]]), peer)
            for d in plan:
                sock.sendto(datagram(d["magic"], d["rules"]), peer)
        elif data[:4] == b"NpSg":
            size_field, serial, level = struct.unpack_from("<III", data, 4)
            nul, chan = struct.unpack_from("<II", data, 32)
            text = data[68:nul].decode("utf-8", "replace")
            channel = data[chan:data.index(b"\0", chan)].decode()
            stamp = data[40:68].split(b"\0")[0].decode()
            print(json.dumps({"size": len(data), "length": size_field, "serial": serial,
                              "level": level, "nul": nul, "chan": chan, "text": text,
                              "channel": channel, "stamp": stamp}), flush=True)


if __name__ == "__main__":
    main()
