#!/usr/bin/env python3
"""The whole program's memory: the proportional set size (PSS) of every process of the program
(the UI process and all it starts: web processes, the network process, the sandbox's helpers)
against the bare GTK + WebKitGTK window on the same engine settings, once the dev site's /manager
has loaded and settled.

PSS shares each page among the processes that map it, so a library both the UI and the web
process map counts once, not twice, and the sum over a process tree is what the tree costs the
machine. Pages shared with processes outside the tree (another program's engine on the same
machine) lower both sides alike; the runs alternate, after one warm-up run each, so the machine's
load falls on both alike.

Prints, per side, the median PSS of each kind of process (and its anonymous part, which sharing
does not move), the spread of the totals, and "BENCH pss: ratio=R" (ours / baseline; below 1 is
better). Extra sides to compare with: PSS_BENCH_EXTRA="name=program[,name=program]" runs each
program like "ours" (a copy of the program without its web-process extension, for instance).
PSS_BENCH_DETAIL=N also prints, per kind of process, the N mappings (files, the heap, anonymous
memory) whose median PSS differs most between ours and the baseline: where a difference comes
from."""

import collections
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import DevSite, SITE, VirtualDisplay, wait_for  # noqa: E402
from processes import descendants, end, kind  # noqa: E402

RUNS = int(os.environ.get("PSS_BENCH_RUNS", "7"))
# Long enough for the page's load to be over and the engine's first garbage collection to run.
SETTLE = float(os.environ.get("PSS_BENCH_SETTLE", "3"))
DETAIL = int(os.environ.get("PSS_BENCH_DETAIL", "0"))
FIELDS = ("Pss", "Pss_Anon", "Pss_File", "Rss")


def memory_kib(pid):
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in FIELDS:
                values[name] = int(rest.split()[0])
    return values


def mappings_kib(pid, home):
    """What each mapping's PSS is, by what it maps (the side's own folder written as "~")."""
    values = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's header: range, mode, offset, ...
                name = fields[5] if len(fields) > 5 else "[anonymous]"
                name = "~" + name[len(home):] if name.startswith(home + "/") else name
            elif fields[0] == "Pss:":
                values[name] += int(fields[1])
    return values


def tree_memory(root, home):
    """kind -> {field: KiB summed over the processes of that kind, "count": processes}, and with
    PSS_BENCH_DETAIL (kind, mapping) -> PSS KiB."""
    by_kind = collections.defaultdict(collections.Counter)
    by_mapping = collections.Counter()
    for pid in descendants(root):
        try:
            values = memory_kib(pid)
            mappings = mappings_kib(pid, home) if DETAIL else {}
        except OSError:  # ended meanwhile, or a kernel thread without a memory map
            continue
        k = kind(pid, root)
        by_kind[k].update(values)
        by_kind[k]["count"] += 1
        by_mapping.update({(k, name): kib for name, kib in mappings.items()})
    return by_kind, by_mapping


def one_run(command, env, site):
    site.reset()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    pids = []
    try:
        wait_for(lambda: any(r.get("url") == SITE + "/manager" for r in site.reports()),
                 timeout=60, interval=0.05, what="/manager from %s" % command[0])
        time.sleep(SETTLE)
        pids = descendants(process.pid)
        return tree_memory(process.pid, env["HOME"])
    finally:
        end(process, pids)


def print_detail(results):
    def median(side, key):
        return statistics.median(mappings.get(key, 0) for _, mappings in results[side])
    keys = {key for runs in results.values() for _, mappings in runs for key in mappings}
    for k in sorted({k for k, _ in keys}):
        rows = sorted(((median("ours", key) - median("baseline", key), key[1]) for key in keys
                       if key[0] == k), key=lambda row: -abs(row[0]))
        print("pss: %s, ours - baseline by mapping (median KiB): %s" % (
            k, ", ".join("%+.0f %s" % row for row in rows[:DETAIL])))


def main():
    sides = {"ours": [sys.argv[1]], "baseline": [sys.argv[2], SITE + "/manager"]}
    for extra in filter(None, os.environ.get("PSS_BENCH_EXTRA", "").split(",")):
        name, _, program = extra.partition("=")
        sides[name] = [program]
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
    display = VirtualDisplay(window_manager=False)
    envs = {}
    for side in sides:
        home = tmp / side
        env = display.env({k: v for k, v in os.environ.items() if not k.startswith("XDG_")})
        env.update({"HOME": str(home), "XDG_DATA_HOME": str(home / "data"),
                    "XDG_CACHE_HOME": str(home / "cache"), "XDG_CONFIG_HOME": str(home / "config"),
                    "NO_AT_BRIDGE": "1"})
        envs[side] = env
    site = DevSite(envs["ours"], tmp / "dev-site.log")
    results = {side: [] for side in sides}
    try:
        for side in sides:  # warm-up: profiles created, caches filled
            one_run(sides[side], envs[side], site)
        for _ in range(RUNS):
            for side in sides:
                results[side].append(one_run(sides[side], envs[side], site))
    finally:
        site.stop()
        display.stop()

    if DETAIL:
        print_detail(results)
    results = {side: [memory for memory, _ in runs] for side, runs in results.items()}
    totals = {}
    for side, runs in results.items():
        totals[side] = [sum(k["Pss"] for k in run.values()) for run in runs]
        kinds = sorted({k for run in runs for k in run}, key=lambda k: (k != "ui", k))
        parts = []
        for k in kinds:
            pss = statistics.median(run[k]["Pss"] for run in runs) / 1024
            anon = statistics.median(run[k]["Pss_Anon"] for run in runs) / 1024
            count = max(run[k]["count"] for run in runs)
            parts.append("%s%s %.1f (anon %.1f)" % (k, "" if count == 1 else "x%d" % count, pss,
                                                    anon))
        t = totals[side]
        print("pss: %-8s median %.1f MiB, spread %.1f-%.1f MiB (%d runs): %s" % (
            side, statistics.median(t) / 1024, min(t) / 1024, max(t) / 1024, len(t),
            ", ".join(parts)))
    ratios = [o / b for o, b in zip(totals["ours"], totals["baseline"])]
    print("pss: ours / baseline per run: %s" % " ".join("%.3f" % r for r in ratios))
    print("BENCH pss: ratio=%.3f" % (statistics.median(totals["ours"]) /
                                      statistics.median(totals["baseline"])))


if __name__ == "__main__":
    main()
