#!/usr/bin/env bash
# Hand-over latency: a second instance with a sign-in callback until the first instance navigates,
# against starting and ending /bin/true, same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
runs=${HANDOVER_BENCH_RUNS:-31}
cmake --build "$build" --target handover_bench >/dev/null
"$build/bench/handover_bench" "$runs"
