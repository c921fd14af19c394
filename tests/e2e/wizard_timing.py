#!/usr/bin/python3
"""The installation through the wizard beside the unattended one, in one
invocation, each on a fresh sandbox machine made the same way (the
default machine, one folder of the sample packages, the test authority
trusted) and given the same arguments:

  (w) the installer without --quiet, under an Xvfb of its own, driven
      through the UI driver with no pauses: start page -> Install ->
      completion -> Close (the question about the machine's missing WMI
      service that comes first is answered with Ignore);
  (q) the installer with --quiet.

Only the installer's run is timed, from its start to its end; a side
whose run fails stops the benchmark with its output. Prints the best of
the rounds of each side, their ratio w / q against the goal, and where
the wizard's run spent its time (to the start page, Install to the
completion page, Close to the end).

  wizard_timing.py --build BUILD_DIR [--runs N]

The programs, the sample packages and the test authority are those of the
build folder; without an installer program there, nothing is measured.
"""

import argparse
import datetime
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import run_e2e  # noqa: E402
from ui_driver import DriverError, UiDriver  # noqa: E402
from xscreen import XServer  # noqa: E402

FOLDER = r"C:\packages"
# The registration as the unattended benchmark gives it.
ARGUMENTS = ["--registration=skip", "--installation-files=" + FOLDER]
RATIO_GOAL = 1.5
RUN_TIMEOUT = 120.0
# How long the walk waits between two looks at the window: short, so that
# the walk adds no pause, long enough to leave the window's thread alone.
POLL_SECONDS = 0.005
WMI_QUESTION = "Windows Management Instrumentation (WMI) issue"
STAMP = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2}):(\d{3})")
# The wizard builds its window and pages between these two lines.
UI_FROM = "Operation 'InitializeBrandingOperation' has been successfully completed."
UI_TO = "Operation 'CheckLaunchConditionsOperation' has started."


def log_figures(machine):
    """(seconds from the log's first line to its last, seconds between
    UI_FROM and UI_TO or None) of the run's bootstrapper.log."""
    stamps, marks = [], {}
    for text in machine.read_all("bootstrapper.log"):
        for line in text.splitlines():
            match = STAMP.match(line)
            if not match:
                continue
            y, mo, d, h, mi, sec, ms = (int(g) for g in match.groups())
            when = datetime.datetime(y, mo, d, h, mi, sec, ms * 1000)
            stamps.append(when)
            for mark in (UI_FROM, UI_TO):
                if line.endswith(mark):
                    marks.setdefault(mark, when)
    span = (max(stamps) - min(stamps)).total_seconds() if stamps else 0.0
    ui = None
    if UI_FROM in marks and UI_TO in marks:
        ui = (marks[UI_TO] - marks[UI_FROM]).total_seconds()
    return span, ui


def wait_bounded(process, seconds):
    """(the process's status, False when it was killed after `seconds`).
    The wait blocks until the end: a wait with a timeout polls with pauses
    that grow to 50 ms, and the pause in which the process ends would count
    as its run's time."""
    expired = threading.Event()

    def expire():
        expired.set()
        process.kill()

    timer = threading.Timer(seconds, expire)
    timer.daemon = True
    timer.start()
    try:
        status = process.wait()
    finally:
        timer.cancel()
    return status, not expired.is_set()


def fresh(packages):
    # The default machine, as the unattended benchmark makes it. It has no
    # WMI service: the wizard asks about it once, and the walk ignores it.
    machine = run_e2e.Machine()
    machine.lay_out(packages, FOLDER)
    return machine


def exit_code(machine, status):
    """The exit code the program wrote (its status when it wrote none)."""
    path = os.path.join(machine.base, "exit-code")
    if os.path.exists(path):
        with open(path) as f:
            return int(f.read().strip() or "0")
    return status


def check_installed(machine, side, code, output):
    if code != 0 or not machine.has_file(run_e2e.INSTALLED_FILE):
        sys.exit("the %s installation failed (exit code %s, %s):\n%s" % (
            side, code, "files present" if machine.has_file(run_e2e.INSTALLED_FILE)
            else "no installed files", output[-3000:]))


def quiet_run(args, display):
    machine = fresh(args.packages)
    try:
        env = machine.env({"DISPLAY": display})
        out = os.path.join(machine.base, "installer.out")
        with open(out, "wb") as f:
            start = time.monotonic()
            process = subprocess.Popen([args.installer, "--quiet"] + ARGUMENTS, env=env,
                                       stdin=subprocess.DEVNULL, stdout=f,
                                       stderr=subprocess.STDOUT)
            status, _ = wait_bounded(process, RUN_TIMEOUT)
            wall = time.monotonic() - start
        with open(out, encoding="utf-8", errors="replace") as f:
            check_installed(machine, "unattended", exit_code(machine, status), f.read())
        return wall, log_figures(machine)[0]
    finally:
        machine.remove()


