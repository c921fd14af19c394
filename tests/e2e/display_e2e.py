#!/usr/bin/python3
"""The wizard and the display it shows on, as a person meets them: no
display at all, a display that never answers, a drag of the title area on an
X screen, and the X server killed while the wizard installs. Each test makes
a fresh machine and, where it needs one, an Xvfb of its own (stopped by its
pid); input on the X screen comes from xdotool, as a person's would.

  display_e2e.py --installer PROGRAM --machine-tool WINSYS_MACHINE --helper E2E_MACHINE
                 --packages DIR --pki DIR --snapshots DIR [unittest arguments]
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import wizard_e2e  # noqa: E402
from xscreen import XServer, read_png, screenshot  # noqa: E402

NEEDS_DISPLAY = "The wizard needs a display: set DISPLAY, or run with --quiet."
NEEDS_DISPLAY_CODE = 0x006275C1
DISPLAY_GONE = "went away (the connection to the X server broke)"
SESSION_ENDS = "The session ends: the wizard closes."
# A run must end by itself: long before this (it ends in well under a
# second; the bound only tells an end from a hang).
ENDS_WITHIN = 30
# The installation engine waits on this event once the installation runs.
PAUSE_EVENT = "Global\\e2e-display-pause"


def silent_display():
    """A display that accepts connections and never answers: an abstract
    Unix socket where Xlib looks for display :N. Its socket and its name."""
    for number in range(480, 1000):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            listener.close()
            continue
        listener.listen(8)
        return listener, ":%d" % number
    raise RuntimeError("no free display number for the silent display")


def xdotool(display, *args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=30,
                   env=dict(os.environ, DISPLAY=display))


class Unseen(unittest.TestCase):
    """Runs without --quiet that nobody can see end at once with one clear
    line; --help goes to the console."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-display-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.run_ = wizard_e2e.Run(os.path.join(self.work, "run"), 96)

    def installer(self, display, *arguments):
        """Runs the installer without the UI driver; its full code and its
        console."""
        env = dict(os.environ, WINSYS_ROOT=self.run_.machine,
                   WINSYS_EXIT_CODE_FILE=self.run_.code_file)
        env.pop("WINSYS_UI_DRIVER", None)
        env.pop("DISPLAY", None)
        if display is not None:
            env["DISPLAY"] = display
        if os.path.exists(self.run_.code_file):
            os.remove(self.run_.code_file)
        done = subprocess.run([wizard_e2e.ARGS.installer] + list(arguments), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=ENDS_WITHIN)
        with open(self.run_.code_file) as f:
            return int(f.read()), done.stdout.decode("utf-8", "replace")

    def check_unseen(self, display):
        code, output = self.installer(display, *wizard_e2e.RUN_ARGUMENTS)
        self.assertEqual(code, NEEDS_DISPLAY_CODE, output)
        self.assertEqual(output.count(NEEDS_DISPLAY), 1, output)
        code, output = self.installer(display, "--help", *wizard_e2e.RUN_ARGUMENTS)
        self.assertEqual(code, 0, output)
        for option in ("--quiet", "--help", "--installation-files"):
            self.assertIn(option, output)
        self.assertNotIn(NEEDS_DISPLAY, output)

    def test_without_a_display_the_run_says_so_and_the_help_goes_to_the_console(self):
        for display in (None, ""):
            with self.subTest(display=display):
                self.check_unseen(display)

    def test_a_display_that_never_answers_is_no_display(self):
        listener, display = silent_display()
        self.addCleanup(listener.close)
        self.check_unseen(display)
        code, output = self.installer(display, *wizard_e2e.RUN_ARGUMENTS)
        self.assertIn("winsys: the X display %s does not answer" % display, output)


