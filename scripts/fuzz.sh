#!/usr/bin/env bash
# make fuzz DURATION=seconds-per-target: longer fuzzing runs. New coverage-increasing inputs are
# folded into the seed corpus, which is kept minimal, and any crashing input is kept there as a
# regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-lib.sh
duration=${1:-600}
fuzz_build || { echo "no fuzz targets"; exit 0; }
for t in $(fuzz_targets); do
  corpus="tests/fuzz/corpus/$t"; mkdir -p "$corpus"
  work=$(mktemp -d)
  echo "fuzz: $t for ${duration}s"
  set +e
  mkdir -p "$work/new" "$work/tmp"
  # The CPU time is what counts towards a run's length on a busy machine, so it is printed too.
  (cd "$work" && TMPDIR="$work/tmp" /usr/bin/time -f "fuzz: $t cpu=%Us+%Ss wall=%es maxrss=%MKiB" \
      "$OLDPWD/build-fuzz/tests/fuzz/$t" -max_total_time="$duration" -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/crash-" "$work/new" \
      "$OLDPWD/$corpus" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::|fuzz: |==[0-9]+==|SUMMARY)' | tail -15)
  set -e
  # Keep crashes as seeds, then rebuild the corpus as the smallest set of inputs that covers what the
  # old corpus and the new inputs cover together. Hand-written seeds (any name that isn't libFuzzer's
  # 40-digit hash) stay whatever they cover: they document formats and past faults.
  for c in "$work"/crash-*; do [ -e "$c" ] && cp "$c" "$corpus/" && echo "fuzz: kept $(basename "$c")"; done
  mkdir -p "$work/min"
  if TMPDIR="$work/tmp" "build-fuzz/tests/fuzz/$t" -set_cover_merge=1 -timeout=10 -rss_limit_mb=4096 \
      "$work/min" "$corpus" "$work/new" >/dev/null 2>&1; then
    find "$corpus" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
    cp -n "$work/min"/* "$corpus/" 2>/dev/null || true
  fi
  echo "fuzz: $t corpus holds $(find "$corpus" -type f | wc -l) inputs"
  rm -rf "$work"
done
