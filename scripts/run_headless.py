#!/usr/bin/env python3
"""`make run` without a display: virtual display, dev site, the program; a screenshot of the window
once /manager has loaded; then everything is ended."""

import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import DevSite, Program, SITE, VirtualDisplay, wait_for  # noqa: E402


def main():
    program_path = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "src" / "quorvane")
    shot = ROOT / "build" / "screenshot.png"
    logs = ROOT / "build" / "run"
    logs.mkdir(parents=True, exist_ok=True)
    display = VirtualDisplay()
    env = display.env(os.environ)
    env.setdefault("NO_AT_BRIDGE", "1")
    site = program = None
    try:
        site = DevSite(env, logs / "dev-site.log")
        program = Program(env, logs / "program.log", binary=program_path)
        wait_for(lambda: any(r.get("url") == SITE + "/manager" for r in site.reports()),
                 timeout=60, what="/manager to load")
        window = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name", "^Quorvane$"],
            env=env, capture_output=True, text=True).stdout.split(), timeout=20, what="the window")[0]
        # One more moment for the first paint after the load event.
        subprocess.run(["sleep", "1"])
        # The engine composites outside the client window's own pixels: cut the window's area out
        # of the whole screen, title bar included.
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True,
                              check=True).stdout
        geo = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            geo[key] = value.strip()
        x, y = int(geo["Absolute upper-left X"]), int(geo["Absolute upper-left Y"])
        w, h = int(geo["Width"]), int(geo["Height"])
        title = min(y, 24)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h + title, x, y - title),
                        "+repage", str(shot)], env=env, check=True, timeout=30)
        print("run: the window loaded %s/manager; screenshot: %s" % (SITE, shot))
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, capture_output=True)
        try:
            code = program.wait(15)
            print("run: the program ended with exit code %d" % code)
        except subprocess.TimeoutExpired:
            print("run: the program did not end after its window was closed; stopping it")
        return 0
    except AssertionError as e:
        print("run: %s (program output: %s)" % (e, logs / "program.log"), file=sys.stderr)
        return 1
    finally:
        if program:
            program.kill()
        if site:
            site.stop()
        display.stop()


if __name__ == "__main__":
    sys.exit(main())
