"""The arguments every wizard e2e program takes, for wizard_e2e's runs."""

import argparse
import sys

import wizard_e2e


def run_tests(argv=None):
    """Parses --installer, --machine-tool, --packages, --pki and --snapshots
    into wizard_e2e.ARGS, then runs the calling program's unittest cases."""
    import unittest
    argv = sys.argv if argv is None else argv
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "packages", "pki", "snapshots"):
        parser.add_argument("--" + name, required=True)
    wizard_e2e.ARGS, rest = parser.parse_known_args(argv[1:])
    unittest.main(module="__main__", argv=[argv[0]] + rest, verbosity=2)
