"""A client of the stand-in's UI driver: the Unix socket a program serves
when WINSYS_UI_DRIVER names a path inside its machine. One request per line,
one answer per line ("ok", "ok JSON" or "error TEXT"); see
src/winsys/include/winsys/testing_uidriver.h for the requests.

    with UiDriver.connect(path, timeout=30) as ui:
        ui.wait_for_window("Setup")
        ui.click_text("Setup", "Next")
        ui.idle()
        ui.png("Setup", "/build/snapshots/x.png")
        ui.screen("/build/snapshots/screen.png")
"""

import json
import socket
import time


class DriverError(RuntimeError):
    """The driver answered a request with an error line."""


class ProgramEnded(DriverError):
    """The program ended (its driver socket closed) before it answered."""


def _word(text):
    """A request word: text as a JSON string (what the driver reads)."""
    return json.dumps(str(text), ensure_ascii=True)


class UiDriver:
    def __init__(self, sock):
        self._sock = sock
        self._buffer = b""
        # The X display the program shows its windows on, when the test
        # knows it (None: none, or not known).
        self.display = None

    @classmethod
    def connect(cls, path, timeout=30.0, alive=None):
        """Connects to the socket at `path`, waiting up to `timeout` seconds
        for the program to make it; `alive` (a callable) stops the wait early
        when it answers False (the program ended)."""
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
                sock.settimeout(max(timeout, 60.0))
                return cls(sock)
            except OSError:
                sock.close()
                if time.monotonic() >= deadline or (alive is not None and not alive()):
                    raise DriverError("no UI driver at %s" % path)
                time.sleep(0.05)

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- The protocol ------------------------------------------------------------
    def raw(self, line):
        """Sends one line as it is; the answer line, unparsed."""
        try:
            self._sock.sendall(line.encode("utf-8") + b"\n")
            while b"\n" not in self._buffer:
                got = self._sock.recv(65536)
                if not got:
                    raise ProgramEnded("the program closed the UI driver")
                self._buffer += got
        except ConnectionResetError as e:
            raise ProgramEnded("the UI driver went: %s" % e)
        except (ConnectionError, socket.timeout) as e:
            raise DriverError("the UI driver went: %s" % e)
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def request(self, *words):
        """Sends a request; its JSON answer (None for a bare "ok"). An error
        line raises DriverError."""
        answer = self.raw(" ".join(words))
        if answer == "ok":
            return None
        if answer.startswith("ok "):
            return json.loads(answer[3:])
        raise DriverError(answer[6:] if answer.startswith("error ") else answer)

    # --- Requests ----------------------------------------------------------------
    def windows(self):
        """Every window: dicts of hwnd, parent, top, class, title, rect, id,
        visible, enabled."""
        return self.request("list")

    def top_windows(self):
        return [w for w in self.windows() if w["top"] and w["visible"]]

    def texts(self, window=""):
        """The texts a top-level window painted: [{"text", "rect", "hwnd"}]."""
        return [t["text"] for t in self.request("texts", _word(window))]

    def input(self, *words):
        """Sends an input request (a click, typing, a key). The driver injects
        the input on the window's thread before it answers, so a program that
        ends on that input may end before the answer is written: the input
        was given, and the caller learns the program's end from its exit."""
        try:
            self.request(*words)
        except ProgramEnded:
            pass

    def click_text(self, window, text, row=None):
        """Clicks the painted text (else the control of that title); with
        `row`, the one on the line nearest that of the text `row`, as the
        "Change" in the row of a list that shows one in every row."""
        words = [_word(window), _word(text)] + ([] if row is None else [_word(row)])
        self.input("click-text", *words)

    def click_id(self, window, control_id):
        self.input("click-id", _word(window), str(int(control_id)))

    def click_at(self, window, x, y):
        """A left click at (x, y) of the window, counted from its top-left
        corner."""
        self.input("click-at", _word(window), str(int(x)), str(int(y)))

    def drag(self, window, start, end, steps=10):
        """The left button pressed at `start` (x, y) of the window, moved to
        `end` (of the same corner) in `steps` moves, each taken by the
        program before the next, then released."""
        self.input("drag", _word(window), *[str(int(v)) for v in tuple(start) + tuple(end)],
                   str(int(steps)))

    def type(self, text):
        self.input("type", _word(text))

    def key(self, chord):
        """A key or chord: "tab", "enter", "shift+tab", "alt+f4"."""
        self.input("key", chord)

    def png(self, window, path):
        self.request("png", _word(window), _word(path))

    def screen(self, path, rect=None):
        """A PNG of the screen as the windows compose it (layered ones with
        their alpha), or of its part `rect` (left, top, right, bottom); the
        answer comes once an X display shows it too. Returns its "width",
        "height" and "rows", the zlib CRC-32 of each row's RGB bytes."""
        words = [_word(path)] + ([] if rect is None else [str(int(v)) for v in rect])
        return self.request("screen", *words)

    def idle(self, timeout_ms=5000):
        self.request("idle", str(int(timeout_ms)))

    def advance_clock(self, ms):
        self.request("clock", str(int(ms)))

    # --- Waiting -------------------------------------------------------------------
    def wait_until(self, condition, what, timeout=30.0):
        """Polls `condition()` until it gives something true; that value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = condition()
            except DriverError:
                value = None
            if value:
                return value
            if time.monotonic() >= deadline:
                raise DriverError("timed out waiting for %s" % what)
            time.sleep(0.05)

    def wait_for_window(self, title=None, timeout=30.0):
        """The topmost visible top-level window of that title, or (no title)
        the topmost one that takes input; its dict."""
        def found():
            for w in self.top_windows():
                if w["title"] == title if title is not None else w["enabled"]:
                    return w
            return None
        return self.wait_until(found, "a window %r" % (title or ""), timeout)

    def wait_for_text(self, text, window="", timeout=30.0):
        """Waits until the window shows the painted text."""
        return self.wait_until(lambda: text in self.texts(window),
                               "the text %r" % text, timeout)
