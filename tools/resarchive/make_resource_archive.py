#!/usr/bin/env python3
"""Builds the program's resource archive and appends it to a program file.

The archive (a ZIP file) holds at its top level the files of English: the
message catalogue "<module>.msg" (empty: English comes from the catalogue
built into the program), "resource.xml" and "locales", the comma-separated
codes of the languages shipped. Each language with a translation has a
folder named by its code in the source folder, holding its "<module>.msg"
and "resource.xml"; those folders go into the archive unchanged, and their
codes into "locales". The English "resource.xml" is the one in the source
folder, or the file given with --resource.

  make_resource_archive.py --source DIR --module NAME [--resource FILE]
                           [--entry NAME=FILE ...] [--output ZIP] [--append PROGRAM]

Each --entry adds FILE at the top level under NAME (the OpenSSL runtime
files of the installer, for example), after the language files.

With --append the archive is added to the end of PROGRAM (an archive this
tool appended earlier is replaced). Entries are written in a fixed order
with a fixed time, so the same sources give the same bytes.
"""
import argparse
import io
import os
import re
import struct
import sys
import zipfile

MARKER = b"resource archive"
STAMP = (2020, 1, 1, 0, 0, 0)
CODE = re.compile(r"^[a-z]{2}(_[A-Z]{2})?$")


def add(z, name, data):
    info = zipfile.ZipInfo(name, date_time=STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED if len(data) > 64 else zipfile.ZIP_STORED
    info.external_attr = 0o644 << 16
    z.writestr(info, data)


def build(source, module, resource=None, extra=()):
    languages = []
    entries = sorted(os.listdir(source)) if os.path.isdir(source) else []
    for entry in entries:
        if os.path.isdir(os.path.join(source, entry)):
            if not CODE.match(entry) or entry == "en":
                sys.exit("%s: not a language folder name: %s" % (source, entry))
            languages.append(entry)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.comment = MARKER
        add(z, module + ".msg", b"")
        with open(resource or os.path.join(source, "resource.xml"), "rb") as f:
            add(z, "resource.xml", f.read())
        add(z, "locales", ",".join(["en"] + languages).encode("ascii"))
        for lang in languages:
            for name in (module + ".msg", "resource.xml"):
                path = os.path.join(source, lang, name)
                if not os.path.isfile(path):
                    sys.exit("%s: missing %s" % (os.path.join(source, lang), name))
                with open(path, "rb") as f:
                    add(z, lang + "/" + name, f.read())
        for entry in extra:
            name, sep, path = entry.partition("=")
            if not sep or not name:
                sys.exit("--entry needs NAME=FILE: %s" % entry)
            with open(path, "rb") as f:
                add(z, name, f.read())
    return buf.getvalue()


def strip_archive(program):
    """The program without an archive this tool appended to it."""
    end = program.rfind(b"PK\x05\x06")
    if end < 0 or not program.endswith(MARKER):
        return program
    size, offset, comment = struct.unpack_from("<IIH", program, end + 12)
    if end + 22 + comment != len(program) or end < size + offset:
        return program
    return program[: end - size - offset]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--module", required=True)
    p.add_argument("--resource")
    p.add_argument("--entry", action="append", default=[])
    p.add_argument("--output")
    p.add_argument("--append")
    a = p.parse_args()
    archive = build(a.source, a.module, a.resource, a.entry)
    if a.output:
        with open(a.output, "wb") as f:
            f.write(archive)
    if a.append:
        with open(a.append, "rb") as f:
            program = strip_archive(f.read())
        temp = a.append + ".res-tmp"
        with open(temp, "wb") as f:
            f.write(program + archive)
        os.chmod(temp, os.stat(a.append).st_mode)
        os.replace(temp, a.append)


if __name__ == "__main__":
    main()
