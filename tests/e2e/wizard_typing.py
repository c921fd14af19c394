#!/usr/bin/python3
"""Typing into the wizard's boxes: 32,000 characters typed through the UI
driver into each box of the proxy, installation-path and registration
pages, on a fresh machine under an Xvfb of its own, from the request to the
moment the window waits for input again (every keystroke handled and the
window painted). Prints the seconds per box against the goal.

  wizard_typing.py --build BUILD_DIR [--characters N]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import wizard_e2e  # noqa: E402
from xscreen import XServer  # noqa: E402

GOAL_SECONDS = 2.0
# The boxes: the settings row whose link opens the page, the link, the
# box's control id, and whether the proxy must be switched on first.
BOXES = [
    ("proxy: Name/IP", "HTTP proxy server", "Change", wizard_e2e.PROXY_HOST_BOX, True),
    ("proxy: Port", "HTTP proxy server", "Change", wizard_e2e.PROXY_PORT_BOX, True),
    ("proxy: Login", "HTTP proxy server", "Change", wizard_e2e.PROXY_LOGIN_BOX, True),
    ("proxy: Password", "HTTP proxy server", "Change", wizard_e2e.PROXY_PASSWORD_BOX, True),
    ("installation path", "Installation path", "Change", 507, False),
    ("registration: login", "Registration settings", "Specify",
     wizard_e2e.REGISTRATION_LOGIN_BOX, False),
    ("registration: password", "Registration settings", "Specify",
     wizard_e2e.REGISTRATION_PASSWORD_BOX, False),
]


def type_into(x, work, box, characters):
    name, row, link, control, proxy = box
    run = wizard_e2e.Run(os.path.join(work, str(control) + name.replace(" ", "")), 96)
    try:
        with run.start(x.display, work, *wizard_e2e.RUN_ARGUMENTS) as ui:
            wizard_e2e.reach_start_page(ui)
            wizard_e2e.first_window(ui)
            ui.click_text("", "Customize installation settings")
            ui.wait_for_text("HTTP proxy server")
            ui.click_text("", link, row)
            ui.idle(10000)
            if proxy:
                ui.wait_for_text(wizard_e2e.USE_PROXY_TEXT)
                ui.click_text("", wizard_e2e.USE_PROXY_TEXT)
            ui.click_id("", control)
            ui.idle(10000)
            start = time.monotonic()
            ui.type("a" * characters)
            ui.idle(600000)
            seconds = time.monotonic() - start
            shown = len(wizard_e2e.box_text(ui, control))
            wizard_e2e.cancel(ui)
        return seconds, shown
    finally:
        run.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--characters", type=int, default=32000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    installer = os.path.join(build, "bin", "installer")
    if not os.path.exists(installer):
        print("no installer in %s: nothing measured" % build)
        return 0
    wizard_e2e.ARGS = argparse.Namespace(
        installer=installer,
        machine_tool=os.path.join(build, "src", "winsys", "tools", "winsys-machine"),
        helper=os.path.join(build, "tests", "e2e", "e2e-machine"),
        packages=os.path.join(build, "product"), pki=os.path.join(build, "pki"),
        snapshots=os.path.join(build, "snapshots", "typing"))
    work = tempfile.mkdtemp(prefix="wi-typing-")
    failed = False
    print("%d characters typed into each box (goal: under %.1f s):" %
          (args.characters, GOAL_SECONDS))
    try:
        with XServer() as x:
            for box in BOXES:
                seconds, shown = type_into(x, work, box, args.characters)
                met = seconds < GOAL_SECONDS
                failed = failed or not met
                print("  %-24s %6.2f s  %s%s" % (box[0], seconds, "met" if met else "NOT met",
                                                 "" if shown >= args.characters else
                                                 "  (the box holds %d)" % shown))
    finally:
        shutil.rmtree(work, True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
