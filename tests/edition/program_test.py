#!/usr/bin/python3
"""Checks of the built installer program: what its appended archive holds,
and how it starts and ends on a fresh sandbox machine.

  program_test.py --installer PROGRAM --machine-tool WINSYS_MACHINE
                  --packages DIR --pki DIR --product DIR --launcher FILE
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from ui_driver import UiDriver  # noqa: E402
from wizard_e2e import cancel, reach_start_page  # noqa: E402

ARGS = None

OPENSSL_ENTRIES = ["msvcr120.dll", "libcrypto-3.dll", "libssl-3.dll", "openssl.exe", "fips.dll",
                   "fipsmodule.cnf", "openssl.cnf"]
# How long a wizard run may take before the test gives up on it.
WIZARD_TIMEOUT = 120
INVALID_PARAMETERS = 0x00627556


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Archive(unittest.TestCase):
    def setUp(self):
        self.archive = zipfile.ZipFile(ARGS.installer)

    def tearDown(self):
        self.archive.close()

    def test_every_entry_the_program_extracts_is_there(self):
        names = self.archive.namelist()
        for name in ["webinstaller.msg", "resource.xml", "locales", "kalu.msi",
                     "cmd64_launcher.exe", "cert_bundle.pem"] + OPENSSL_ENTRIES:
            self.assertIn(name, names)
        self.assertEqual(len(names), len(set(names)), "an entry appears twice")

    def test_entries_are_the_build_files_they_come_from(self):
        cases = [
            ("resource.xml", os.path.join(ARGS.product, "resource.xml")),
            ("kalu.msi", os.path.join(ARGS.packages, "kalu.msi")),
            ("cmd64_launcher.exe", ARGS.launcher),
            ("cert_bundle.pem", os.path.join(ARGS.pki, "ca.pem")),
        ]
        for name, source in cases:
            with self.subTest(entry=name):
                self.assertEqual(self.archive.read(name), read(source))
        self.assertEqual(self.archive.read("locales"), b"en")


class Start(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wi-program-")
        self.root = os.path.join(self.work, "machine")
        subprocess.run([ARGS.machine_tool, "init", self.root], check=True,
                       stdout=subprocess.DEVNULL)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_installer(self, *arguments, drive=None):
        """Runs the installer; with `drive` (a function of a UiDriver) through
        its UI driver, which `drive` uses while the program runs."""
        code_file = os.path.join(self.work, "exit-code")
        if os.path.exists(code_file):
            os.remove(code_file)
        env = dict(os.environ, WINSYS_ROOT=self.root, WINSYS_EXIT_CODE_FILE=code_file)
        env.pop("DISPLAY", None)
        output = os.path.join(self.work, "output")
        socket = os.path.join(self.root, "ui-driver.sock")
        if drive:
            env["WINSYS_UI_DRIVER"] = socket
        with open(output, "wb") as out:
            process = subprocess.Popen([ARGS.installer] + list(arguments), env=env,
                                       cwd=self.work, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        try:
            if drive:
                with UiDriver.connect(socket, timeout=WIZARD_TIMEOUT,
                                      alive=lambda: process.poll() is None) as ui:
                    drive(ui)
            status = process.wait(WIZARD_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        code = int(read(code_file)) if os.path.exists(code_file) else None
        return status, code, read(output).decode("utf-8", "replace")

    def copy_packages(self, folder):
        target = os.path.join(self.root, "drive_c", folder)
        os.makedirs(target)
        for name in os.listdir(ARGS.packages):
            if name.endswith((".msi", ".cab", ".msi.db")) and "grown" not in name:
                shutil.copy(os.path.join(ARGS.packages, name), target)

    def test_the_exit_code_and_the_completion_line_of_each_ending(self):
        self.copy_packages("pkgs")
        # The wizard's packages are signed by the build's test authority.
        roots = os.path.join(self.root, "certificates", "LocalMachine", "ROOT")
        os.makedirs(roots)
        shutil.copy(os.path.join(ARGS.pki, "ca.der"), os.path.join(roots, "test-ca.der"))

        def close_the_wizard(ui):
            reach_start_page(ui, timeout=WIZARD_TIMEOUT)
            cancel(ui)

        cases = [
            # No --quiet: the wizard, closed on its start page; the flow's code.
            (("--installation-files=C:\\pkgs",), 0, close_the_wizard),
            (("--quiet", "--no-such-option", "--installation-files=C:\\pkgs"),
             INVALID_PARAMETERS, None),
            (("--quiet", "--help", "--installation-files=C:\\pkgs"), 0, None),
        ]
        for arguments, expected, drive in cases:
            with self.subTest(arguments=arguments):
                status, code, output = self.run_installer(*arguments, drive=drive)
                self.assertEqual(code, expected, output)
                self.assertEqual(status, expected if expected < 256 else 255)
                lines = output.splitlines()
                self.assertEqual(lines[0], "The installer is started.")
                self.assertIn("The installer is completed with code '%d'." % expected, lines)

    def test_the_log_names_the_program_and_its_version(self):
        self.copy_packages("pkgs")
        status, _, output = self.run_installer("--quiet", "--log-dir=C:\\logs", "--help",
                                               "--installation-files=C:\\pkgs")
        self.assertEqual(status, 0, output)
        log = read(os.path.join(self.root, "drive_c", "logs", "bootstrapper.log")).decode()
        self.assertIn("Executable file: '", log)
        self.assertIn("', v.%s" % ARGS.version, log)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "packages", "pki", "product", "launcher",
                 "version"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
