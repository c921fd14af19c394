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

ARGS = None

OPENSSL_ENTRIES = ["msvcr120.dll", "libcrypto-3.dll", "libssl-3.dll", "openssl.exe", "fips.dll",
                   "fipsmodule.cnf", "openssl.cnf"]
WIZARD_UNAVAILABLE = 0x006275C0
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

    def run_installer(self, *arguments):
        code_file = os.path.join(self.work, "exit-code")
        if os.path.exists(code_file):
            os.remove(code_file)
        env = dict(os.environ, WINSYS_ROOT=self.root, WINSYS_EXIT_CODE_FILE=code_file)
        done = subprocess.run([ARGS.installer] + list(arguments), env=env, cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        code = int(read(code_file)) if os.path.exists(code_file) else None
        return done.returncode, code, done.stdout.decode("utf-8", "replace")

    def copy_packages(self, folder):
        target = os.path.join(self.root, "drive_c", folder)
        os.makedirs(target)
        for name in os.listdir(ARGS.packages):
            if name.endswith((".msi", ".cab", ".msi.db")) and "grown" not in name:
                shutil.copy(os.path.join(ARGS.packages, name), target)

    def test_the_exit_code_and_the_completion_line_of_each_ending(self):
        self.copy_packages("pkgs")
        cases = [
            # No --quiet: the interactive installation is asked for.
            ((), WIZARD_UNAVAILABLE),
            (("--quiet", "--no-such-option", "--installation-files=C:\\pkgs"),
             INVALID_PARAMETERS),
            (("--quiet", "--help", "--installation-files=C:\\pkgs"), 0),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                status, code, output = self.run_installer(*arguments)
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
