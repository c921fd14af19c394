#!/usr/bin/python3
"""What a person sees equals what the window drew: the installer runs without
--quiet under an Xvfb of its own (stopped by its pid), and once the wizard's
first page (Install) waits for input, the X screen under the wizard's window
holds exactly the pixels of the UI driver's PNG of that window, and a PNG
taken a moment later holds them too (the page does not move once shown).

  screen_match_test.py --installer PROGRAM --machine-tool WINSYS_MACHINE
                       --packages DIR --pki DIR --snapshots DIR [unittest arguments]
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import e2e_args  # noqa: E402
import wizard_e2e  # noqa: E402
from xscreen import XServer, read_png, write_png  # noqa: E402


# Seconds after the first PNG at which the page is drawn again: two steps
# of the progress bar's animation.
SETTLED_AFTER = 1.3


def vertical_shift(screen, png):
    """The row offset (-40..40) at which the screen's rows best match the
    PNG's, for the failure's message."""
    best = None
    for dy in range(-40, 41):
        rows = range(max(0, dy), min(png.height, screen.height + dy))
        miss = sum(screen.rows[y - dy] != png.rows[y] for y in rows)
        if rows and (best is None or miss < best[1]):
            best = (dy, miss)
    return best[0] if best else None


def differing_rows(screen, png):
    """The first and last rows (or None) where the two differ."""
    rows = [y for y in range(min(screen.height, png.height)) if screen.rows[y] != png.rows[y]]
    return (rows[0], rows[-1]) if rows else None


class ScreenMatch(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-screen-match-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.x = XServer().start()
        self.addCleanup(self.x.stop)

    def test_the_screen_shows_the_install_page_as_its_png(self):
        dpi = 96
        png_dir = os.path.join(wizard_e2e.ARGS.snapshots, str(dpi))
        os.makedirs(png_dir, exist_ok=True)
        run = wizard_e2e.Run(os.path.join(self.work, str(dpi)), dpi)
        self.addCleanup(run.stop)
        with run.start(self.x.display, png_dir, *wizard_e2e.RUN_ARGUMENTS) as ui:
            wizard_e2e.reach_start_page(ui)
            window = wizard_e2e.first_window(ui)
            # The page as its thread first waits for input is the page.
            drawn = read_png(wizard_e2e.shoot(ui, png_dir, 1, "screen-match"))
            shot_at = time.monotonic()
            rect = window["rect"]
            shown = wizard_e2e.screen_part(self.x.display, rect)
            self.assertEqual((shown.width, shown.height), (drawn.width, drawn.height), window)
            differing = shown.differing(drawn)
            if differing:
                write_png(shown.width, shown.height,
                          [bytes(c for pixel in row for c in pixel) for row in shown.rows],
                          os.path.join(png_dir, "01-screen-match-screen.png"))
            self.assertEqual(differing, 0,
                             "%d pixels differ in rows %s; the screen matches best %s rows lower" %
                             (differing, differing_rows(shown, drawn),
                              vertical_shift(shown, drawn)))
            # The window is laid out again while the start page waits (the
            # hidden progress page's bar steps every 600 ms): nothing moves.
            time.sleep(max(0.0, shot_at + SETTLED_AFTER - time.monotonic()))
            again = read_png(wizard_e2e.shoot(ui, png_dir, 2, "screen-match-later"))
            moved = again.differing(drawn)
            self.assertEqual(moved, 0,
                             "%d pixels changed in rows %s; the later page matches best %s rows "
                             "lower" % (moved, differing_rows(again, drawn),
                                        vertical_shift(again, drawn)))
            wizard_e2e.cancel(ui)
            run.wait()


if __name__ == "__main__":
    e2e_args.run_tests()
