#!/usr/bin/env python3
"""What Back and Forward cost between two of the site's pages when the engine's back/forward cache
is off, as in the program's window, against the engine's default (on), measured in the same run:
a bare GTK + WebKitGTK window on the dev site under a virtual display, runs alternating between
the two settings. Prints the medians and "BENCH back-forward: ratio=R" (off / on; above 1 is the
cost of loading the page again)."""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import DevSite, SITE, VirtualDisplay  # noqa: E402

RUNS = int(os.environ.get("BACK_BENCH_RUNS", "5"))
ROUNDS = int(os.environ.get("BACK_BENCH_ROUNDS", "10"))


def main():
    program = sys.argv[1]
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-bench-back-"))
    display = VirtualDisplay(window_manager=False)
    env = display.env({k: v for k, v in os.environ.items() if not k.startswith("XDG_")})
    env.update({"HOME": str(tmp), "XDG_DATA_HOME": str(tmp / "data"),
                "XDG_CACHE_HOME": str(tmp / "cache"), "XDG_CONFIG_HOME": str(tmp / "config"),
                "NO_AT_BRIDGE": "1"})
    site = DevSite(env, tmp / "dev-site.log")
    results = {"off": [], "on": []}
    try:
        for i in range(RUNS + 1):
            for setting in ("off", "on"):
                out = subprocess.run([program, setting, SITE + "/manager", SITE + "/start",
                                      str(ROUNDS)], env=env, capture_output=True, text=True,
                                     timeout=120, check=True)
                if i > 0:  # the first run of each warms the caches
                    results[setting].append(int(out.stdout.split()[-1]))
    finally:
        site.stop()
        display.stop()
    med = {k: statistics.median(v) for k, v in results.items()}
    for setting in ("off", "on"):
        print("back-forward: cache %-3s median step %.1f ms (%d runs of %d rounds)" % (
            setting, med[setting] / 1000, RUNS, ROUNDS))
    print("BENCH back-forward: ratio=%.3f" % (med["off"] / med["on"]))


if __name__ == "__main__":
    main()
