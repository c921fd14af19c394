#!/usr/bin/env python3
"""Runs the race probe under ThreadSanitizer with the suppression file of
./dev test and fails unless each of its own races is reported, with the
library call it came through on the stack, and nothing else is.

usage: race_probe_check.py PROBE SUPPRESSIONS
"""
import os
import re
import subprocess
import sys

# Each probe function and the library frame its report must show: a
# suppression of the whole library (or of the stack's every frame in it)
# would hide the report.
EXPECTED = {
    "RaceProbeUnderPango": re.compile(r"libpango(ft2|cairo)?-1\.0\.so|pango_fc_"),
    "RaceProbeUnderGlib": re.compile(r"libglib-2\.0\.so|g_slist_foreach"),
}


def main():
    probe, suppressions = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    # The options of ./dev test (its TSAN_OPTIONS, and the suppressions and
    # unchecked library accesses it runs with also when they are unset),
    # with every report shown and a known exit code.
    env["TSAN_OPTIONS"] = (
        env.get("TSAN_OPTIONS", "")
        + f" ignore_noninstrumented_modules=1 suppressions={suppressions}"
        + " log_path=stderr halt_on_error=0 exitcode=66"
    )
    run = subprocess.run([probe], env=env, capture_output=True, text=True, timeout=120)
    reports = re.findall(r"WARNING: ThreadSanitizer:.*?SUMMARY: ThreadSanitizer:[^\n]*",
                         run.stderr, re.S)
    failures = []
    for name, library in EXPECTED.items():
        found = [r for r in reports if "data race" in r.split("\n", 1)[0] and name in r]
        if not found:
            failures.append(f"the race in {name} was not reported")
        elif not any(library.search(r) for r in found):
            failures.append(f"the report of {name} shows no frame of the library it came through")
    others = [r for r in reports if not any(name in r for name in EXPECTED)]
    if others:
        failures.append(f"{len(others)} report(s) of third-party code the suppressions miss")
    if run.returncode != 66:
        failures.append(f"the probe ended with {run.returncode}, not ThreadSanitizer's 66")
    if failures:
        sys.stderr.write(run.stdout + run.stderr)
        for f in failures:
            print("race probe:", f, file=sys.stderr)
        return 1
    print(f"race probe: {len(reports)} reports, each of the probe's own races")
    return 0


if __name__ == "__main__":
    sys.exit(main())
