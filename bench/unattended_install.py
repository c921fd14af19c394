#!/usr/bin/python3
"""An unattended installation beside what it is made of, in one invocation,
each on a fresh sandbox machine with one folder of the sample packages:

  (a) the installer program (--quiet, from the folder);
  (b) the installation engine alone: MsiInstallProductW through e2e-machine,
      with the properties the installer passed in (a);
  (c) msiextract of the same packages.

Prints each one's wall time and peak RSS (wait4), the installer's overhead
a - b, the ratio b / c and the five slowest operations of the installer's
log, against the goals: overhead under 300 ms, peak RSS under 64 MB.

  unattended_install.py --installer PROGRAM --machine-tool WINSYS_MACHINE
                        --helper E2E_MACHINE --packages DIR --pki DIR [--runs N]
"""

import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules imported from the source tree leave no compiled files there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_e2e  # noqa: E402

PACKAGE = run_e2e.PACKAGE
FOLDER = r"C:\packages"
OVERHEAD_GOAL_MS = 300
RSS_GOAL_MB = 64

PROPERTY_LINE = re.compile(r"name: '([A-Za-z0-9_.]+)', value: '(.*)'\.\s*$")
STAMP = r"(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2}):(\d{3})"
STARTED = re.compile(STAMP + r".*Operation '(.+)' has started\.")
ENDED = re.compile(STAMP + r".*Operation '(.+)' (?:has been successfully completed|cancelled"
                   r"|failed with error)")


def measure(argv, env, cwd=None):
    """Runs a program; (exit status, wall seconds, peak RSS in MB, output)."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        process = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return process.returncode, wall, usage.ru_maxrss / 1024.0, text


def quoted(value):
    return '"' + value.replace('"', '""') + '"'


def passed_properties(log):
    """The command line the installer gave the engine, from its log lines
    "name: 'N', value: 'V'." (hidden values stay masked)."""
    properties = []
    for line in log.splitlines():
        match = PROPERTY_LINE.search(line)
        if match:
            properties.append("%s=%s" % (match.group(1), quoted(match.group(2))))
    return " ".join(properties)


def stamp(match):
    y, mo, d, h, mi, s, ms = (int(g) for g in match.groups()[:7])
    return datetime.datetime(y, mo, d, h, mi, s, ms * 1000)


def slowest_operations(log, count=5):
    started = {}
    spans = []
    for line in log.splitlines():
        match = STARTED.search(line)
        if match:
            started.setdefault(match.group(8), []).append(stamp(match))
            continue
        match = ENDED.search(line)
        if match and started.get(match.group(8)):
            begin = started[match.group(8)].pop()
            spans.append(((stamp(match) - begin).total_seconds(), match.group(8)))
    return sorted(spans, reverse=True)[:count]


def fresh(packages):
    machine = run_e2e.Machine()
    machine.lay_out(packages, FOLDER)
    return machine


def one_round(args):
    # (a) the installer.
    machine = fresh(args.packages)
    try:
        status, a_wall, a_rss, output = measure(
            [args.installer, "--quiet", "--registration=skip", "--installation-files=" + FOLDER],
            machine.env())
        if status != 0:
            sys.exit("the installer failed (%d):\n%s" % (status, output[-3000:]))
        log = "\n".join(machine.read_all("bootstrapper.log"))
    finally:
        machine.remove()
    properties = passed_properties(log)

    # (b) the engine alone, with the same properties.
    machine = fresh(args.packages)
    try:
        status, b_wall, b_rss, output = measure(
            [args.helper, "install", FOLDER + "\\" + PACKAGE, properties], machine.env())
        if status != 0:
            sys.exit("the engine failed (%d):\n%s" % (status, output[-3000:]))
    finally:
        machine.remove()

    # (c) msiextract of the same packages.
    work = tempfile.mkdtemp(prefix="wi-bench-extract-")
    try:
        for name in run_e2e.package_files(args.packages):
            shutil.copyfile(os.path.join(args.packages, name), os.path.join(work, name))
        os.mkdir(os.path.join(work, "out"))
        status, c_wall, c_rss, output = measure(
            ["msiextract", "-C", os.path.join(work, "out"), PACKAGE], os.environ, cwd=work)
        if status != 0:
            sys.exit("msiextract failed (%d):\n%s" % (status, output[-3000:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return (a_wall, a_rss), (b_wall, b_rss), (c_wall, c_rss), log, properties


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "helper", "packages", "pki"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    run_e2e.CONFIG.update({"machine_tool": args.machine_tool, "helper": args.helper,
                           "pki": args.pki, "packages": args.packages})

    rounds = [one_round(args) for _ in range(max(1, args.runs))]
    # The best of the rounds: the least disturbed by the rest of the machine.
    a = min(r[0] for r in rounds)
    b = min(r[1] for r in rounds)
    c = min(r[2] for r in rounds)
    log, properties = rounds[-1][3], rounds[-1][4]
    print("unattended installation of %s, best of %d:" % (PACKAGE, len(rounds)))
    for label, (wall, rss) in (("(a) installer", a), ("(b) engine alone", b),
                               ("(c) msiextract", c)):
        print("  %-18s %8.1f ms   peak RSS %6.1f MB" % (label, wall * 1000, rss))
    overhead = (a[0] - b[0]) * 1000
    print("  overhead a - b     %8.1f ms   (goal < %d ms: %s)" % (
        overhead, OVERHEAD_GOAL_MS, "met" if overhead < OVERHEAD_GOAL_MS else "NOT met"))
    print("  ratio b / c        %8.2f" % (b[0] / c[0] if c[0] else float("inf")))
    print("  installer peak RSS %8.1f MB   (goal < %d MB: %s)" % (
        a[1], RSS_GOAL_MB, "met" if a[1] < RSS_GOAL_MB else "NOT met"))
    print("  properties given to the engine: %s" % (properties or "(none)"))
    print("  slowest operations:")
    for seconds, name in slowest_operations(log):
        print("    %8.1f ms  %s" % (seconds * 1000, name))


if __name__ == "__main__":
    main()
