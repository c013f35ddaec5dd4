#!/usr/bin/env bash
# Update verification and download memory.
#   verify:       a 256 MiB installer signed prehashed; our check (installer in memory, as the
#                 program holds it) against `minisign -V` on the same file, best of 5 each.
#   download-rss: peak resident memory of download + verify from the local HTTPS update server,
#                 divided by the installer's size.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
size_mib=${UPDATE_BENCH_MIB:-256}
rounds=5
py=/usr/bin/python3; [ -x "$py" ] || py=python3

cmake --build "$build" --target update_bench >/dev/null
work=$(mktemp -d); server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

head -c $((size_mib << 20)) /dev/urandom > "$work/installer.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/installer.exe" -x "$work/installer.exe.minisig" \
  -t "timestamp:0	version:1.4.0" >/dev/null
base64 -w0 "$work/key.pub" > "$work/pubkey.b64"
base64 -w0 "$work/installer.exe.minisig" > "$work/sig.b64"

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
ours="" theirs=""
for _ in $(seq $rounds); do
  ours=$(best "$ours" "$("$build/bench/update_bench" verify "$work/installer.exe" "$work/pubkey.b64" "$work/sig.b64" 1)")
  start=$(date +%s.%N)
  minisign -V -q -p "$work/key.pub" -x "$work/installer.exe.minisig" -m "$work/installer.exe"
  end=$(date +%s.%N)
  theirs=$(best "$theirs" "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')")
done
echo "verify: ${size_mib} MiB prehashed, ours ${ours} s, minisign -V ${theirs} s (best of $rounds each)"
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "BENCH verify: ratio=%.2f\n", o / t }'

bash "$top/tests/support/make_test_ca.sh" "$build/test-ca"
printf '{"/installer.exe": {"status": 200, "file": "%s"}}' "$work/installer.exe" > "$work/routes.json"
"$py" "$top/tests/support/update_server.py" --routes "$work/routes.json" --log "$work/log" \
  --cert "$build/test-ca/server.pem" --key "$build/test-ca/server.key" > "$work/port" &
server=$!
for _ in $(seq 100); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ { print $2 }' "$work/port")
read -r bytes rss < <("$build/bench/update_bench" download "https://127.0.0.1:$port/installer.exe" \
  "$work/pubkey.b64" "$work/sig.b64")
echo "download-rss: installer $bytes bytes, peak resident $rss bytes"
awk -v r="$rss" -v b="$bytes" 'BEGIN { printf "BENCH download-rss: ratio=%.2f\n", r / b }'
