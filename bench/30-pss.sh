#!/usr/bin/env bash
# The whole program's memory: the proportional set size of the UI process and every process it
# starts (web, network, the sandbox's helpers) against the bare GTK + WebKitGTK window on the same
# engine settings, both on the dev site's /manager under a virtual display, in a network namespace
# of their own. PSS_BENCH_WITHOUT_EXTENSION=1 adds a third side, a copy of the program without its
# web-process extension (the program runs without one), which shows what the extension costs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake --build "$build" --target quorvane startup_baseline >/dev/null
if [ "${PSS_BENCH_WITHOUT_EXTENSION:-0}" = 1 ]; then
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  # The program finds its engine module beside it as in the build tree, its extension folder not.
  mkdir -p "$copy/src" "$copy/lib/quorvane"
  cp "$build/src/quorvane" "$copy/src/"
  cp "$build"/lib/quorvane/*.so "$copy/lib/quorvane/"
  export PSS_BENCH_EXTRA="without-extension=$copy/src/quorvane${PSS_BENCH_EXTRA:+,$PSS_BENCH_EXTRA}"
fi
cmd=(python3 "$top/bench/startup/pss_bench.py" "$build/src/quorvane" "$build/bench/startup_baseline")
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  unshare -n -- bash -c 'ip link set lo up && exec dbus-run-session -- "$@" 2>/dev/null' _ "${cmd[@]}"
else
  dbus-run-session -- "${cmd[@]}" 2>/dev/null
fi
