#!/usr/bin/python3
"""An unattended installation beside what it is made of, in one invocation,
each on a fresh sandbox machine with one folder of packages:

  (a) the installer program (--quiet, from the folder);
  (b) the installation engine alone: MsiInstallProductW through e2e-machine,
      with the properties the installer passed in (a);
  (c) msiextract of the same packages;
  (d) sha256sum over the same package files.

Two cases: the sample packages, and the same packages with the main
package's largest external cabinet grown to one of 500 MB (one file of
random bytes in place of the agent's file, which the installation lays
down, the cabinet stored, not compressed, and signed again with the test
signer; made here, in a temporary folder).

Prints each one's wall time and peak RSS (wait4), the installer's overhead
a - b, the ratios b / c and (a - b) / d and the five slowest operations of
the installer's log, against the goals: overhead under 300 ms on the
sample, overhead within 1.5 x sha256sum on the large case, peak RSS under
64 MB on both.

  unattended_install.py --installer PROGRAM --machine-tool WINSYS_MACHINE
                        --helper E2E_MACHINE --packages DIR --pki DIR [--runs N]
                        [--large-runs N] [--large-mb MB]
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
# The installer's overhead on the large case against hashing its files once.
HASH_RATIO_GOAL = 1.5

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


def one_round(args, packages):
    # (a) the installer.
    machine = fresh(packages)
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
    machine = fresh(packages)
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
        for name in run_e2e.package_files(packages):
            shutil.copyfile(os.path.join(packages, name), os.path.join(work, name))
        os.mkdir(os.path.join(work, "out"))
        status, c_wall, c_rss, output = measure(
            ["msiextract", "-C", os.path.join(work, "out"), PACKAGE], os.environ, cwd=work)
        if status != 0:
            sys.exit("msiextract failed (%d):\n%s" % (status, output[-3000:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # (d) one hash over the same package files.
    status, d_wall, d_rss, output = measure(
        ["sha256sum"] + list(run_e2e.package_files(packages)), os.environ, cwd=packages)
    if status != 0:
        sys.exit("sha256sum failed (%d):\n%s" % (status, output[-3000:]))
    return (a_wall, a_rss), (b_wall, b_rss), (c_wall, c_rss), (d_wall, d_rss), log, properties


def run(command, **kwargs):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)
    if done.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (command[0], done.returncode,
                                           done.stdout.decode("utf-8", "replace")[-3000:]))
    return done.stdout.decode("utf-8", "replace")


# The file of the grown cabinet that becomes large: one the sample
# installation lays down (the first of the cabinet when it is absent).
GROWN_FILE = "fAgent"


def grow_packages(source, target, pki, megabytes):
    """Copies the packages of `source` to `target`, the main package's
    largest external cabinet grown to `megabytes` MB: its file GROWN_FILE
    becomes that many random bytes, the others stay, in their order; stored
    and signed again. The package itself is unchanged (its signature and its package
    database hold)."""
    names = list(run_e2e.package_files(source))
    for name in names:
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
    stem = PACKAGE[:-len(".msi")]
    cabinet = max((n for n in names if n.startswith(stem + "_") and n.endswith(".cab")),
                  key=lambda n: os.path.getsize(os.path.join(source, n)))
    scratch = tempfile.mkdtemp(prefix="wi-bench-grow-", dir=os.path.dirname(target))
    try:
        files = os.path.join(scratch, "files")
        os.mkdir(files)
        entries = [line.split()[0] for line in run(["gcab", "-t", os.path.join(source, cabinet)])
                   .splitlines() if line.strip()]
        run(["gcab", "-x", "-C", files, os.path.join(source, cabinet)])
        block = 1 << 20
        grown = GROWN_FILE if GROWN_FILE in entries else entries[0]
        with open(os.path.join(files, grown), "wb") as out:
            for _ in range(megabytes):
                out.write(os.urandom(block))
        unsigned = os.path.join(scratch, cabinet)
        run(["gcab", "-c", "-n", unsigned] + [os.path.join(files, e) for e in entries])
        shutil.rmtree(files)
        signed = os.path.join(target, cabinet)
        os.remove(signed)
        run(["osslsigncode", "sign", "-certs", os.path.join(pki, "signer.pem"), "-key",
             os.path.join(pki, "signer.key"), "-h", "sha256", "-n", "Vudozud Harvil", "-in",
             unsigned, "-out", signed])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return cabinet


def report(title, rounds, overhead_goal_ms=None, hash_goal=None):
    # The best of the rounds: the least disturbed by the rest of the machine.
    a, b, c, d = (min(r[i] for r in rounds) for i in range(4))
    log, properties = rounds[-1][4], rounds[-1][5]
    print("%s, best of %d:" % (title, len(rounds)))
    for label, (wall, rss) in (("(a) installer", a), ("(b) engine alone", b),
                               ("(c) msiextract", c), ("(d) sha256sum", d)):
        print("  %-18s %8.1f ms   peak RSS %6.1f MB" % (label, wall * 1000, rss))
    overhead = (a[0] - b[0]) * 1000
    goal = ""
    if overhead_goal_ms is not None:
        goal = "   (goal < %d ms: %s)" % (overhead_goal_ms,
                                         "met" if overhead < overhead_goal_ms else "NOT met")
    print("  overhead a - b     %8.1f ms%s" % (overhead, goal))
    print("  ratio b / c        %8.2f" % (b[0] / c[0] if c[0] else float("inf")))
    ratio = overhead / (d[0] * 1000) if d[0] else float("inf")
    goal = ""
    if hash_goal is not None:
        goal = "   (goal <= %.1f: %s)" % (hash_goal, "met" if ratio <= hash_goal else "NOT met")
    print("  ratio (a - b) / d  %8.2f%s" % (ratio, goal))
    print("  installer peak RSS %8.1f MB   (goal < %d MB: %s)" % (
        a[1], RSS_GOAL_MB, "met" if a[1] < RSS_GOAL_MB else "NOT met"))
    print("  properties given to the engine: %s" % (properties or "(none)"))
    print("  slowest operations:")
    for seconds, name in slowest_operations(log):
        print("    %8.1f ms  %s" % (seconds * 1000, name))


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "machine-tool", "helper", "packages", "pki"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--large-runs", type=int, default=2)
    parser.add_argument("--large-mb", type=int, default=500)
    args = parser.parse_args()
    run_e2e.CONFIG.update({"machine_tool": args.machine_tool, "helper": args.helper,
                           "pki": args.pki, "packages": args.packages})

    rounds = [one_round(args, args.packages) for _ in range(max(1, args.runs))]
    report("unattended installation of %s" % PACKAGE, rounds, overhead_goal_ms=OVERHEAD_GOAL_MS)
    if args.large_runs <= 0:
        return
    work = tempfile.mkdtemp(prefix="wi-bench-large-")
    try:
        packages = os.path.join(work, "packages")
        os.mkdir(packages)
        cabinet = grow_packages(args.packages, packages, args.pki, args.large_mb)
        rounds = [one_round(args, packages) for _ in range(args.large_runs)]
        report("unattended installation of %s with %s of %d MB" % (PACKAGE, cabinet,
                                                                    args.large_mb),
               rounds, hash_goal=HASH_RATIO_GOAL)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
