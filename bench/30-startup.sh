#!/usr/bin/env bash
# Start-up time, processor time and UI-process memory of the program against a bare GTK +
# WebKitGTK window on the same engine settings (sandboxed web processes, a persistent profile),
# both loading the dev site's /manager under a virtual display, in a network namespace of their
# own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake --build "$build" --target quorvane startup_baseline >/dev/null
cmd=(python3 "$top/bench/startup/startup_bench.py" "$build/src/quorvane" "$build/bench/startup_baseline")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n -- bash -c 'ip link set lo up && exec dbus-run-session -- "$@" 2>/dev/null' _ "${cmd[@]}"
fi
exec dbus-run-session -- "${cmd[@]}" 2>/dev/null
