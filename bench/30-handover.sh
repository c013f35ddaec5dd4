#!/usr/bin/env bash
# Hand-over latency: a second instance with a sign-in callback until the first instance navigates,
# against starting and ending /bin/true, same run. The second instance is the real program (on a
# virtual display of its own, as the shell needs one to start); without it, the services alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
runs=${HANDOVER_BENCH_RUNS:-31}
cmake --build "$build" --target handover_bench >/dev/null
program="$build/src/quorvane"
if [ -x "$program" ] && command -v Xvfb >/dev/null; then
  exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 640x480x24 2>/dev/null)
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  read -r -t 10 number <&3
  # The services alone first, for comparison; the real program's figure makes the BENCH line.
  "$build/bench/handover_bench" "$runs" | grep -v '^BENCH'
  DISPLAY=":$number" "$build/bench/handover_bench" "$runs" "$program"
else
  "$build/bench/handover_bench" "$runs"
fi
