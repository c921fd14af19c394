#!/usr/bin/python3
"""The installer's wizard driven as a person would, through the stand-in's
UI driver: each test makes a fresh machine, starts an Xvfb of its own on a
free display (stopped by its pid), runs the built installer without --quiet
and walks its pages, saving a PNG of each into
<build>/snapshots/wizard-e2e/<dpi>/<nn>-<page>.png.

  wizard_e2e.py --installer PROGRAM --machine-tool WINSYS_MACHINE --helper E2E_MACHINE
                --packages DIR --pki DIR --snapshots DIR [unittest arguments]
  wizard_e2e.py snapshot --socket SOCKET --png FILE
      the first window of a running program (./dev demo --wizard)
  wizard_e2e.py walk --socket SOCKET --png-dir DIR
      the scripted walk through a running wizard (./dev demo --wizard --walk):
      it installs the product, as the tests' walk does
"""

import argparse
import base64
import functools
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import servers  # noqa: E402
from ui_driver import DriverError, UiDriver  # noqa: E402
from xscreen import XServer, read_png, screen_rows, screenshot, write_png  # noqa: E402

ARGS = None
# The wizard's window at each DPI.
PAGE_SIZES = {96: (768, 512), 144: (1152, 768)}
RUN_TIMEOUT = 120.0
# The arguments of every walk.
RUN_ARGUMENTS = ["--installation-files=C:\\pkgs", "--log-dir=C:\\logs"]
# The sample product: Harvil64.msi of this version, and one of its files.
PRODUCT = "{FE1F661E-08B4-51C4-8944-8B22E90467BC}"
INSTALLED_FILE = os.path.join("drive_c", "Program Files", "Harvil", "bin", "agent.txt")
# The texts that tell the pages of an installation apart.
PROGRESS_TEXTS = ("Preparing", "Downloading installation files", "Copying installation files",
                  "Installing")
COMPLETED_TEXT = "The application was successfully installed."
NOTES_TITLE = "Important notes"
# The border colour of the pages' outlined buttons (CLOSE).
BUTTON_BORDER = (0xE0, 0xE4, 0xE7)
# The error page's text for a --continue with nothing to continue.
NOTHING_TO_CONTINUE = "There is no installation to continue"
# The proxy page's refusal of a port box that holds no port.
PORT_RULE_TEXT = "The port must be a number from 1 to 65535."
# A password typed into an address, which no message may show.
ADDRESS_PASSWORD = "Addr-Secret-93kq"
# The exit code of a run whose command line cannot be followed.
OPTIONS_ISSUE_CODE = 0x0310001A
# The page that says the wizard waits for a service.
BUSY_TEXT = "Preparing"
# Longer than any answer of a window that keeps answering on a busy test
# machine; far shorter than the seconds a service call takes under its
# retries, which a window that ran it on its own thread would not answer in.
ANSWER_BOUND = 2.0
ERROR_TEXT = "An error occurred"
# The device flow's codes and token, as the fake management service gives them.
USER_CODE = "WALK-7Q4X"
DEVICE_CODE = "DeviceCode-walk-0b9e27c4"
ACCESS_TOKEN = "AccessToken-walk-61f3d0a8"
DEVICE_PAGE_TEXT = "To complete the setup, register the workload on the management server."
# The fake management service's answers while the person has not yet entered
# the code, and once they have.
DEVICE_FLOW_ROUTES = servers.device_flow_routes(DEVICE_CODE, USER_CODE)
DEVICE_FLOW_TOKEN_ROUTES = servers.device_flow_routes(DEVICE_CODE, USER_CODE, ACCESS_TOKEN)
# The register tool the device flow runs, and the shell's program that opens
# links: both stand-ins of this folder's machine profile.
REGISTER_TOOL = "C:\\Reg Tool\\register.exe"
SHELL_PROGRAM = "C:\\Windows\\explorer.exe"
REGISTER_TOOL_KEY = "SOFTWARE\\Vudozud\\RegisterAgentTool"
SERVER_SCRIPTS = os.path.join(os.path.dirname(HERE), "servers")
PROFILE_WMI = """wmi:
  root\\cimv2:
    Win32_OptionalFeature:
      - {Name: Microsoft-Hyper-V, InstallState: 2, Caption: Hyper-V}
"""
# The proxy's account, which the walk types into the proxy page.
PROXY_USER = "walker"
PROXY_PASSWORD = "ProxyWord-e2e-5c1d8a73"
# The proxy page's boxes.
PROXY_PORT_BOX = 510
PROXY_LOGIN_BOX = 516
PROXY_PASSWORD_BOX = 517
PROXY_HOST_BOX = 509
# The proxy page's check box that turns the proxy on.
USE_PROXY_TEXT = ("Specify an HTTP proxy server that the protection agent will use to register "
                  "on the management server, back up to, and recover from the cloud storage")
# The registration page: its boxes of the credentials and of the console's
# address, the word (the setting's default) that, typed as both user name
# and password, opens the server addresses, and the device flow's choice.
REGISTRATION_LOGIN_BOX = 502
REGISTRATION_PASSWORD_BOX = 503
CONSOLE_ADDRESS_BOX = 518
ADDRESS_MODE_PASSPHRASE = "quembat"
DEVICE_FLOW_CHOICE = "Use Morvi Protection console"
REGISTRATION_PAGE_TEXT = "Choose how to register the workload on the management server:"


def copy_packages(folder):
    """The sample packages of an installation into `folder`."""
    for name in os.listdir(ARGS.packages):
        if name.endswith((".msi", ".cab", ".msi.db")) and "grown" not in name \
                and name != "kalu.msi":
            shutil.copy(os.path.join(ARGS.packages, name), folder)


