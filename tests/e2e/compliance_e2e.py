#!/usr/bin/python3
"""The compliance-mode password page, reached as a person reaches it: the
wizard installs the sample product with the agent for Windows (which brings
the agent core) on a fresh machine, registers it by device flow, and the
agent core (tests/servers/agentcore.py at the machine's pipe) says the
account is in compliance mode. The walk types the password into the page,
which the fake agent core judges and stores. Each run saves a PNG of each
page into <build>/snapshots/compliance-e2e/<dpi>/<nn>-<walk>-<page>.png.

  compliance_e2e.py --installer PROGRAM --machine-tool WINSYS_MACHINE --helper E2E_MACHINE
                    --packages DIR --pki DIR --snapshots DIR [unittest arguments]
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import servers  # noqa: E402
import wizard_e2e  # noqa: E402
from wizard_e2e import (ANSWER_BOUND, BUSY_TEXT, COMPLETED_TEXT, DEVICE_CODE,  # noqa: E402
                        DEVICE_PAGE_TEXT, PAGE_SIZES, RUN_ARGUMENTS, RUN_TIMEOUT, USER_CODE,
                        box_text, first_window, install, reach_start_page, replace_text, shoot,
                        wait_answering)
from xscreen import XServer, read_png  # noqa: E402

# The agent for Windows brings the agent core, whose registration leads to
# the page; the file-sync agent stays selected, as the wizard offers only
# the product's own components (without it, it finds nothing to install).
COMPONENTS = "--add-components=zarurOroZor,agentForWindows"
ACCESS_TOKEN = "AccessToken-compliance-2c7e91b4"
# The passwords the walk types: the fake agent core finds the first weak
# (no upper-case letter, no special character), the second strong. Each
# ends in the one character that makes its judgement: a judgement of a
# shorter text, while typing, never looks like the final one.
WEAK_PASSWORD = "weakpass1"
PASSWORD = "vault-key-7hq2-compliancE"
PASSWORD_BOX = 503
PAGE_TITLE = "Compliance mode"
RULES = ("Uppercase letters (A - Z)", "Lowercase letters (a - z)", "Numbers (0 - 9)",
         "Special characters (")
REFUSED_TEXT = "The encryption password has not been set:"
# The agent core's enhanced-security requests.
SET_PASSWORD = "/api/ziv/local_encryption"
VALIDATE_PASSWORD = "/api/ziv/local_encryption/validate_password"
# The device flow's service, as the fake management service plays it: no
# token while the person has not entered the code, then the token at the
# next poll.
PENDING_ROUTES = servers.device_flow_routes(DEVICE_CODE, USER_CODE)
ROUTES = servers.device_flow_routes(DEVICE_CODE, USER_CODE, ACCESS_TOKEN)


def painted(ui):
    return ui.request("texts", json.dumps(""))


class Look:
    """A PNG of the wizard's window with the rectangles of what it painted
    (the texts, listed before and after the PNG was taken, are the same)."""

    def __init__(self, painted, origin, path):
        self.texts = [t["text"] for t in painted]
        self.image = read_png(path)
        self.origin = origin
        self.rects = {}
        for t in painted:
            left, top, right, bottom = t["rect"]
            self.rects.setdefault(t["text"], (left - self.origin[0], top - self.origin[1],
                                              right - self.origin[0], bottom - self.origin[1]))
        self.scale = self.image.width / PAGE_SIZES[96][0]

    def rect(self, start):
        """The rectangle of the first text that starts with `start`."""
        for text, rect in self.rects.items():
            if text.startswith(start):
                return rect
        raise AssertionError("no text %r on the page: %r" % (start, self.texts))

    def crop(self, left, top, right, bottom):
        return self.image.crop(*(int(round(v)) for v in (left, top, right, bottom)))

    def button(self, caption):
        """The inside of a footer button, around its caption."""
        left, top, right, bottom = self.rect(caption)
        s = self.scale
        return self.crop(left - 6 * s, top - 2 * s, right + 6 * s, bottom + 2 * s)

    def icons(self):
        """The four rule labels' icons, left of their texts."""
        s = self.scale
        crops = []
        for rule in RULES:
            left, top, _, bottom = self.rect(rule)
            crops.append(self.crop(left - 40 * s, top - 6 * s, left - 8 * s, bottom + 6 * s))
        return crops

    def red_pixels(self, start):
        left, top, right, bottom = self.rect(start)
        part = self.crop(left, top, right, bottom)
        return sum(1 for row in part.rows for (r, g, b) in row if r > 160 and g < 90 and b < 90)


def same(a, b):
    return a.differing(b) == 0


def requests_to(running, path):
    """The passwords of the fake agent core's requests to `path`, in order."""
    return [json.loads(r["body"])["password"] for r in running.agentcore_requests()
            if r["path"] == path]


