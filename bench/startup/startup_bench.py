#!/usr/bin/env python3
"""Start-up time and resident memory: the program against a bare GTK + WebKitGTK window on the
same engine settings (sandboxed web processes, a persistent profile).

Both load the dev site's /manager page. Time runs from just before the process is started to the
moment the page's own script reports in (it runs as the page loads, identically for both), and
memory is the UI process's resident set once the page has loaded and settled. Runs alternate
between the two, after one warm-up run each, so the machine's load falls on both alike.
The processor time all processes of the run (UI, web, network, the sandbox's helpers) have used
when the page reports in is the figure the machine's load moves least: on a busy machine the
time to /manager mostly measures the waits for a processor.
Prints medians, the spread of the ratio over the runs, and the BENCH lines (ours / baseline;
below 1 is better)."""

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
from processes import cpu_ms, descendants, end  # noqa: E402

RUNS = int(os.environ.get("STARTUP_BENCH_RUNS", "10"))
SETTLE = 1.0


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def one_run(command, env, site):
    site.reset()
    wall_start = time.time()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    pids = []
    try:
        report = wait_for(lambda: next((r for r in site.reports()
                                        if r.get("url") == SITE + "/manager"), None),
                          timeout=60, interval=0.01, what="/manager from %s" % command[0])
        pids = descendants(process.pid)
        cpu = sum(cpu_ms(pid) for pid in pids if os.path.exists("/proc/%d" % pid))
        # The report carries the server's receive time (wall clock); convert to the run's clock.
        elapsed = report["time"] - wall_start
        time.sleep(SETTLE)
        rss = rss_kib(process.pid)
    finally:
        end(process, pids)
    return elapsed, rss, cpu


def main():
    ours_bin = sys.argv[1]
    base_bin = sys.argv[2]
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
    display = VirtualDisplay(window_manager=False)
    envs = {}
    for side in ("ours", "baseline"):
        home = tmp / side
        env = display.env({k: v for k, v in os.environ.items() if not k.startswith("XDG_")})
        env.update({"HOME": str(home), "XDG_DATA_HOME": str(home / "data"),
                    "XDG_CACHE_HOME": str(home / "cache"), "XDG_CONFIG_HOME": str(home / "config"),
                    "NO_AT_BRIDGE": "1"})
        envs[side] = env
    commands = {"ours": [ours_bin], "baseline": [base_bin, SITE + "/manager"]}
    site = DevSite(envs["ours"], tmp / "dev-site.log")
    results = {"ours": [], "baseline": []}
    try:
        for side in ("ours", "baseline"):  # warm-up: profiles created, caches filled
            one_run(commands[side], envs[side], site)
        for _ in range(RUNS):
            for side in ("ours", "baseline"):
                results[side].append(one_run(commands[side], envs[side], site))
    finally:
        site.stop()
        display.stop()
    med = {side: [statistics.median(run[i] for run in r) for i in range(3)]
           for side, r in results.items()}
    for side in ("ours", "baseline"):
        print("startup: %-8s median %.0f ms to /manager, %.0f ms of processor time, median RSS "
              "%.1f MiB (%d runs)" % (side, med[side][0] * 1000, med[side][2], med[side][1] / 1024,
                                      len(results[side])))
    for i, name in ((0, "time to /manager"), (2, "processor time")):
        ratios = sorted(o[i] / b[i] for o, b in zip(results["ours"], results["baseline"]))
        print("startup: %s, ours / baseline per run pair: %.3f-%.3f" % (name, ratios[0],
                                                                         ratios[-1]))
    print("BENCH startup: ratio=%.3f" % (med["ours"][0] / med["baseline"][0]))
    print("BENCH startup-cpu: ratio=%.3f" % (med["ours"][2] / med["baseline"][2]))
    print("BENCH rss: ratio=%.3f" % (med["ours"][1] / med["baseline"][1]))


if __name__ == "__main__":
    main()
