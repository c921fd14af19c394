#!/usr/bin/env python3
"""Appends injected data blocks to the signed test programs.

The block goes behind the last (only) certificate entry, as the
distribution service appends it: the entry and the security directory grow
by the block, its 'AB' tag and its size. Tokens are URL-safe Base64 made by
base64.urlsafe_b64encode, each ended by '~'; the block is a 1,024-byte slot
filled with '~' after its content.

    make_injected_fixtures.py   # writes injected32.exe and injected64.exe here
"""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def token(text):
    return base64.urlsafe_b64encode(text.encode()).decode()


def inject(pe, block):
    data = bytearray(pe)
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    (magic,) = struct.unpack_from("<H", data, pe_offset + 24)
    directory = pe_offset + 24 + (144 if magic == 0x20B else 128)
    table, table_size = struct.unpack_from("<II", data, directory)
    assert len(data) == table + table_size
    (length,) = struct.unpack_from("<I", data, table)
    rounded = (length + 7) & ~7
    del data[table + rounded:]
    data.extend(b"\0" * (table + rounded - len(data)))
    append = len(block) + 8
    pad = (8 - append % 8) % 8
    data.extend(b"\0" * pad)
    data.extend(block)
    data.extend(struct.pack("<II", 0x4241, len(block)))
    append += pad
    struct.pack_into("<I", data, table, rounded + append)
    struct.pack_into("<I", data, directory + 4, rounded + append)
    return bytes(data)


def slot(content):
    raw = content.encode()
    assert len(raw) <= 1024
    return raw + b"~" * (1024 - len(raw))


FIXTURES = {
    # The address, the brand, a field whose key is empty (skipped), then a
    # token with '+', which ends the parsing before the last field.
    "injected64.exe": ("signed64.exe", "~".join([
        token("https://dc.example.test"),
        token("brand_id=partner-7"),
        token("=no key"),
        "a+b/" + token("x"),
        token("after=the end"),
    ])),
    # No address: the first token is empty; the brand alone.
    "injected32.exe": ("signed32.exe", "~".join(["", token("brand_id=b2")])),
}

for name, (source, content) in FIXTURES.items():
    with open(os.path.join(HERE, source), "rb") as f:
        pe = f.read()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(inject(pe, slot(content)))