class ComplianceWalk(wizard_e2e.WalkChecks):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-compliance-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        self.x = XServer().start()
        self.addCleanup(self.x.stop)

    def png_dir(self, dpi, walk):
        """The PNG folder of `dpi`, without the PNGs an earlier walk left."""
        folder = os.path.join(wizard_e2e.ARGS.snapshots, str(dpi))
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name[3:].startswith(walk):
                os.remove(os.path.join(folder, name))
        return folder

    def start(self, walk, dpi, refuse_password=False, agentcore=True, until=PAGE_TITLE):
        """A fresh machine whose agent core is registered and in compliance
        mode (without `agentcore`, no agent-core service answers), its
        servers, and the wizard walked on it to the page showing `until`;
        the run, servers, UI, PNG folder and next PNG number."""
        work = os.path.join(self.work, "%s-%d" % (walk, dpi))
        os.makedirs(work)
        run, _ = wizard_e2e.device_flow_run(os.path.join(work, "run"), dpi)
        self.addCleanup(run.stop)
        root = os.path.join(work, "www")
        os.makedirs(root)
        running = servers.Servers.start(
            root, management=True, ca_pem=os.path.join(wizard_e2e.ARGS.pki, "ca.pem"),
            ca_key=os.path.join(wizard_e2e.ARGS.pki, "ca.key"), agentcore=agentcore,
            machine=run.machine, agentcore_enhanced_security="on" if agentcore else None,
            agentcore_registered=True if agentcore else None,
            agentcore_refuse_password=refuse_password)
        self.addCleanup(running.stop)
        running.script_management({"routes": PENDING_ROUTES})
        png_dir = self.png_dir(dpi, walk)
        ui = run.start(self.x.display, png_dir, "--registration=device-flow",
                       "--reg-address=" + running.management_url(), COMPONENTS, *RUN_ARGUMENTS)
        self.addCleanup(ui.close)
        reach_start_page(ui)
        first_window(ui)
        number, _ = install(ui, png_dir, 1, walk + "-", DEVICE_PAGE_TEXT, "registration")
        ui.wait_for_text("Register workload")
        ui.click_text("", "Register workload")
        # The person enters the code at the service: the next poll gets a
        # token (the page does not wait for the walk's click otherwise).
        running.script_management({"routes": ROUTES})
        if until is not None:
            ui.wait_for_text(until, timeout=RUN_TIMEOUT)
        return run, running, ui, png_dir, number

    def look(self, ui, png_dir, number, page, ready=None, what=""):
        """A Look of the window, once `ready` (a test of it) holds."""
        def taken():
            before = painted(ui)
            path = shoot(ui, png_dir, number, page)
            after = painted(ui)
            if before != after:
                return None
            window = {w["hwnd"]: w for w in ui.windows()}[after[0]["hwnd"]]
            look = Look(after, window["rect"][:2], path)
            return look if ready is None or ready(look) else None
        return ui.wait_until(taken, what or page, 60)

    def assertMasked(self, ui, password):
        shown = box_text(ui, PASSWORD_BOX)
        self.assertEqual(shown, "*" * len(password))

    def finish(self, run, running, ui, png_dir, number, walk, size):
        """From the completion page: CLOSE; the product is installed, the
        run ends with 0 and no secret is anywhere."""
        ui.wait_for_text(COMPLETED_TEXT, timeout=RUN_TIMEOUT)
        completion = read_png(shoot(ui, png_dir, number, walk + "-completion"))
        self.assertEqual((completion.width, completion.height), size)
        ui.click_text("", "CLOSE")
        code = run.wait()
        log = run.log()
        self.assertInstalled(run, code)
        self.assertIn("The installer is completed with code '0'.", log)
        # An empty text is judged by nobody.
        self.assertNotIn("", requests_to(running, VALIDATE_PASSWORD))
        self.assertNoSecret(run, [PASSWORD, WEAK_PASSWORD, DEVICE_CODE, ACCESS_TOKEN])
        return "".join(run.files_named("bootstrapper.log"))

    def test_the_password_is_judged_and_stored_by_the_agent_core(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                self.walk_password(dpi, size)

    def walk_password(self, dpi, size):
        walk = "compliance"
        run, running, ui, png_dir, number = self.start(walk, dpi)
        # Empty: "Done" disabled, every rule in error, nothing asked.
        empty = self.look(ui, png_dir, number, walk + "-empty")
        self.assertEqual((empty.image.width, empty.image.height), size)
        icons = empty.icons()
        self.assertTrue(all(same(icons[0], icon) for icon in icons[1:]),
                        "the four rules do not show the same icon")
        ui.click_text("", "Done")
        # Weak: the lower-case letter and the digit are there, "Done" stays
        # disabled.
        replace_text(ui, PASSWORD_BOX, WEAK_PASSWORD)
        self.assertMasked(ui, WEAK_PASSWORD)

        def digit_valid(look):
            return not same(look.icons()[2], icons[2])
        weak = self.look(ui, png_dir, number + 1, walk + "-weak", digit_valid,
                         "the weak password judged")
        self.assertEqual([same(a, b) for a, b in zip(weak.icons(), icons)],
                         [True, False, False, True])
        self.assertTrue(same(weak.button("Done"), empty.button("Done")),
                        "Done changed for a weak password")
        ui.click_text("", "Done")
        # Strong: every rule valid and "Done" enabled.
        replace_text(ui, PASSWORD_BOX, PASSWORD)
        self.assertMasked(ui, PASSWORD)

        def done_enabled(look):
            return not same(look.button("Done"), empty.button("Done"))
        strong = self.look(ui, png_dir, number + 2, walk + "-strong", done_enabled,
                           "Done enabled for the strong password")
        self.assertFalse(any(same(a, b) for a, b in zip(strong.icons(), icons)))
        self.assertEqual(requests_to(running, SET_PASSWORD), [])
        self.assertEqual(requests_to(running, VALIDATE_PASSWORD)[-1], PASSWORD)
        ui.click_text("", "Done")
        log = self.finish(run, running, ui, png_dir, number + 3, walk, size)
        # The disabled clicks stored nothing: the one password stored is
        # the strong one.
        self.assertEqual(requests_to(running, SET_PASSWORD), [PASSWORD])
        self.assertNotIn("Failed to set password for enhanced security", log)

    def test_a_refused_password_shows_the_error_and_skip_goes_on(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                self.walk_refused(dpi, size)

    def walk_refused(self, dpi, size):
        run, running, ui, png_dir, number = self.start("refused", dpi, refuse_password=True)
        empty = self.look(ui, png_dir, number, "refused-empty")
        replace_text(ui, PASSWORD_BOX, PASSWORD)
        ui.wait_until(lambda: requests_to(running, VALIDATE_PASSWORD)[-1:] == [PASSWORD],
                      "the password judged")
        self.look(ui, png_dir, number + 1, "refused-strong",
                  lambda look: not same(look.button("Done"), empty.button("Done")),
                  "Done enabled")
        # Each "Done" asks again; the page stays, with the error in red.
        for attempt in (1, 2):
            ui.click_text("", "Done")
            ui.wait_until(lambda: len(requests_to(running, SET_PASSWORD)) == attempt,
                          "attempt %d to store the password" % attempt)
            refused = self.look(ui, png_dir, number + 2, "refused-error",
                                lambda look: any(t.startswith(REFUSED_TEXT) for t in look.texts),
                                "the error of attempt %d" % attempt)
            self.assertIn(PAGE_TITLE, refused.texts)
            # The agent core's 403 is its refusal, not a failed connection.
            error = [t for t in refused.texts if t.startswith(REFUSED_TEXT)][0]
            self.assertIn("refused the password", error)
            self.assertNotIn("Connection failed", error)
            self.assertGreater(refused.red_pixels(REFUSED_TEXT), 20, "the error is not red")
            self.assertMasked(ui, PASSWORD)
        ui.click_text("", "Skip")
        log = self.finish(run, running, ui, png_dir, number + 3, "refused", size)
        self.assertEqual(requests_to(running, SET_PASSWORD), [PASSWORD, PASSWORD])
        self.assertEqual(log.count("Failed to set password for enhanced security"), 2, log)

    def test_the_window_answers_while_an_absent_agent_core_is_asked(self):
        for dpi, size in sorted(PAGE_SIZES.items()):
            with self.subTest(dpi=dpi):
                self.walk_absent(dpi, size)

    def walk_absent(self, dpi, size):
        # Nobody answers at the agent core's pipe: its client tries again
        # and again for many seconds before the wizard learns that there is
        # no compliance mode to ask about. Meanwhile the busy page shows,
        # and the window answers the driver and repaints.
        run, running, ui, png_dir, number = self.start("absent", dpi, agentcore=False,
                                                       until=None)
        ui.wait_for_text(BUSY_TEXT, timeout=RUN_TIMEOUT)
        # The busy page's ring turns as long as the page shows: the screen
        # is compared around it.
        scale = dpi / 96
        left, top = ui.wait_for_window()["rect"][:2]
        ring = (left + int(440 * scale), top + int(230 * scale), left + int(584 * scale),
                top + int(376 * scale))
        shoot(ui, png_dir, number, "absent-busy", moving=ring)
        seen, slowest = wait_answering(ui, COMPLETED_TEXT)
        self.assertLess(slowest, ANSWER_BOUND, "the window stopped answering")
        self.assertNotIn(PAGE_TITLE, seen)
        completion = read_png(shoot(ui, png_dir, number + 1, "absent-completion"))
        self.assertEqual((completion.width, completion.height), size)
        ui.click_text("", "CLOSE")
        self.assertInstalled(run, run.wait())
        self.assertIn("Failed to get Compliance mode", "".join(run.files_named("bootstrapper.log")))


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "helper", "packages", "pki", "snapshots"):
        parser.add_argument("--" + name, required=True)
    wizard_e2e.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
