#!/usr/bin/env bash
# URL parsing throughput: our parser against Node's built-in URL on the same corpus, same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
rounds=${URL_BENCH_ROUNDS:-300}
corpus=("$top/bench/data/site-urls.json")
wpt="$top/../shared/testdata/wpt-url/urltestdata.json"
[ -f "$wpt" ] && corpus+=("$wpt") || echo "url-parse: WPT data not found; site URLs only" >&2

cmake --build "$build" --target url_parse_bench >/dev/null
# Alternate the two a few times and keep each side's best time, so a burst of load on a shared
# machine does not decide the ratio.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
ours="" node_ns=""
for _ in 1 2 3; do
  ours_out=$("$build/bench/url_parse_bench" "$rounds" "${corpus[@]}")
  node_out=$(node "$top/bench/url_parse.mjs" "$rounds" "${corpus[@]}")
  ours=$(best "$ours" "$(tail -n 1 <<<"$ours_out")")
  node_ns=$(best "$node_ns" "$(tail -n 1 <<<"$node_out")")
done
head -n -1 <<<"$ours_out"
head -n -1 <<<"$node_out"
echo "url-parse: ours ${ours} ns/URL, Node's URL ${node_ns} ns/URL (best of 3 each)"
# Throughput is the inverse of time per URL: ours / Node's = Node's ns / ours.
awk -v ours="$ours" -v node="$node_ns" 'BEGIN { printf "BENCH url-parse: ratio=%.2f\n", node / ours }'