class Run:
    """One run of the installer without --quiet on a fresh machine, its UI
    driver at <machine>/ui-driver.sock."""

    def __init__(self, work, dpi, profile=None):
        self.work = work
        self.dpi = dpi
        self.machine = os.path.join(work, "machine")
        self.socket = os.path.join(self.machine, "ui-driver.sock")
        self.code_file = os.path.join(work, "exit-code")
        self.process = None
        self.output = os.path.join(work, "installer.out")
        os.makedirs(work)
        # The default machine; its screen has the DPI of WINSYS_DPI. It has
        # no WMI service: the wizard asks about it once, and the walk goes on.
        command = [ARGS.machine_tool, "init", self.machine]
        if profile is not None:
            path = os.path.join(work, "profile.yaml")
            with open(path, "w") as f:
                f.write(profile)
            command += ["--profile", path]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        # The sample packages, signed by the build's test authority, which the
        # machine trusts.
        packages = os.path.join(self.machine, "drive_c", "pkgs")
        os.makedirs(packages)
        copy_packages(packages)
        roots = os.path.join(self.machine, "certificates", "LocalMachine", "ROOT")
        os.makedirs(roots)
        shutil.copy(os.path.join(ARGS.pki, "ca.der"), os.path.join(roots, "test-ca.der"))

    def start(self, display, png_dir, *arguments):
        env = dict(os.environ, WINSYS_ROOT=self.machine, WINSYS_EXIT_CODE_FILE=self.code_file,
                   WINSYS_UI_DRIVER=self.socket, WINSYS_UI_DRIVER_OUTPUT=png_dir,
                   WINSYS_DPI=str(self.dpi), DISPLAY=display)
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen([ARGS.installer] + list(arguments), env=env,
                                            cwd=self.work, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
        ui = UiDriver.connect(self.socket, timeout=60, alive=lambda: self.process.poll() is None)
        ui.display = display or None
        return ui

    def wait(self, timeout=RUN_TIMEOUT):
        """The exit code the program wrote (its status when it wrote none)."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the installer did not end within %d s:\n%s" %
                                 (timeout, self.log()))
        if os.path.exists(self.code_file):
            with open(self.code_file) as f:
                return int(f.read())
        return status

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log(self):
        with open(self.output, encoding="utf-8", errors="replace") as f:
            return f.read()

    def products(self):
        """The product codes the machine's installation engine lists."""
        env = dict(os.environ, WINSYS_ROOT=self.machine)
        done = subprocess.run([ARGS.helper, "products"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        output = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            raise AssertionError("cannot list the products: " + output)
        return {line.split("\t")[0] for line in output.splitlines()
                if line.startswith("{") and "\t" in line}

    def set_value(self, key, name, text):
        """A REG_SZ value below HKLM."""
        env = dict(os.environ, WINSYS_ROOT=self.machine)
        done = subprocess.run([ARGS.helper, "set-value", key, name, text], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if done.returncode != 0:
            raise AssertionError("cannot set %s: %s" % (name, done.stdout))

    def has_installed_file(self):
        return os.path.isfile(os.path.join(self.machine, INSTALLED_FILE))

    def files_named(self, name):
        """The contents of every file of that name in the machine."""
        found = []
        for folder, _, files in os.walk(self.machine):
            if name in files:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    found.append(f.read())
        return found


def device_flow_run(work, dpi):
    """A run whose machine has the register tool and a shell that writes
    the links it opens into a file; the run and that file's path."""
    os.makedirs(work)
    opened = os.path.join(work, "opened.txt")
    shell = os.path.join(work, "explorer.sh")
    with open(shell, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % opened)
    os.chmod(shell, 0o755)
    profile = PROFILE_WMI + 'programs:\n  "%s": "%s"\n  "%s": "%s"\n' % (
        SHELL_PROGRAM.replace("\\", "\\\\"), shell, REGISTER_TOOL.replace("\\", "\\\\"),
        os.path.join(SERVER_SCRIPTS, "register_tool.sh"))
    run = Run(os.path.join(work, "run"), dpi, profile)
    run.set_value(REGISTER_TOOL_KEY, "ExePath", REGISTER_TOOL)
    os.makedirs(os.path.join(run.machine, "drive_c", "Reg Tool"))
    return run, opened


def closed_port():
    """A port of 127.0.0.1 nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shoot(ui, png_dir, number, page, window="", moving=None):
    """A PNG of the window once its thread waits for input; with the X
    display known, the screen then shows what the windows compose
    (same_as_screen; `moving` as there)."""
    ui.idle(10000)
    name = "%02d-%s" % (number, page)
    path = os.path.join(png_dir, name + ".png")
    ui.png(window, path)
    if ui.display:
        same_as_screen(ui, png_dir, name, moving=moving)
    return path


def same_as_screen(ui, png_dir, name, timeout=10.0, moving=None):
    """The X screen shows row for row what the windows compose (the driver's
    screen: the window, its shade, a dialog over it). A page that changes
    by itself (a progress bar) is compared again until the two agree or
    `timeout` passes; a lasting difference leaves both sides as PNGs,
    <name>-composite.png and <name>-xscreen.png, and fails. `moving`, a
    screen rectangle (left, top, right, bottom), is a part that never stops
    changing (an animation that runs while the page waits): the rest of the
    screen is compared, the four parts around it, each in the same round."""
    composite = os.path.join(png_dir, name + "-composite.png")
    parts = [None]
    if moving is not None:
        left, top, right, bottom = moving
        size = ui.screen(composite)
        width, height = size["width"], size["height"]
        parts = [r for r in ((0, 0, width, top), (0, bottom, width, height),
                             (0, top, left, bottom), (right, top, width, bottom))
                 if r[2] > r[0] and r[3] > r[1]]
    deadline = time.monotonic() + timeout
    while True:
        failed = None
        for part in parts:
            drawn = ui.screen(composite, part)
            width, height, rows = screen_rows(ui.display,
                                              part or (0, 0, drawn["width"], drawn["height"]))
            differing = [y for y, row in enumerate(rows) if zlib.crc32(row) != drawn["rows"][y]]
            if (width, height) != (drawn["width"], drawn["height"]) or differing:
                failed = (part, width, height, rows, drawn, differing)
                break
        if failed is None:
            os.remove(composite)
            return
        if time.monotonic() > deadline:
            part, width, height, rows, drawn, differing = failed
            write_png(width, height, rows, os.path.join(png_dir, name + "-xscreen.png"))
            raise AssertionError(
                "%s: the X screen (%dx%d%s) differs from what the windows compose (%dx%d) in %d "
                "rows, %s to %s; see %s and -xscreen.png" %
                (name, width, height, "" if part is None else " of the part %s" % (part,),
                 drawn["width"], drawn["height"], len(differing), differing[:1], differing[-1:],
                 composite))
        time.sleep(0.2)


def screen_part(display, rect, timeout=10.0):
    """The X screen's pixels under `rect` once they stop changing (the
    presenter copies a window there a moment after it changed)."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        part = screenshot(display, rect)
        if last is not None and part.differing(last) == 0 or time.monotonic() > deadline:
            return part
        last = part
        time.sleep(0.1)


def wait_answering(ui, text, timeout=RUN_TIMEOUT):
    """Asks the window for its texts until it shows `text`; every text it
    showed meanwhile, and the longest any answer took (seconds)."""
    seen, slowest = set(), 0.0
    deadline = time.monotonic() + timeout
    while True:
        asked = time.monotonic()
        texts = ui.texts("")
        slowest = max(slowest, time.monotonic() - asked)
        seen.update(texts)
        if text in texts:
            return seen, slowest
        if time.monotonic() > deadline:
            raise DriverError("no %r within %d s; the window shows %r" % (text, timeout, texts))
        time.sleep(0.02)


def text_rect(ui, text, window):
    """The rectangle of the first painted `text`, in the window's pixels."""
    for run in ui.request("texts", '""'):
        if run["text"] == text:
            r = run["rect"]
            left, top = window["rect"][0], window["rect"][1]
            return (r[0] - left, r[1] - top, r[2] - left, r[3] - top)
    raise DriverError("no painted %r" % text)


def same_pixels(image, a, b):
    """Whether the two rectangles of the image (of one size) hold the same
    pixels."""
    return image.crop(*a).rows == image.crop(*b).rows


def reach_start_page(ui, start_text="Install", timeout=60.0):
    """Waits for the start page; the question about the missing WMI service
    that comes first is answered with Ignore."""
    seen = []

    def shown():
        texts = ui.texts("")
        seen[:] = texts
        if "IGNORE" in texts and "Windows Management Instrumentation (WMI) issue" in texts:
            ui.click_text("", "IGNORE")
            return None
        return start_text in texts
    try:
        ui.wait_until(shown, "the page with %r" % start_text, timeout)
    except DriverError as e:
        raise DriverError("%s; the window shows %r" % (e, seen))


def first_window(ui, timeout=60.0):
    window = ui.wait_for_window(timeout=timeout)
    ui.idle(10000)
    return window


def progress_text(texts):
    """The progress page's status line among a page's texts, else None."""
    for text in texts:
        if text.startswith(PROGRESS_TEXTS):
            return text
    return None


def install(ui, png_dir, number, walk="", end_text=COMPLETED_TEXT, end_page="completion",
            timeout=RUN_TIMEOUT):
    """From the start page: Install, the progress page, then the page that
    shows `end_text` (the completion page), a PNG of each (numbered from
    `number`); the progress page is shot
    when the walk sees it, as a fast installation may pass it between two
    looks; `walk` starts the pages' names. Returns the next number and the
    statuses the progress page showed."""
    shoot(ui, png_dir, number, walk + "install")
    ui.click_text("", "Install")
    return through_progress(ui, png_dir, number + 1, walk, end_text, end_page, timeout)


def through_progress(ui, png_dir, number, walk="", end_text=COMPLETED_TEXT,
                     end_page="completion", timeout=RUN_TIMEOUT):
    """Once Install was clicked: the progress page, shot when the walk first
    sees it, then the page that shows `end_text`; as `install`."""
    statuses = []
    deadline = time.monotonic() + timeout
    while True:
        texts = ui.texts("")
        status = progress_text(texts)
        if status is not None and status not in statuses:
            if not statuses:
                shoot(ui, png_dir, number, walk + "progress")
                number += 1
            statuses.append(status)
        if end_text in texts:
            break
        if time.monotonic() > deadline:
            raise DriverError("no %s page within %d s; the window shows %r" %
                              (end_page, timeout, texts))
        time.sleep(0.01)
    shoot(ui, png_dir, number, walk + end_page)
    return number + 1, statuses


def replace_text(ui, control_id, text):
    """Types `text` over what the box holds."""
    ui.click_id("", control_id)
    ui.idle(10000)
    ui.key("end")
    for _ in box_text(ui, control_id):
        ui.key("backspace")
    ui.type(text)
    ui.idle(10000)


def box_text(ui, control_id):
    """What the box of that id shows (a password box shows its mask)."""
    for w in ui.windows():
        if w["id"] == control_id and w["visible"] and not w["top"]:
            return w["title"]
    raise DriverError("no box %d is shown" % control_id)


def answer_unreachable_files(ui, png_dir, number, port, login, password, timeout=60.0):
    """The dialog that says the installation files are not available: its
    proxy settings shown, the port and the account typed in, a PNG, then
    RETRY. Returns the next number and what the password box showed."""
    ui.wait_until(lambda: "Show proxy settings" in ui.texts(""), "the dialog of unavailable "
                  "installation files", timeout)
    ui.click_text("", "Show proxy settings")
    ui.wait_for_text("Use an HTTP proxy server")
    # Closed again, the panel takes its place with it and the buttons move
    # up: each is listed once, at its new place, and clicked there.
    ui.click_text("", "Hide proxy settings")
    ui.wait_for_text("Show proxy settings")
    ui.idle(10000)
    texts = ui.texts("")
    if texts.count("RETRY") != 1 or texts.count("CANCEL") != 1:
        raise AssertionError("the closed panel's place still lists its buttons: %r" % texts)
    ui.click_text("", "Show proxy settings")
    ui.wait_for_text("Use an HTTP proxy server")
    replace_text(ui, PROXY_PORT_BOX, str(port))
    replace_text(ui, PROXY_LOGIN_BOX, login)
    replace_text(ui, PROXY_PASSWORD_BOX, password)
    ui.idle(10000)
    shown = box_text(ui, PROXY_PASSWORD_BOX)
    shoot(ui, png_dir, number, "proxy-unavailable-files")
    ui.click_text("", "RETRY")
    return number + 1, shown


def cancel(ui, window=""):
    """Cancels as a person would: the Cancel button where the page has one,
    else closing the window (Alt+F4); then YES when the wizard asks."""
    before = {w["hwnd"] for w in ui.top_windows()}
    try:
        ui.click_text(window, "Cancel")
    except DriverError:
        ui.key("alt+f4")
    # The program may end at once: the driver then goes with it.
    try:
        ui.idle(10000)
        for w in ui.top_windows():
            if w["hwnd"] not in before:
                ui.click_text("#" + w["hwnd"], "YES")
                break
    except DriverError:
        pass


def confirm(ui, timeout=10.0):
    """Answers YES in the confirmation window the wizard opened."""
    def asked():
        for w in ui.top_windows():
            if "YES" in ui.texts("#" + w["hwnd"]):
                return w
        return None
    window = ui.wait_until(asked, "the confirmation", timeout)
    ui.click_text("#" + window["hwnd"], "YES")


class HeldPackages:
    """A download server of the sample packages that holds back the answer
    to each cabinet until released, so that a walk finds the installation
    downloading for as long as it needs."""

    def __init__(self):
        self.release = threading.Event()
        release = self.release

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if self.path.endswith(".cab"):
                    release.wait(RUN_TIMEOUT)
                    if release.is_set():
                        self.send_error(503)
                        return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=ARGS.packages))
        # A client that went away mid-answer is no fault of the server's.
        self.server.handle_error = lambda request, address: None
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d/" % self.server.server_port

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class WalkChecks(unittest.TestCase):
    """What every walk checks of its run."""

    def assertInstalled(self, run, code):
        """The run ended with 0, the product is registered and its file is
        there."""
        self.assertEqual(code, 0, run.log())
        self.assertIn(PRODUCT, run.products())
        self.assertTrue(run.has_installed_file())

    def assertNoSecret(self, run, secrets):
        """No secret in the console, any log, report or configuration of
        the machine (bootstrapper.log, the MSI logs, config.xml), in UTF-8
        or UTF-16."""
        # The packages get passwords Base64-encoded: that form is a leak too.
        texts = secrets + [base64.b64encode(s.encode("utf-8")).decode("ascii").rstrip("=")
                           for s in secrets]
        forms = [(s, s.encode(e)) for s in texts for e in ("utf-8", "utf-16-le")]
        looked = 0
        for folder, _, files in os.walk(run.machine):
            # The fake register tool keeps its arguments, the token among them.
            if os.path.basename(folder) == "Reg Tool":
                continue
            for name in files:
                if not name.endswith((".log", ".txt", ".xml")):
                    continue
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                looked += 1
                for secret, encoded in forms:
                    self.assertNotIn(encoded, data, "%r in %s" % (secret, name))
        self.assertGreater(looked, 1)
        for secret in texts:
            self.assertNotIn(secret, run.log())


    def assertCrispBorder(self, image, text):
        """The border around the button whose text lies at `text` (a
        rectangle of the image) is drawn on whole pixels in its colour: the
        first pixel above the text that is not white is the border's."""
        x = (text[0] + text[2]) // 2
        for y in range(text[1], -1, -1):
            if image.rows[y][x] != (255, 255, 255):
                self.assertEqual(image.rows[y][x], BUTTON_BORDER, "row %d" % y)
                return
        self.fail("no border above the button's text")


class WizardWalk(WalkChecks):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-wizard-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.x = XServer().start()
        self.addCleanup(self.x.stop)

    def new_run(self, name, dpi=96, profile=None):
        """A run on a fresh machine, stopped at the end; its PNG folder."""
        run = Run(os.path.join(self.work, name), dpi, profile)
        self.addCleanup(run.stop)
        return run, self.png_dir(dpi)

    def png_dir(self, dpi):
        folder = os.path.join(ARGS.snapshots, str(dpi))
        os.makedirs(folder, exist_ok=True)
        return folder

    def test_the_install_page_shows_and_closing_it_ends_the_run(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                run = Run(os.path.join(self.work, str(dpi)), dpi)
                self.addCleanup(run.stop)
                with run.start(self.x.display, self.png_dir(dpi), *RUN_ARGUMENTS) as ui:
                    reach_start_page(ui)
                    window = first_window(ui)
                    rect = window["rect"]
                    self.assertEqual((rect[2] - rect[0], rect[3] - rect[1]), size, window)
                    path = shoot(ui, self.png_dir(dpi), 1, "install")
                    shown = read_png(path)
                    self.assertEqual((shown.width, shown.height), size)
                    cancel(ui)
                    code = run.wait()
                log = run.log()
                self.assertEqual(code, 0, log)
                self.assertIn("The installer is completed with code '0'.", log)
                self.assertNotIn("winsys: no window is shown", log)
                self.assertFalse(os.path.exists(run.socket))

    def test_important_notes_with_no_way_on_close_at_once(self):
        # A processor the product does not support: the notes say so, and
        # every button of the page is disabled.
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                run, png_dir = self.new_run("notes-%d" % dpi, dpi,
                                            "processor:\n  architecture: ia64\n")
                with run.start(self.x.display, png_dir, *RUN_ARGUMENTS) as ui:
                    ui.wait_for_text(NOTES_TITLE, timeout=60)
                    first_window(ui)
                    shown = read_png(shoot(ui, png_dir, 1, "notes-unsupported"))
                    self.assertEqual((shown.width, shown.height), size)
                    # The whole window is painted: the corner's colour reaches
                    # the window's top.
                    self.assertEqual(shown.rows[2][8], shown.rows[size[1] // 2][8])
                    ui.key("alt+f4")
                    # No question to answer: the program ends by itself.
                    code = run.wait(30)
                self.assertIn("The installer is completed with code '%d'." % code, run.log())

    def test_continue_with_nothing_to_continue_ends_with_a_clear_message(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                run, png_dir = self.new_run("continue-%d" % dpi, dpi)
                with run.start(self.x.display, png_dir, "--continue", *RUN_ARGUMENTS) as ui:
                    def said():
                        for w in ui.windows():
                            if w["visible"] and w["title"].startswith(NOTHING_TO_CONTINUE):
                                return w
                        return None
                    reach_start_page(ui, ERROR_TEXT)
                    message = ui.wait_until(said, "the message that nothing can be continued")
                    self.assertIn("--continue", message["title"])
                    shown = read_png(shoot(ui, png_dir, 1, "continue-nothing"))
                    self.assertEqual((shown.width, shown.height), size)
                    ui.key("alt+f4")
                    code = run.wait(30)
                self.assertEqual(code, OPTIONS_ISSUE_CODE, run.log())
                self.assertIn("The installer is completed with code '%d'." % code, run.log())
                self.assertNotIn(PRODUCT, run.products())

    def test_the_settings_pages_refuse_what_their_boxes_cannot_use(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                self.walk_refusals(dpi, size)

    def walk_refusals(self, dpi, size):
        """The proxy page's port box and the registration page's address box,
        each with what the page must refuse; then the settings page, whose
        "Change" last clicked looks as every other."""
        run, png_dir = self.new_run("refusals-%d" % dpi, dpi)
        with run.start(self.x.display, png_dir, *RUN_ARGUMENTS) as ui:
            reach_start_page(ui)
            window = first_window(ui)
            ui.click_text("", "Customize installation settings")
            ui.wait_for_text("HTTP proxy server")
            ui.click_text("", "Change", "HTTP proxy server")
            ui.wait_for_text(USE_PROXY_TEXT)
            ui.click_text("", USE_PROXY_TEXT)
            replace_text(ui, PROXY_HOST_BOX, "127.0.0.1")
            for port in ("127.0.0.1:3128", "abc", "0"):
                replace_text(ui, PROXY_PORT_BOX, port)
                self.assertIn(PORT_RULE_TEXT, ui.texts(""), port)
                # Done does nothing: the page stays.
                ui.click_text("", "Done")
                ui.idle(10000)
                self.assertIn(USE_PROXY_TEXT, ui.texts(""), port)
            shoot(ui, png_dir, 1, "refused-port")
            ui.click_text("", "Back")
            ui.wait_for_text("HTTP proxy server")
            ui.idle(10000)
            # The "Change" clicked before looks as the FIPS row's does.
            shown = read_png(shoot(ui, png_dir, 2, "settings-after-back"))
            changes = [r for r in ui.request("texts", '""') if r["text"] == "Change"]
            self.assertGreaterEqual(len(changes), 2)
            left, top = window["rect"][0], window["rect"][1]
            rects = [(r["rect"][0] - left, r["rect"][1] - top, r["rect"][2] - left,
                      r["rect"][3] - top) for r in changes]
            for rect in rects[1:]:
                self.assertTrue(same_pixels(shown, rects[0], rect), "a Change looks hovered")

            ui.click_text("", "Specify", "Registration settings")
            ui.wait_for_text(REGISTRATION_PAGE_TEXT)
            replace_text(ui, REGISTRATION_LOGIN_BOX, ADDRESS_MODE_PASSPHRASE)
            replace_text(ui, REGISTRATION_PASSWORD_BOX, ADDRESS_MODE_PASSPHRASE)
            ui.click_text("", "Done")
            ui.wait_for_text(DEVICE_FLOW_CHOICE)
            ui.click_text("", DEVICE_FLOW_CHOICE)
            ui.wait_until(lambda: box_text(ui, CONSOLE_ADDRESS_BOX) is not None,
                          "the console's address box")
            for address, shown_address in (
                    ("https://walker:" + ADDRESS_PASSWORD + "@127.0.0.1", "https://*****@127.0.0.1"),
                    ("javascript:alert(1)", "javascript:alert(1)"),
                    ("127.0.0.1:99999", "127.0.0.1:99999")):
                replace_text(ui, CONSOLE_ADDRESS_BOX, address)
                ui.click_text("", "Done")
                refused = "The management server address '%s' is not an http or https " \
                    "address." % shown_address
                ui.wait_for_text(refused)
                # Only the box itself shows what was typed into it.
                boxes = {w["hwnd"] for w in ui.windows() if w["class"] == "EDIT"}
                for painted in ui.request("texts", '""'):
                    if painted["hwnd"] not in boxes:
                        self.assertNotIn(ADDRESS_PASSWORD, painted["text"])
            shoot(ui, png_dir, 3, "refused-address")
            cancel(ui)
            code = run.wait()
        self.assertEqual(code, 0, run.log())
        logs = run.files_named("bootstrapper.log")
        self.assertEqual(len(logs), 1)
        self.assertNotIn(ADDRESS_PASSWORD, logs[0] + run.log())

    def test_an_installation_without_registration(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                run, png_dir = self.new_run("install-%d" % dpi, dpi)
                for old in ("02-progress.png", "02-completion.png", "03-completion.png"):
                    if os.path.exists(os.path.join(png_dir, old)):
                        os.remove(os.path.join(png_dir, old))
                with run.start(self.x.display, png_dir, "--registration=skip",
                               *RUN_ARGUMENTS) as ui:
                    reach_start_page(ui)
                    window = first_window(ui)
                    install(ui, png_dir, 1)
                    close_rect = text_rect(ui, "CLOSE", window)
                    ui.click_text("", "CLOSE")
                    code = run.wait()
                log = run.log()
                self.assertInstalled(run, code)
                self.assertIn("The installer is completed with code '0'.", log)
                # The program's log ends with the engine's result.
                logs = run.files_named("bootstrapper.log")
                self.assertEqual(len(logs), 1)
                self.assertIn("Operation 'InstallMsiOperation' has been successfully completed.",
                              logs[0][logs[0].index("result: '0'."):])
                self.assertEqual(len(run.files_named("Harvil64.msi.log")), 1)
                pngs = sorted(name for name in os.listdir(png_dir) if name[3:] in (
                    "install.png", "progress.png", "completion.png"))
                self.assertIn(pngs, (["01-install.png", "02-progress.png", "03-completion.png"],
                                     ["01-install.png", "02-completion.png"]))
                for name in pngs:
                    shown = read_png(os.path.join(png_dir, name))
                    self.assertEqual((shown.width, shown.height), size, name)
                self.assertCrispBorder(read_png(os.path.join(png_dir, pngs[-1])), close_rect)

    def test_an_installation_through_the_proxy_typed_in_when_the_packages_are_unreachable(self):
        running = servers.Servers.start(self.packages_root(), squid=True, squid_user=PROXY_USER,
                                        squid_password=PROXY_PASSWORD)
        self.addCleanup(running.stop)
        run, png_dir = self.new_run("proxy")
        # The proxy of the command line answers on no port: the packages are
        # not available, and the walk sets the proxy in the dialog that says so.
        with run.start(self.x.display, png_dir, "--registration=skip",
                       "--installation-files=" + running.url("packages/"),
                       "--http-proxy-address=127.0.0.1:%d" % closed_port(),
                       "--log-dir=C:\\logs") as ui:
            number, shown = answer_unreachable_files(ui, png_dir, 1, running.squid_port,
                                                     PROXY_USER, PROXY_PASSWORD)
            self.assertTrue(shown and shown == "*" * len(shown), shown)
            reach_start_page(ui)
            first_window(ui)
            install(ui, png_dir, number, "proxy-")
            ui.click_text("", "CLOSE")
            code = run.wait()
        self.assertInstalled(run, code)
        self.assertIn("/packages/Harvil64_rest.cab", running.log("squid-access.log"))
        self.assertNoSecret(run, [PROXY_PASSWORD])

    def test_an_installation_registered_by_device_flow(self):
        root = os.path.join(self.work, "www")
        os.makedirs(root)
        os.chmod(self.work, 0o755)
        self.walk_each_dpi(self.walk_device_flow, root)

    def walk_each_dpi(self, walk, root, **more):
        """`walk(running, dpi, size)` at each DPI, with the servers of a
        device-flow registration (and `more` of servers.Servers.start) over
        `root`; the fake management service is scripted afresh for each."""
        running = servers.Servers.start(root, management=True,
                                        ca_pem=os.path.join(ARGS.pki, "ca.pem"),
                                        ca_key=os.path.join(ARGS.pki, "ca.key"), **more)
        self.addCleanup(running.stop)
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                running.script_management({"routes": DEVICE_FLOW_ROUTES})
                walk(running, dpi, size)

    def walk_device_flow(self, running, dpi, size):
        run, png_dir, opened = self.new_device_flow_run("device-flow-%d" % dpi, dpi)
        with run.start(self.x.display, png_dir, "--registration=device-flow",
                       "--reg-address=" + running.management_url(), *RUN_ARGUMENTS) as ui:
            reach_start_page(ui)
            first_window(ui)
            number, _ = install(ui, png_dir, 1, "device-flow-", DEVICE_PAGE_TEXT, "registration")
            completion = self.register_by_device_flow(ui, running, DEVICE_FLOW_TOKEN_ROUTES,
                                                      png_dir, number, "device-flow-", opened)
            ui.click_text("", "CLOSE")
            code = run.wait()
        self.assertInstalled(run, code)
        shown = read_png(completion)
        self.assertEqual((shown.width, shown.height), size)
        self.assertNoSecret(run, [DEVICE_CODE, ACCESS_TOKEN])

    def new_device_flow_run(self, name, dpi):
        """A device-flow run (device_flow_run), stopped at the end; the run,
        its PNG folder and the file of the links opened."""
        run, opened = device_flow_run(os.path.join(self.work, name), dpi)
        self.addCleanup(run.stop)
        return run, self.png_dir(dpi), opened

    def register_by_device_flow(self, ui, running, token_routes, png_dir, number, walk, opened):
        """From the device-flow page: the info dialog with its link and
        code, "Register workload" opening the link, then the service's
        answers turned to `token_routes` (the person entered the code) and
        the completion page, a PNG of the dialog and of that page. Returns
        the completion page's PNG."""
        # The page asks the service for a code as it shows; until the
        # answer is in, the info dialog says that the code is being obtained.
        def info_with_code():
            ui.idle(10000)
            ui.click_text("", "Show registration info")
            ui.idle(10000)
            window = ui.wait_for_window()
            texts = ui.texts("#" + window["hwnd"])
            if [t for t in texts if t.startswith("Registration code (expires in ")]:
                return window, texts
            # Before the service gave the code, the dialog says so.
            self.assertIn("Registration code (being obtained):", texts)
            ui.click_text("#" + window["hwnd"], "CLOSE")
            ui.wait_for_text("Register workload")
            return None
        info, texts = ui.wait_until(info_with_code, "the info dialog with a code", 30)
        self.assertIn("Registration link:", texts)
        boxes = [w["title"] for w in ui.windows()
                 if w["parent"] == info["hwnd"] and w["class"] == "EDIT"]
        self.assertEqual(boxes, [running.management_url() + "/activate", USER_CODE])
        shoot(ui, png_dir, number, walk + "registration-info", "#" + info["hwnd"])
        ui.click_text("#" + info["hwnd"], "CLOSE")
        ui.wait_for_text("Register workload")
        ui.click_text("", "Register workload")
        ui.wait_until(lambda: os.path.exists(opened), "the link opened", 30)
        with open(opened) as f:
            link = f.read().split()
        self.assertIn(running.management_url() + "/activate?code=" + USER_CODE, link)
        # The person enters the code at the service: the next poll gets a token.
        running.script_management({"routes": token_routes})
        # The window answers the driver all the while.
        _, slowest = wait_answering(ui, COMPLETED_TEXT)
        self.assertLess(slowest, ANSWER_BOUND, "the window stopped answering")
        return shoot(ui, png_dir, number + 1, walk + "completion")

    def test_an_installation_whose_proxy_and_device_flow_are_set_on_the_settings_page(self):
        self.walk_each_dpi(self.walk_settings, self.packages_root(), squid=True,
                           squid_user=PROXY_USER, squid_password=PROXY_PASSWORD)

    def walk_settings(self, running, dpi, size):
        """Install page, the settings page, the proxy page (squid with its
        account), the registration page (the device flow, with the console
        address the page itself takes), back on the settings page, Install,
        then the device flow to the completion page."""
        run, png_dir, opened = self.new_device_flow_run("settings-%d" % dpi, dpi)
        walk = "custom-"
        squid_seen = len(running.log("squid-access.log"))
        proxy_row = "127.0.0.1:%d" % running.squid_port
        with run.start(self.x.display, png_dir, "--installation-files=" + running.url("packages/"),
                       "--log-dir=C:\\logs") as ui:
            reach_start_page(ui)
            first_window(ui)
            shots = [shoot(ui, png_dir, 1, walk + "install")]
            ui.click_text("", "Customize installation settings")
            ui.wait_for_text("HTTP proxy server")
            shots.append(shoot(ui, png_dir, 2, walk + "settings"))

            # Every row has its "Change": the proxy's is the one in its row.
            ui.click_text("", "Change", "HTTP proxy server")
            ui.wait_for_text(USE_PROXY_TEXT)
            ui.click_text("", USE_PROXY_TEXT)
            # A fresh machine: no credential shows that the user did not give.
            for box in (PROXY_LOGIN_BOX, PROXY_PASSWORD_BOX):
                self.assertEqual(box_text(ui, box), "", box)
            for box, text in ((PROXY_HOST_BOX, "127.0.0.1"),
                              (PROXY_PORT_BOX, str(running.squid_port)),
                              (PROXY_LOGIN_BOX, PROXY_USER), (PROXY_PASSWORD_BOX, PROXY_PASSWORD)):
                replace_text(ui, box, text)
            shown = box_text(ui, PROXY_PASSWORD_BOX)
            self.assertTrue(shown and shown == "*" * len(shown), shown)
            shots.append(shoot(ui, png_dir, 3, walk + "proxy"))
            ui.click_text("", "Done")
            # The proxy is checked, then the settings page shows it.
            ui.wait_for_text(proxy_row)

            # The registration row asks for its settings: no server is known yet.
            ui.click_text("", "Specify", "Registration settings")
            ui.wait_for_text(REGISTRATION_PAGE_TEXT)
            self.assertNotIn(DEVICE_FLOW_CHOICE, ui.texts(""))
            # Nothing typed: the login box shows its cue, the password box no
            # mask of a password.
            self.assertEqual(box_text(ui, REGISTRATION_LOGIN_BOX), "User name")
            shown = box_text(ui, REGISTRATION_PASSWORD_BOX)
            self.assertFalse(shown and set(shown) == {"*"}, shown)
            # The passphrase opens the addresses, and with them the device flow.
            replace_text(ui, REGISTRATION_LOGIN_BOX, ADDRESS_MODE_PASSPHRASE)
            replace_text(ui, REGISTRATION_PASSWORD_BOX, ADDRESS_MODE_PASSPHRASE)
            ui.click_text("", "Done")
            ui.wait_for_text(DEVICE_FLOW_CHOICE)
            ui.click_text("", DEVICE_FLOW_CHOICE)
            ui.wait_until(lambda: box_text(ui, CONSOLE_ADDRESS_BOX) is not None,
                          "the console's address box")
            replace_text(ui, CONSOLE_ADDRESS_BOX, running.management_url())
            shots.append(shoot(ui, png_dir, 4, walk + "registration-settings"))
            ui.click_text("", "Done")
            # The registration server is asked through the proxy; then the
            # settings page names the device flow in the registration row.
            ui.wait_until(lambda: {DEVICE_FLOW_CHOICE, proxy_row} <= set(ui.texts("")),
                          "the settings page with the proxy and the device flow", 60)
            shots.append(shoot(ui, png_dir, 5, walk + "settings-changed"))

            ui.click_text("", "Install")
            number, _ = through_progress(ui, png_dir, 6, walk, DEVICE_PAGE_TEXT, "registration")
            completion = self.register_by_device_flow(ui, running, DEVICE_FLOW_TOKEN_ROUTES,
                                                      png_dir, number, walk, opened)
            ui.click_text("", "CLOSE")
            code = run.wait()
        self.assertInstalled(run, code)
        self.assertIn("The installer is completed with code '0'.", run.log())
        # The register tool ran with the service's token.
        with open(os.path.join(run.machine, "drive_c", "Reg Tool", "runs.txt")) as f:
            self.assertIn(ACCESS_TOKEN, f.read().split())
        squid = running.log("squid-access.log")[squid_seen:]
        self.assertIn("/packages/Harvil64_rest.cab", squid)
        self.assertIn("CONNECT " + running.management_address, squid)
        for path in shots + [completion]:
            shown = read_png(path)
            self.assertEqual((shown.width, shown.height), size, path)
        self.assertNoSecret(run, [PROXY_PASSWORD, DEVICE_CODE, ACCESS_TOKEN,
                                  ADDRESS_MODE_PASSPHRASE])

    def packages_root(self):
        """A folder the download server serves: the packages in packages/."""
        root = os.path.join(self.work, "www")
        os.makedirs(os.path.join(root, "packages"))
        os.chmod(self.work, 0o755)
        copy_packages(os.path.join(root, "packages"))
        return root

    def test_cancelling_while_installing_ends_on_the_error_page_with_nothing_installed(self):
        packages = HeldPackages()
        self.addCleanup(packages.stop)
        run, png_dir = self.new_run("cancel")
        with run.start(self.x.display, png_dir, "--registration=skip",
                       "--installation-files=" + packages.url(), "--log-dir=C:\\logs") as ui:
            reach_start_page(ui)
            first_window(ui)
            ui.click_text("", "Install")
            # The progress page may say "Preparing" first; the download follows.
            ui.wait_until(lambda: (progress_text(ui.texts("")) or "").startswith(
                "Downloading installation files"), "the download on the progress page")
            shoot(ui, png_dir, 1, "cancel-progress")
            ui.click_text("", "Cancel")
            confirm(ui)
            ui.wait_for_text(ERROR_TEXT)
            shoot(ui, png_dir, 2, "cancel-error")
            ui.key("alt+f4")
            code = run.wait()
        # The download stopped at the user's word; once the error page is
        # closed the run ends with the failure's code, never as a success.
        self.assertNotEqual(code, 0)
        logs = run.files_named("bootstrapper.log")
        self.assertEqual(len(logs), 1)
        self.assertIn("Operation 'PrepareInstallationFilesOperation' failed with error:", logs[0])
        self.assertIn("The file operation has been canceled by user.", logs[0])
        self.assertNotIn("Operation 'InstallMsiOperation' has started.", logs[0])
        self.assertIn("The installer is completed with code '%d'." % code, run.log())
        self.assertNotIn(PRODUCT, run.products())
        self.assertFalse(run.has_installed_file())


    def test_a_missing_package_is_asked_about_after_every_failed_attempt(self):
        # The download server has every package but one cabinet: each 404 asks
        # the person, who retries once and then cancels.
        root = self.packages_root()
        os.remove(os.path.join(root, "packages", "Harvil64_rest.cab"))
        running = servers.Servers.start(root)
        self.addCleanup(running.stop)
        run, png_dir = self.new_run("missing-package")
        question = "Cannot find the installation files on server 'http://127.0.0.1:%d'." % (
            running.nginx_port)

        def asked():
            # The dialog paints its message a word at a time.
            for w in ui.top_windows():
                texts = ui.texts("#" + w["hwnd"])
                if question in "".join(texts) and "RETRY" in texts:
                    return w
            return None
        with run.start(self.x.display, png_dir, "--registration=skip",
                       "--installation-files=" + running.url("packages/"),
                       "--log-dir=C:\\logs") as ui:
            # The wizard learns the packages' sizes before its first page.
            for number, answer in ((1, "RETRY"), (2, "CANCEL")):
                dialog = ui.wait_until(asked, "the question about the missing package", 60)
                window = "#" + dialog["hwnd"]
                self.assertIn("Installation files are not available", ui.texts(window))
                shoot(ui, png_dir, number, "missing-package-question", window)
                ui.click_text(window, answer)
                ui.wait_until(lambda: dialog["hwnd"] not in
                              {w["hwnd"] for w in ui.top_windows()}, "the question closed", 30)
            ui.wait_for_text(ERROR_TEXT)
            ui.key("alt+f4")
            code = run.wait()
        self.assertNotEqual(code, 0)
        # One request per answer: the first, the retry; nothing after CANCEL.
        asked_for = [line for line in running.log("nginx-access.log").splitlines()
                     if "/packages/Harvil64_rest.cab" in line]
        self.assertEqual(len(asked_for), 2, running.log("nginx-access.log"))
        logs = run.files_named("bootstrapper.log")
        self.assertEqual(len(logs), 1)
        self.assertIn("The server has returned response code '404'.", logs[0])
        self.assertNotIn(PRODUCT, run.products())


def running(pid):
    """Whether the program `pid` (None: not known) still runs."""
    if pid is None:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def snapshot(args):
    with UiDriver.connect(args.socket, timeout=args.timeout,
                          alive=lambda: running(args.pid)) as ui:
        first_window(ui, args.timeout)
        ui.png("", args.png)
    print(args.png)
    return 0


def walk(args):
    """The walk of the demo, the same as the tests': the start page, Install,
    the progress and completion pages, a PNG of each, then Close."""
    with UiDriver.connect(args.socket, timeout=60, alive=lambda: running(args.pid)) as ui:
        reach_start_page(ui)
        first_window(ui)
        install(ui, args.png_dir, 1)
        ui.click_text("", "CLOSE")
    print(args.png_dir)
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("snapshot", "walk"):
        parser = argparse.ArgumentParser()
        commands = parser.add_subparsers(dest="command", required=True)
        shot = commands.add_parser("snapshot")
        shot.add_argument("--socket", required=True)
        shot.add_argument("--png", required=True)
        shot.add_argument("--timeout", type=float, default=60.0)
        shot.add_argument("--pid", type=int, help="the program's pid: no wait once it ended")
        walking = commands.add_parser("walk")
        walking.add_argument("--socket", required=True)
        walking.add_argument("--png-dir", required=True)
        walking.add_argument("--management")
        walking.add_argument("--squid-port", type=int)
        walking.add_argument("--pid", type=int, help="the program's pid: no wait once it ended")
        args = parser.parse_args()
        try:
            return snapshot(args) if args.command == "snapshot" else walk(args)
        except DriverError as e:
            print("wizard_e2e.py: %s" % e, file=sys.stderr)
            return 1
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "helper", "packages", "pki", "snapshots"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
