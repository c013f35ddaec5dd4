#!/usr/bin/env bash
# `make bench`: runs every benchmark stage bench/NN-name.sh in order. Each prints what it measured
# and ends with a line "BENCH name: ratio=R" against a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")"
status=0
for stage in [0-9][0-9]-*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage" || { echo "bench stage $stage failed" >&2; status=1; }
done
exit $status