class Walk:
    """The wizard's run: each step waits for a page's text, then acts."""

    def __init__(self, ui, start, deadline):
        self.ui, self.start, self.deadline = ui, start, deadline
        self.seen = []

    def until(self, wanted, what):
        """Looks at the window until one of `wanted` shows; that text. The
        question about a missing WMI service is answered with Ignore."""
        while True:
            try:
                self.seen = self.ui.texts("")
            except DriverError:
                self.seen = []  # no window yet, or one going
            for text in wanted:
                if text in self.seen:
                    return text
            if "IGNORE" in self.seen and WMI_QUESTION in self.seen:
                try:
                    self.ui.click_text("", "IGNORE")
                    continue
                except DriverError:
                    pass  # the question went meanwhile: look again
            if time.monotonic() > self.deadline:
                raise DriverError("no %s within %d s; the window shows %r" %
                                  (what, RUN_TIMEOUT, self.seen))
            time.sleep(POLL_SECONDS)

    def run(self):
        """(seconds to the start page, from Install to the completion page)."""
        self.until(["Install"], "start page")
        shown = time.monotonic()
        self.ui.click_text("", "Install")
        ended = self.until(["CLOSE", "Close", "An error occurred"], "completion page")
        if ended == "An error occurred":
            raise DriverError("the installation ended on the error page: %r" % self.seen)
        completed = time.monotonic()
        self.ui.click_text("", ended)
        return shown - self.start, completed - shown, completed


def wizard_run(args, display):
    machine = fresh(args.packages)
    process = None
    try:
        socket_path = os.path.join(machine.root, "ui-driver.sock")
        env = machine.env({"DISPLAY": display, "WINSYS_UI_DRIVER": socket_path,
                           "WINSYS_UI_DRIVER_OUTPUT": machine.base})
        out = os.path.join(machine.base, "installer.out")
        with open(out, "wb") as f:
            start = time.monotonic()
            process = subprocess.Popen([args.installer] + ARGUMENTS, env=env,
                                       stdin=subprocess.DEVNULL, stdout=f,
                                       stderr=subprocess.STDOUT)
        failure = None
        try:
            with UiDriver.connect(socket_path, timeout=RUN_TIMEOUT,
                                  alive=lambda: process.poll() is None) as ui:
                to_start, installing, completed = Walk(ui, start,
                                                       start + RUN_TIMEOUT).run()
        except DriverError as e:
            failure = str(e)
            process.kill()
        status, ended = wait_bounded(process,
                                     max(1.0, start + RUN_TIMEOUT - time.monotonic()))
        if not ended:
            failure = failure or "the wizard did not end after Close"
        wall = time.monotonic() - start
        with open(out, encoding="utf-8", errors="replace") as f:
            output = f.read()
        if failure:
            sys.exit("the wizard's run failed: %s\n%s" % (failure, output[-3000:]))
        check_installed(machine, "wizard's", exit_code(machine, status), output)
        span, ui = log_figures(machine)
        return wall, to_start, installing, start + wall - completed, span, ui or 0.0
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        machine.remove()


def installer_of(build):
    """The build's installer program (WI_INSTALLER_PROGRAM when it names one)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                match = re.match(r"WI_INSTALLER_PROGRAM:[A-Z]*=(.+)$", line.rstrip("\n"))
                if match:
                    return match.group(1)
    except OSError:
        pass
    return os.path.join(build, "bin", "installer")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.installer = installer_of(build)
    if not os.access(args.installer, os.X_OK):
        print("wizard_install: no installer program in %s; skipped" % build)
        return
    args.packages = os.path.join(build, "product")
    run_e2e.CONFIG.update({"machine_tool": os.path.join(build, "src", "winsys", "tools",
                                                        "winsys-machine"),
                           "helper": os.path.join(build, "tests", "e2e", "e2e-machine"),
                           "pki": os.path.join(build, "pki"), "packages": args.packages})
    x = XServer().start()
    try:
        wizard, quiet = [], []
        # The sides take turns, so that a disturbance of the machine falls
        # on both alike.
        for _ in range(max(1, args.runs)):
            wizard.append(wizard_run(args, x.display))
            quiet.append(quiet_run(args, x.display))
    finally:
        x.stop()
    best = min(wizard)
    q = min(quiet)
    ratio = best[0] / q[0] if q[0] else float("inf")
    print("installation of %s, wizard beside --quiet, best of %d:" % (run_e2e.PACKAGE,
                                                                     len(wizard)))
    print("  (w) wizard                        %8.1f ms" % (best[0] * 1000))
    print("      to the start page             %8.1f ms" % (best[1] * 1000))
    print("      Install to completion         %8.1f ms" % (best[2] * 1000))
    print("      Close to the end              %8.1f ms" % (best[3] * 1000))
    print("      the log, first to last line   %8.1f ms" % (best[4] * 1000))
    print("      building the window, pages    %8.1f ms" % (best[5] * 1000))
    print("  (q) --quiet                       %8.1f ms" % (q[0] * 1000))
    print("      the log, first to last line   %8.1f ms" % (q[1] * 1000))
    print("  ratio w / q                       %8.2f   (goal <= %.1f: %s)" % (
        ratio, RATIO_GOAL, "met" if ratio <= RATIO_GOAL else "NOT met"))


if __name__ == "__main__":
    main()
