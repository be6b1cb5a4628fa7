#!/usr/bin/env python3
"""Sums Rss (KiB) per mapped file, [heap], [stack] and anonymous memory in each
/proc/PID/smaps copy given, and prints them side by side with the difference between the
last and the first, largest difference first. Usage: smaps-by-mapping.py A.smaps B.smaps..."""
import collections
import re
import sys

header = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$")


def load(path):
    rss = collections.Counter()
    name = None
    for line in open(path):
        m = header.match(line)
        if m:
            name = m.group(1).strip() or "[anonymous]"
            name = re.sub(r"^/(usr/)?lib/x86_64-linux-gnu/", "", name)
            continue
        if line.startswith("Rss:"):
            rss[name] += int(line.split()[1])
    return rss


files = sys.argv[1:]
tables = [load(f) for f in files]
names = set().union(*tables)
rows = sorted(names, key=lambda n: -(tables[-1][n] - tables[0][n]))
print("".join(f"{f.split('/')[-1][:14]:>15}" for f in files) + f"{'diff':>10}  mapping")
for n in rows:
    d = tables[-1][n] - tables[0][n]
    if max(t[n] for t in tables) < 200 and abs(d) < 200:
        continue
    print("".join(f"{t[n]:15d}" for t in tables) + f"{d:10d}  {n}")
print("".join(f"{sum(t.values()):15d}" for t in tables) +
      f"{sum(tables[-1].values()) - sum(tables[0].values()):10d}  total")
