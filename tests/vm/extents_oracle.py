#!/usr/bin/python3
# Interval model of a disk's layered extent lists, one address at a time:
# each input line is one case, its layers newest first ("|" between layers,
# ";" between extents "type,id,start,length,physical"); each output line is
# the combined list with touching runs on the same storage merged.
import sys


def combine(line):
    layers = [[e.split(",") for e in layer.split(";") if e] for layer in line.split("|")]
    owner = {}
    for layer in reversed(layers):  # the oldest first; newer files overwrite
        for kind, ident, start, length, phys in layer:
            start, length, phys = int(start), int(length), int(phys)
            for a in range(start, start + length):
                owner[a] = (kind, ident, phys + a - start)
    out = []
    for a in sorted(owner):
        kind, ident, phys = owner[a]
        last = out[-1] if out else None
        if last and last[1] == ident and last[2] + last[3] == a and last[4] + last[3] == phys:
            last[3] += 1
        else:
            out.append([kind, ident, a, 1, phys])
    return ";".join(",".join(str(v) for v in e) for e in out)


for line in sys.stdin.read().splitlines():
    print(combine(line))
