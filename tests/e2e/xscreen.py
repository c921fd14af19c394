"""An X server of a test's own and what its screen shows.

- XServer: an Xvfb on a free display it picks itself, stopped by its pid;
- screenshot(display[, rect]): the screen's pixels (xwd -root), as Image;
- screen_rows(display[, rect]): the same as rows of RGB bytes, made fast;
- read_png(path): the pixels of a PNG the stand-in wrote (8-bit RGB or RGBA);
- write_png(width, height, rows, path): a PNG of rows of RGB bytes.
"""

import os
import select
import signal
import struct
import subprocess
import time
import zlib


class Image:
    """Pixels as (r, g, b) rows."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def crop(self, left, top, right, bottom):
        return Image(right - left, bottom - top, [row[left:right] for row in self.rows[top:bottom]])

    def differing(self, other):
        """How many pixels differ (a size that differs counts them all)."""
        if (self.width, self.height) != (other.width, other.height):
            return max(self.width * self.height, other.width * other.height)
        return sum(a != b for ra, rb in zip(self.rows, other.rows) for a, b in zip(ra, rb))


class XServer:
    def __init__(self):
        self.process = None
        self.display = None

    def start(self):
        # The server picks a free display itself and writes its number once
        # it listens: two tests starting at once can never take one display
        # (a loser's socket check could see the winner's socket).
        read, write = os.pipe()
        try:
            process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                        "1920x1080x24", "-nolisten", "tcp"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, pass_fds=(write,))
            os.close(write)
            write = -1
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read, 16) if ready else b""
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read)
            if write >= 0:
                os.close(write)
        if number.endswith(b"\n") and number.strip().isdigit():
            self.process, self.display = process, ":" + number.strip().decode("ascii")
            return self
        self._end(process)
        raise RuntimeError("Xvfb did not start on a free display")

    @staticmethod
    def _end(process):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()

    def stop(self):
        if self.process:
            self._end(self.process)
            self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def _channel(value, mask):
    if not mask:
        return 0
    while not mask & 1:
        mask >>= 1
        value >>= 1
    return value & mask


def _xwd(display):
    """The root window's dump: its bytes and the header's fields."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          stdout=subprocess.PIPE, check=True).stdout
    field = lambda i: struct.unpack(">I", data[i * 4:i * 4 + 4])[0]  # noqa: E731
    return data, field


def screen_rows(display, rect=None):
    """The X screen's rows (or those under rect, cut to the screen) as bytes
    of red, green and blue, read without a pixel object each: the screen's
    width, height and rows."""
    data, field = _xwd(display)
    header, version, fmt = field(0), field(1), field(2)
    width, height, byte_order = field(4), field(5), field(7)
    bits, per_line = field(11), field(12)
    masks, colours = (field(14), field(15), field(16)), field(19)
    if version != 7 or fmt != 2 or bits != 32 or masks != (0xFF0000, 0xFF00, 0xFF):
        image = screenshot(display, rect)
        return image.width, image.height, [bytes(c for p in row for c in p) for row in image.rows]
    start = header + colours * 12
    left, top, right, bottom = rect or (0, 0, width, height)
    left, top = max(0, left), max(0, top)
    right, bottom = min(width, right), min(height, bottom)
    # A pixel is 0x00RRGGBB in the server's byte order.
    red, green, blue = (2, 1, 0) if not byte_order else (1, 2, 3)
    rows = []
    for y in range(top, bottom):
        line = data[start + y * per_line + left * 4:start + y * per_line + right * 4]
        rgb = bytearray(len(line) // 4 * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[red::4], line[green::4], line[blue::4]
        rows.append(bytes(rgb))
    return right - left, bottom - top, rows


def write_png(width, height, rows, path):
    """An 8-bit RGB PNG of rows of RGB bytes."""
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + \
            struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def screenshot(display, rect=None):
    """The X screen (xwd -root, ZPixmap of 32 bits per pixel), or its part
    under rect (left, top, right, bottom)."""
    data, field = _xwd(display)
    header, version, fmt = field(0), field(1), field(2)
    width, height, byte_order = field(4), field(5), field(7)
    bits, per_line = field(11), field(12)
    red, green, blue, colours = field(14), field(15), field(16), field(19)
    if version != 7 or fmt != 2 or bits != 32:
        raise ValueError("an xwd dump this reader does not know")
    start = header + colours * 12
    order = ">I" if byte_order else "<I"
    left, top, right, bottom = rect or (0, 0, width, height)
    left, top = max(0, left), max(0, top)
    right, bottom = min(width, right), min(height, bottom)
    rows = []
    for y in range(top, bottom):
        line = data[start + y * per_line + left * 4:start + y * per_line + right * 4]
        rows.append([(_channel(v, red), _channel(v, green), _channel(v, blue))
                     for (v,) in struct.iter_unpack(order, line)])
    return Image(right - left, bottom - top, rows)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG" % path)
    at, idat = 8, b""
    width = height = depth = kind = interlace = None
    while at < len(data):
        size, tag = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if tag == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        at += 12 + size
    if depth != 8 or kind not in (2, 6) or interlace:
        raise ValueError("%s: a PNG kind this reader does not know" % path)
    step = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind_of_filter == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind_of_filter == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return Image(width, height, rows)
