#!/usr/bin/python3
"""Runs the commands of README.md, in their order, the way a newcomer types
them: every ```sh block, as one bash script from the top of the tree, with
the machine of "A run by hand" (MACHINE) and the demo's folder (DEMO_DIR)
in a fresh temporary folder. Then judges what a newcomer must see.

  readme_test.py --tree SOURCE_TREE
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TREE = None
PRODUCT = "{FE1F661E-08B4-51C4-8944-8B22E90467BC}"
NO_SOURCE = ("Error 0x1760030: No installation files are given: name a folder, a ZIP file or "
             "a URL with --installation-files.")


def readme_commands(text):
    """The ```sh blocks of the text, in order."""
    return re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M)


class Readme(unittest.TestCase):
    maxDiff = None

    def test_every_command_runs_and_shows_what_the_readme_says(self):
        with open(os.path.join(TREE, "README.md"), encoding="utf-8") as f:
            blocks = readme_commands(f.read())
        self.assertGreaterEqual(len(blocks), 5, "too few ```sh blocks")
        work = tempfile.mkdtemp(prefix="wi-readme-")
        self.addCleanup(shutil.rmtree, work, True)
        machine = os.path.join(work, "machine")
        env = dict(os.environ, MACHINE=machine, DEMO_DIR=os.path.join(work, "demo"),
                   JOBS=os.environ.get("JOBS", "4"))
        for name in ("WINSYS_ROOT", "WINSYS_EXIT_CODE_FILE", "WINSYS_KEEP_ROOT"):
            env.pop(name, None)
        script = "set -euo pipefail\n" + "\n".join(blocks)
        done = subprocess.run(["bash", "-c", script], cwd=TREE, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
        output = done.stdout.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 0, output[-6000:])
        # The demo and the run by hand succeed.
        self.assertEqual(output.count("The installer is completed with code '0'."), 3, output)
        self.assertIn("Report's last line: [Result] Success [Code] 0 [Description] ", output)
        # The first run without a source: one clear line, the documented status.
        self.assertIn(NO_SOURCE, output)
        self.assertIn("exit status 255", output)
        self.assertNotIn("Assertion failed", output)
        # The help, on the console.
        for option in ("--installation-files", "--target-dir", "--registration", "--log-dir"):
            self.assertIn(option, output)
        # The run by hand: its full code, its report, what the machine holds.
        self.assertIn("full code: 0\n[Result] Success [Code] 0 [Description] ", output)
        self.assertRegex(output, re.escape(PRODUCT) + r"\t[0-9.]+\t")
        self.assertTrue(os.path.isfile(os.path.join(
            machine, "drive_c", "Program Files", "Harvil", "bin", "agent.txt")))
        logs = os.path.join(machine, "drive_c", "ProgramData", "Vudozud", "InstallationLogs")
        self.assertTrue(any(re.fullmatch(r"[0-9]{14}", name) for name in os.listdir(logs)))


def main():
    global TREE
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tree", required=True)
    args, rest = parser.parse_known_args()
    TREE = os.path.abspath(args.tree)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
