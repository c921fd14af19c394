#!/usr/bin/env python3
"""Writes the crafted ZIP archives of the ZIP reader's tests into a folder.

Each archive is made with Python's zipfile and then, where a test needs a
damaged or unusual archive, patched at the byte offsets of the ZIP format.
"""
import io
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

TEXT = b"".join(b"line %d of a compressible text\n" % i for i in range(4000))
BINARY = bytes((i * 7919 + (i >> 3)) & 0xFF for i in range(50000))


def build(entries, method=zipfile.ZIP_DEFLATED, force_zip64=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return bytearray(buf.getvalue())


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))


def central(data, index=0):
    """Offset of the index-th central-directory record."""
    at = data.find(b"PK\x01\x02")
    for _ in range(index):
        n, x, c = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + x + c
    return at


def end_record(data):
    return data.rfind(b"PK\x05\x06")


# Round-trip sources, written with Python (deflate, stored, forced ZIP64).
save("py_deflate.zip", build([("text.txt", TEXT), ("bin/data.bin", BINARY), ("empty", b"")]))
save("py_stored.zip", build([("text.txt", TEXT), ("bin/data.bin", BINARY), ("empty", b"")],
                            zipfile.ZIP_STORED))
save("py_zip64.zip", build([("text.txt", TEXT), ("bin/data.bin", BINARY)], force_zip64=True))

# Python writing to a stream it cannot seek gives data descriptors (flag bit 3).
class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()
    def writable(self):
        return True
    def write(self, b):
        self.data += b
        return len(b)
stream = Unseekable()
with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("text.txt", "w") as f:
        f.write(TEXT)
save("py_descriptor.zip", stream.data)

# Lookup: names with folders, case and a stored backslash.
save("names.zip", build([("de/resource.xml", b"<de/>"), ("Top.TXT", b"top"),
                         ("pt\\back.txt", b"back"), ("dir/", b"")]))

# Wrong CRC-32 in both the central record and the local header.
d = build([("text.txt", TEXT)])
c = central(d)
crc = struct.unpack_from("<I", d, c + 16)[0] ^ 0x00010000
struct.pack_into("<I", d, c + 16, crc)
struct.pack_into("<I", d, 14, crc)
save("bad_crc.zip", d)

# Local header disagreeing with the central record on the CRC, without and
# with flag bit 3.
d = build([("text.txt", TEXT)])
struct.pack_into("<I", d, 14, struct.unpack_from("<I", d, 14)[0] ^ 1)
save("local_mismatch.zip", d)
flags = struct.unpack_from("<H", d, 6)[0] | 8
struct.pack_into("<H", d, 6, flags)
save("local_mismatch_descriptor.zip", d)

# An unsupported method (bzip2, 12).
save("bzip2.zip", build([("text.txt", TEXT)], zipfile.ZIP_BZIP2))

# End records that do not describe one archive.
d = build([("a.txt", b"alpha")])
e = end_record(d)
two_disks = bytearray(d)
struct.pack_into("<H", two_disks, e + 4, 1)
save("two_disks.zip", two_disks)
counts = bytearray(d)
struct.pack_into("<H", counts, e + 8, 2)
save("count_mismatch.zip", counts)
many = bytearray(d)
struct.pack_into("<HH", many, e + 8, 0xFFFE, 0xFFFE)
save("count_too_large.zip", many)
offset = bytearray(d)
struct.pack_into("<I", offset, e + 16, 0xFFFFFF00)
save("offset_too_large.zip", offset)
# No entries at all.
save("empty.zip", build([]))

# Names that would leave the folder they are extracted to.
for tag, name in [("dotdot", "../evil.txt"), ("inner", "a/../../evil.txt"),
                  ("absolute", "/etc/evil"), ("backslash", "a\\..\\evil"),
                  ("drive", "C:evil.txt")]:
    save("unsafe_%s.zip" % tag, build([("good.txt", b"good"), (name, b"evil")]))

# A name length that runs past the central directory.
d = build([("a.txt", b"alpha")])
struct.pack_into("<H", d, central(d) + 28, 0x4000)
save("name_overflow.zip", d)
# A local-header offset beyond the central directory.
d = build([("a.txt", b"alpha")])
struct.pack_into("<I", d, central(d) + 42, 0x7FFFFFF0)
save("local_offset.zip", d)
# A stored entry whose sizes disagree.
d = build([("a.txt", b"alpha")], zipfile.ZIP_STORED)
c = central(d)
struct.pack_into("<I", d, c + 24, 4)
struct.pack_into("<I", d, 22, 4)
save("stored_sizes.zip", d)
# A deflated entry that claims more data than it holds.
d = build([("text.txt", TEXT)])
c = central(d)
size = struct.unpack_from("<I", d, c + 24)[0] + 100
struct.pack_into("<I", d, c + 24, size)
struct.pack_into("<I", d, 22, size)
save("short_deflate.zip", d)
# A ZIP64 locator whose record is missing.
d = build([("a.txt", b"alpha")])
e = end_record(d)
save("zip64_broken.zip", d[:e] + struct.pack("<IIQI", 0x07064B50, 0, 0, 1) + d[e:])
