#!/usr/bin/env python3
"""Reads `perf script -F tid,time,event` of a run recorded with the uprobes of
login-probes.sh on stdin and prints, per probed function and per gap between two
probes, the median, the 90th percentile and the count of the durations in ms."""
import collections
import re
import statistics
import sys

# Gaps between probes on the login path, each from the first event to the next
# occurrence of the second (in any thread).
GAPS = [
    ("connsql", "open", "ConnectTask: GUI thread to worker"),
    ("open", "plan", "open: driver list, string parsing"),
    ("plan", "probe", "plan: CA-store thread start, checks"),
    ("probe_ret", "plan_ret", "plan: after the probe (store, CA check)"),
    ("bounded", "sockets", "runBounded: thread start"),
    ("dm_drvconnect", "drv_drvconnect", "driver manager before the driver"),
    ("dm_connect", "drv_connect", "driver manager before the driver (DSN)"),
    ("drv_drvconnect", "tls_handshake", "driver before its TLS handshake"),
    ("drv_connect", "tls_handshake", "driver before its TLS handshake (DSN)"),
    ("tls_handshake_ret", "drv_drvconnect_ret", "driver: login after TLS"),
    ("tls_handshake_ret", "drv_connect_ret", "driver: login after TLS (DSN)"),
    ("since_ret", "bounded_ret", "runBounded: back to the caller"),
    ("open_ret", "connsql_ret", "ConnectTask: worker to GUI thread"),
    ("connsql_ret", "list", "ListTask: GUI thread to worker"),
    ("list_ret", "dropdown_ret", "ListTask back, list filled"),
]

events = []
for line in sys.stdin:
    m = re.match(r"\s*(\d+)\s+([\d.]+):\s+\S+:(\w+?)(?:__return)?:", line)
    if m:
        events.append((int(m.group(1)), float(m.group(2)) * 1000, m.group(3)))

calls = collections.defaultdict(list)
open_calls = collections.defaultdict(list)
for tid, t, name in events:
    if name.endswith("_ret"):
        stack = open_calls[(tid, name[:-4])]
        if stack:
            calls[name[:-4]].append(t - stack.pop())
    else:
        open_calls[(tid, name)].append(t)


def row(label, values):
    values = sorted(values)
    p90 = values[min(len(values) - 1, int(len(values) * 0.9))]
    print(f"{label:<52} {statistics.median(values):9.3f} {p90:9.3f} {len(values):6d}")


print(f"{'function (entry to return)':<52} {'median':>9} {'p90':>9} {'count':>6}")
for name in sorted(calls, key=lambda n: -statistics.median(calls[n])):
    row(name, calls[name])
print()
print(f"{'gap':<52} {'median':>9} {'p90':>9} {'count':>6}")
for first, second, label in GAPS:
    gaps = []
    for i, (_, t, name) in enumerate(events):
        if name != first:
            continue
        for _, t2, name2 in events[i + 1:]:
            if name2 == first:
                break
            if name2 == second:
                gaps.append(t2 - t)
                break
    if gaps:
        row(f"{label} ({first} > {second})", gaps)
