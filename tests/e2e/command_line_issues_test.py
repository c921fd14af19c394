#!/usr/bin/python3
"""A command-line issue of a run without --quiet ends on the wizard's help
page that names it: the installer runs under the UI driver (no X server) on a
fresh machine with --report-file, which needs --quiet.

  command_line_issues_test.py --installer PROGRAM --machine-tool WINSYS_MACHINE
                              --packages DIR --pki DIR --snapshots DIR [unittest arguments]
"""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import e2e_args  # noqa: E402
import wizard_e2e  # noqa: E402
from xscreen import read_png  # noqa: E402

ISSUE = "Parameter 'quiet' must be specified if parameter 'report-file' is specified."


# The headings of the help page's RTF are paragraphs with 200 twips of space
# after them (\sa200): 13 pixels at 96 DPI.
SPACE_AFTER_HEADINGS_96 = 13


def gap_below_the_issues(page):
    """The blank rows between the ink of the issues' paragraph (the heading
    and the issue lines in red) and the ink of the next heading, in the
    text's column (right of the page's side panel, left of its scroll bar)."""
    def red(p):
        return p[0] > 180 and p[1] < 80 and p[2] < 80

    def dark(p):
        return sum(p) < 300

    columns = range(page.width // 3, page.width * 9 // 10)
    red_rows = [y for y, row in enumerate(page.rows) if any(red(row[x]) for x in columns)]
    last_red = max(red_rows)
    for y in range(last_red + 1, page.height):
        if any(dark(page.rows[y][x]) for x in columns):
            return y - last_red - 1
    return 0


class CommandLineIssues(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-cmd-issues-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_a_report_file_without_quiet_shows_the_help_page_with_the_issue(self):
        png_dir = os.path.join(wizard_e2e.ARGS.snapshots, "96")
        os.makedirs(png_dir, exist_ok=True)
        run = wizard_e2e.Run(os.path.join(self.work, "96"), 96)
        self.addCleanup(run.stop)
        arguments = wizard_e2e.RUN_ARGUMENTS + ["--report-file=C:\\report.txt"]
        with run.start("", png_dir, *arguments) as ui:
            # The help page's text control; its text is rich text, which the
            # driver does not list, so the PNG shows the issue: the page
            # writes issues in red, and the help alone has no red.
            ui.wait_until(lambda: any(w["visible"] and w["class"] == "RichEdit20W"
                                      for w in ui.windows()), "the help page", 60)
            page = read_png(wizard_e2e.shoot(ui, png_dir, 1, "command-line-issue"))
            # The text box lies inside its page: it ends at the window's edge.
            windows = ui.windows()
            box = [w for w in windows if w["visible"] and w["class"] == "RichEdit20W"][0]
            top = [w for w in windows if w["hwnd"] == box["parent"]][0]
            self.assertLessEqual(box["rect"][2], top["rect"][2])
            self.assertGreaterEqual(box["rect"][0], top["rect"][0])
            red = sum(1 for row in page.rows for (r, g, b) in row if r > 180 and g < 80 and b < 80)
            self.assertGreater(red, 100, "no issue in red on the help page")
            self.assertGreaterEqual(gap_below_the_issues(page), SPACE_AFTER_HEADINGS_96,
                                    "no space after the issues' paragraph")
            wizard_e2e.cancel(ui)
            code = run.wait()
        self.assertEqual(code, 0, run.log())
        logs = os.path.join(run.machine, "drive_c", "logs")
        logged = ""
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                logged += f.read()
        self.assertIn(ISSUE, logged)
        self.assertFalse(os.path.exists(os.path.join(run.machine, "drive_c", "report.txt")))


if __name__ == "__main__":
    e2e_args.run_tests()
