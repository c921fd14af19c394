#!/usr/bin/python3
"""What linking costs a program at start: one small program of the stand-in
(bench/startup_main.cpp), which holds window and installer calls that it does
not make, linked four ways, beside /bin/true, all run as whole processes on
one machine, in rounds that alternate their order:

  stubs      as programs link the stand-in: the window and installer
             libraries through their forwarding stubs;
  kernel     the base library alone, without those calls (a program that
             links only what it uses);
  libraries  every library of the stand-in linked itself;
  heavy      those, and the third-party libraries under them linked at start
             (cairo, pango, X11, libmsi, libgsf, gcab, glib: what every program
             mapped when the stand-in was one library).

Prints, per way, the shared objects it maps and the median over the rounds
of the mean wall time of one start.

  startup.py --build DIR [--rounds N] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

WAYS = ["stubs", "kernel", "libraries", "heavy"]


def objects(program, env):
    done = subprocess.run(["ldd", program], env=env, stdout=subprocess.PIPE, text=True,
                          check=True)
    return len([line for line in done.stdout.splitlines() if line.strip()])


def one_round(argv, env, runs):
    started = time.perf_counter()
    for _ in range(runs):
        pid = os.posix_spawn(argv[0], argv, env)
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s failed" % argv[0])
    return (time.perf_counter() - started) / runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()
    programs = {way: os.path.join(args.build, "bench", "startup_" + way) for way in WAYS}
    missing = [p for p in programs.values() if not os.access(p, os.X_OK)]
    if missing:
        print("startup: %s not built; skipped" % ", ".join(missing))
        return 0
    programs["/bin/true"] = "/bin/true"
    with tempfile.TemporaryDirectory(prefix="wi-startup-") as base:
        root = os.path.join(base, "machine")
        subprocess.run([os.path.join(args.build, "src", "winsys", "tools", "winsys-machine"),
                        "init", root], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, WINSYS_ROOT=root)
        times = {name: [] for name in programs}
        names = list(programs)
        for r in range(args.rounds):
            order = names if r % 2 == 0 else list(reversed(names))
            for name in order:
                times[name].append(one_round([programs[name]], env, args.runs))
        print("%-10s %8s %12s" % ("way", "objects", "start (ms)"))
        for name in names:
            print("%-10s %8d %12.2f" % (name, objects(programs[name], env),
                                         statistics.median(times[name]) * 1000))
        stubs = statistics.median(times["stubs"])
        kernel = statistics.median(times["kernel"])
        heavy = statistics.median(times["heavy"])
        print("stubs / kernel: %.2f; stubs / heavy: %.2f (medians of %d alternating rounds of %d "
              "starts)" % (stubs / kernel, stubs / heavy, args.rounds, args.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
