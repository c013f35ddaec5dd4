#!/usr/bin/env bash
# Back and Forward on the site's pages with the engine's back/forward cache off (the program's
# window) against on (the engine's default), under a virtual display, in a network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake --build "$build" --target back_bench >/dev/null
cmd=(python3 "$top/bench/back/back_bench.py" "$build/bench/back_bench")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n -- bash -c 'ip link set lo up && exec dbus-run-session -- "$@" 2>/dev/null' _ "${cmd[@]}"
fi
exec dbus-run-session -- "${cmd[@]}" 2>/dev/null
