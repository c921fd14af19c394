#!/usr/bin/python3
"""The UI driver's client (ui_driver.py) against a real program on the
stand-in: it finds the window, clicks a control, the text of one row and a
point, types, saves a PNG of the window and of the screen (which X shows
alike), gets an error line for a bad request, and the program's end takes
the socket away.

  ui_driver_test.py --machine-tool WINSYS_MACHINE --program DRIVEN_WINDOW
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from ui_driver import DriverError, UiDriver  # noqa: E402
import xscreen  # noqa: E402

ARGS = None


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-ui-driver-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.machine = os.path.join(self.work, "machine")
        subprocess.run([ARGS.machine_tool, "init", self.machine], check=True,
                       stdout=subprocess.DEVNULL)

    def start(self, socket, display=None):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(WINSYS_ROOT=self.machine, WINSYS_UI_DRIVER=socket)
        if display:
            env["DISPLAY"] = display
        process = subprocess.Popen([ARGS.program], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process

    def test_a_program_is_driven_to_its_end(self):
        socket = os.path.join(self.machine, "ui.sock")
        process = self.start(socket)
        with UiDriver.connect(socket, timeout=30, alive=lambda: process.poll() is None) as ui:
            window = ui.wait_for_window("Driven")
            self.assertEqual(window["rect"], [50, 50, 350, 250])
            edit = [w for w in ui.windows() if w["class"] == "EDIT"]
            self.assertEqual([(w["id"], w["visible"]) for w in edit], [(3, True)])
            ui.wait_for_text("Leave", "Driven")
            ui.click_id("Driven", 3)
            ui.type("7")
            ui.idle()
            # The typed key reaches the box once the window's thread took it.
            ui.wait_until(lambda: [w["title"] for w in ui.windows()
                                   if w["class"] == "EDIT"] == ["7"], "the typed text")
            png = os.path.join(self.machine, "driven.png")
            ui.png("Driven", png)
            with open(png, "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")
            # A bad request: an error line, and the driver goes on.
            self.assertTrue(ui.raw("click-text \"Driven").startswith("error malformed request"))
            with self.assertRaises(DriverError):
                ui.click_text("Driven", "Nothing like this")
            with self.assertRaises(DriverError):
                ui.png("Driven", "/tmp/outside-the-machine.png")
            # Both rows show "Close": the first painted is the row that
            # stays, the row's title picks the one that leaves.
            ui.click_text("Driven", "Close")
            ui.idle()
            self.assertIsNone(process.poll())
            with self.assertRaises(DriverError):
                ui.click_text("Driven", "Close", row="Nowhere")
            ui.click_text("Driven", "Close", row="Leave")
            self.assertEqual(process.wait(30), 7)
        self.assertEqual(process.stdout.read(), b"")
        self.assertFalse(os.path.exists(socket))

    def test_the_x_screen_shows_what_the_png_shows(self):
        with xscreen.XServer() as x:
            socket = os.path.join(self.machine, "ui.sock")
            process = self.start(socket, x.display)
            with UiDriver.connect(socket, timeout=30, alive=lambda: process.poll() is None) as ui:
                ui.wait_for_text("Leave", "Driven")
                ui.idle()
                png = os.path.join(self.machine, "driven.png")
                ui.png("Driven", png)
                shown = xscreen.read_png(png)
                self.assertEqual((shown.width, shown.height), (300, 200))
                self.assertGreater(len({p for row in shown.rows for p in row}), 1, "a blank PNG")
                # The presenter copies the window to X a moment later.
                deadline = time.monotonic() + 10
                while True:
                    differing = xscreen.screenshot(x.display, (50, 50, 350, 250)).differing(shown)
                    if differing == 0 or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertEqual(differing, 0)
                ui.click_text("Driven", "Close", row="Leave")
                self.assertEqual(process.wait(30), 1)

    def test_clicks_at_points_and_the_screen_as_the_x_display_shows_it(self):
        with xscreen.XServer() as x:
            socket = os.path.join(self.machine, "ui.sock")
            process = self.start(socket, x.display)
            with UiDriver.connect(socket, timeout=30, alive=lambda: process.poll() is None) as ui:
                ui.wait_for_text("Leave", "Driven")
                # The box at (20, 20) of the window, then the row "Stay".
                ui.click_at("Driven", 30, 30)
                ui.type("5")
                ui.click_at("Driven", 25, 65)
                ui.idle()
                self.assertIsNone(process.poll())
                self.assertEqual([w["title"] for w in ui.windows() if w["class"] == "EDIT"], ["5"])
                # The screen's rows, as the driver composes them and as X
                # shows them, alike.
                drawn = ui.screen(os.path.join(self.machine, "screen.png"))
                width, height, rows = xscreen.screen_rows(
                    x.display, (0, 0, drawn["width"], drawn["height"]))
                self.assertEqual((width, height), (drawn["width"], drawn["height"]))
                self.assertEqual([zlib.crc32(row) for row in rows], drawn["rows"])
                self.assertGreater(len(set(drawn["rows"])), 2, "a screen of one colour")
                part = ui.screen(os.path.join(self.machine, "part.png"), (50, 50, 350, 250))
                self.assertEqual((part["width"], part["height"]), (300, 200))
                shown = xscreen.read_png(os.path.join(self.machine, "part.png"))
                self.assertEqual(shown.differing(xscreen.screenshot(x.display, (50, 50, 350, 250))),
                                 0)
                # The PNG holds the pixels X shows. The row "Leave" ends the
                # program with the number typed.
                ui.click_at("Driven", 25, 105)
                self.assertEqual(process.wait(30), 5)

    def test_no_socket_no_driver(self):
        socket = os.path.join(self.work, "outside.sock")
        process = self.start(socket)
        with self.assertRaises(DriverError):
            UiDriver.connect(socket, timeout=2, alive=lambda: process.poll() is None)
        process.kill()
        process.wait()
        out = process.stdout.read().decode()
        self.assertTrue(out.startswith("winsys: no UI driver: WINSYS_UI_DRIVER (%s)" % socket), out)
        self.assertFalse(os.path.exists(socket))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--machine-tool", required=True)
    parser.add_argument("--program", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