class OnTheXScreen(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-display-x-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.x = XServer().start()
        self.addCleanup(self.x.stop)
        self.png_dir = os.path.join(wizard_e2e.ARGS.snapshots, "96")
        os.makedirs(self.png_dir, exist_ok=True)

    def windows_of(self, ui, cls):
        return [w for w in ui.windows() if w["top"] and w["class"] == cls]

    def test_a_title_drag_moves_the_wizard_and_its_shade_with_the_pointer(self):
        run = wizard_e2e.Run(os.path.join(self.work, "drag"), 96)
        self.addCleanup(run.stop)
        with run.start(self.x.display, self.png_dir, *wizard_e2e.RUN_ARGUMENTS) as ui:
            wizard_e2e.reach_start_page(ui)
            window = wizard_e2e.first_window(ui)
            shade = self.windows_of(ui, "TOLVInstallerHWNDShade")
            self.assertEqual(len(shade), 1, ui.windows())
            left, top, right, bottom = window["rect"]
            shade_before = shade[0]["rect"]
            # The pointer takes the title corner below its texts, as a
            # person's hand would, and moves in steps.
            x, y = left + 128, top + 380
            xdotool(self.x.display, "mousemove", "--sync", x, y)
            xdotool(self.x.display, "mousedown", 1)
            for step in range(1, 6):
                xdotool(self.x.display, "mousemove", "--sync", x - 30 * step, y + 12 * step)
            xdotool(self.x.display, "mouseup", 1)
            dx, dy = -150, 60
            moved = [left + dx, top + dy, right + dx, bottom + dy]

            def settled():
                found = [w for w in ui.top_windows() if w["hwnd"] == window["hwnd"]]
                return found and found[0]["rect"] == moved and found[0]
            ui.wait_until(settled, "the wizard at %r" % (moved,), 10)
            ui.idle(10000)
            now = self.windows_of(ui, "TOLVInstallerHWNDShade")[0]
            self.assertTrue(now["visible"], now)
            self.assertEqual(now["rect"], [shade_before[0] + dx, shade_before[1] + dy,
                                           shade_before[2] + dx, shade_before[3] + dy])
            # The X screen shows the wizard where it went, as it drew itself.
            drawn = read_png(wizard_e2e.shoot(ui, self.png_dir, 1, "dragged"))
            shown = wizard_e2e.screen_part(self.x.display, moved)
            self.assertEqual(shown.differing(drawn), 0)
            wizard_e2e.cancel(ui)
            run.wait()

    def start_paused(self, run, display, driver):
        """The wizard on `display`, its installation engine pausing on
        PAUSE_EVENT; with `driver`, served to the UI driver as well."""
        env = dict(os.environ, WINSYS_ROOT=run.machine, WINSYS_EXIT_CODE_FILE=run.code_file,
                   WINSYS_DPI="96", DISPLAY=display, WINSYS_MSI_PAUSE=PAUSE_EVENT)
        env.pop("WINSYS_UI_DRIVER", None)
        if driver:
            env.update(WINSYS_UI_DRIVER=run.socket, WINSYS_UI_DRIVER_OUTPUT=self.png_dir)
        with open(run.output, "wb") as out:
            run.process = subprocess.Popen(
                [wizard_e2e.ARGS.installer, "--registration=skip"] + wizard_e2e.RUN_ARGUMENTS,
                env=env, cwd=run.work, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT)

    def helper(self, run, *args):
        env = dict(os.environ, WINSYS_ROOT=run.machine)
        done = subprocess.run([wizard_e2e.ARGS.helper] + list(args), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=200)
        self.assertEqual(done.returncode, 0, done.stdout)

    def kill_x_while_installing(self, run):
        """Waits until the installation runs, kills the X server, and lets
        the installation go on."""
        self.helper(run, "await-event", PAUSE_EVENT + "-paused", "100000")
        os.kill(self.x.process.pid, signal.SIGKILL)
        self.x.process.wait()
        self.x.process = None
        self.helper(run, "set-event", PAUSE_EVENT)

    def assert_installed_after_the_display_went(self, run, code):
        """The run ended with code 0, the product installed, and its console
        says that the display went."""
        self.assertEqual(code, 0, run.log())
        self.assertIn(wizard_e2e.PRODUCT, run.products())
        self.assertTrue(run.has_installed_file())
        self.assertIn(DISPLAY_GONE, run.log())
        self.assertIn("The installer is completed with code '0'.", run.log())

    def test_the_x_server_killed_during_an_installation_served_to_the_driver(self):
        run = wizard_e2e.Run(os.path.join(self.work, "killed-driven"), 96)
        self.addCleanup(run.stop)
        self.start_paused(run, self.x.display, driver=True)
        with wizard_e2e.UiDriver.connect(run.socket, timeout=60,
                                         alive=lambda: run.process.poll() is None) as ui:
            wizard_e2e.reach_start_page(ui)
            wizard_e2e.first_window(ui)
            ui.click_text("", "Install")
            self.kill_x_while_installing(run)
            # The driver still sees the wizard: the walk goes on to its end.
            ui.wait_for_text(wizard_e2e.COMPLETED_TEXT, timeout=wizard_e2e.RUN_TIMEOUT)
            ui.click_text("", "CLOSE")
            code = run.wait()
        self.assert_installed_after_the_display_went(run, code)

    def test_the_x_server_killed_during_an_installation_nobody_else_sees(self):
        run = wizard_e2e.Run(os.path.join(self.work, "killed"), 96)
        self.addCleanup(run.stop)
        self.start_paused(run, self.x.display, driver=False)
        # The start page on the X screen: its Install button is clicked
        # where it shows (the middle of the page's right part, 256 px down;
        # the button's fill 20 px left of the middle is neither the black of
        # an empty screen nor the page's white).
        left = (1920 - 768) // 2
        top = (1080 - 512) // 2
        button = (left + 512, top + 256)
        deadline = time.monotonic() + 60

        def shows_the_button():
            pixel = screenshot(self.x.display, (button[0] - 180, button[1], button[0] - 179,
                                                button[1] + 1)).rows[0][0]
            return pixel != (0, 0, 0) and pixel != (255, 255, 255)
        while not shows_the_button():
            self.assertIsNone(run.process.poll(), run.log())
            self.assertLess(time.monotonic(), deadline, "no Install button on the X screen")
            time.sleep(0.2)
        # The page settles (its pictures and fonts are in) before the click.
        wizard_e2e.screen_part(self.x.display, (left, top, left + 768, top + 512))
        xdotool(self.x.display, "mousemove", "--sync", button[0], button[1], "click", 1)
        self.kill_x_while_installing(run)
        # Nobody sees the wizard now: the installation ends, then the session
        # of its windows, and the run with the code of the installation.
        code = run.wait()
        self.assert_installed_after_the_display_went(run, code)
        logs = "".join(run.files_named("bootstrapper.log"))
        self.assertIn(SESSION_ENDS, logs)


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "helper", "packages", "pki", "snapshots"):
        parser.add_argument("--" + name, required=True)
    wizard_e2e.ARGS, rest = parser.parse_known_args(sys.argv[1:])
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
