#!/usr/bin/env bash
# A few seconds of every fuzz target on its seed corpus: a crash in a seed or in an early mutation
# fails the test run. Found inputs land in a scratch folder, never in the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/fuzz-lib.sh
SECONDS_PER_TARGET=${FUZZ_SMOKE_SECONDS:-5}
if ! fuzz_build; then echo "fuzz smoke: no fuzz targets"; exit 0; fi
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
passed=0; failed=0
for t in $(fuzz_targets); do
  mkdir -p "$scratch/$t" "tests/fuzz/corpus/$t"
  # TMPDIR too: a target's own temporaries (the unpacking target's folder) die with the scratch.
  if (cd "$scratch" && TMPDIR="$scratch" "$OLDPWD/build-fuzz/tests/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$scratch/" \
        "$scratch/$t" "$OLDPWD/tests/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1); then
    passed=$((passed + 1)); echo "fuzz smoke: $t ok ($(grep -o 'Done [0-9]* runs' "$scratch/$t.log" | tail -1))"
  else
    failed=$((failed + 1)); echo "fuzz smoke: $t FAILED"; tail -40 "$scratch/$t.log"
  fi
done
echo "fuzz smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
