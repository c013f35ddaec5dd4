#!/usr/bin/env bash
# Starts (start) or stops (stop) the local test servers of http_test in QUORVANE_WINE_ROOT/http.
set -euo pipefail
folder="${QUORVANE_WINE_ROOT:?}/http"
case "$1" in
  start)
    "$0" stop
    mkdir -p "$folder"
    rm -f "$folder/http-ports"
    # Detached, and not holding ctest's pipes.
    setsid python3 "$(dirname "$0")/http_server.py" "$folder" </dev/null >"$folder/server.log" 2>&1 &
    echo $! >"$folder/server.pid"
    for _ in $(seq 1 200); do
      [ -s "$folder/http-ports" ] && exit 0
      sleep 0.05
    done
    echo "http_fixture: the test servers did not start" >&2
    cat "$folder/server.log" >&2
    exit 1
    ;;
  stop)
    if [ -s "$folder/server.pid" ]; then
      kill "$(cat "$folder/server.pid")" 2>/dev/null || true
      rm -f "$folder/server.pid"
    fi
    ;;
esac
