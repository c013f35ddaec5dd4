#!/usr/bin/env bash
# Runs the Windows test programs under Wine, each in the same cached prefix, on a virtual display.
#
#   wine.sh setup               make the prefix (once, cached), start Xvfb and a persistent wineserver
#   wine.sh run EXE [ARGS...]   run one program; its output goes to files (Wine's explorer.exe would
#                               otherwise inherit our pipes and hold them open), printed afterwards
#   wine.sh teardown            stop the wineserver and every Wine process, then Xvfb
#
# QUORVANE_WINE_ROOT (default: build-windows/wine) holds the prefix, a scratch HOME with Downloads/,
# the display number, the recording stand-ins for the desktop's URL handlers and the logs.
set -euo pipefail

root=${QUORVANE_WINE_ROOT:?QUORVANE_WINE_ROOT must name the Wine folder}
mkdir -p "$root"
root=$(realpath "$root")

export WINEPREFIX="$root/prefix"
export HOME="$root/home"
export WINEDEBUG=-all
# No Mono or Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export XDG_RUNTIME_DIR="$root/runtime"
# Wine's WinHTTP sends even loopback requests to a proxy named here and ignores no_proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export QUORVANE_WINE_ROOT="$root"

display_file="$root/display"
xvfb_pid_file="$root/xvfb.pid"

xvfb_alive() {
  [ -s "$xvfb_pid_file" ] && kill -0 "$(cat "$xvfb_pid_file")" 2>/dev/null && [ -s "$display_file" ]
}

start_xvfb() {
  xvfb_alive && return 0
  rm -f "$display_file"
  setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" \
    </dev/null >"$root/xvfb.log" 2>&1 &
  echo $! >"$xvfb_pid_file"
  for _ in $(seq 1 100); do
    [ -s "$display_file" ] && return 0
    sleep 0.05
  done
  echo "wine.sh: Xvfb did not start" >&2
  cat "$root/xvfb.log" >&2
  return 1
}

use_display() {
  export DISPLAY=":$(tr -d '\n' <"$display_file")"
}

write_recorder() {
  # Stand-in for the desktop's browser and mail program: records each URL it is given.
  mkdir -p "$root/bin"
  cat >"$root/bin/record-open" <<RECORDER
#!/bin/sh
for arg in "\$@"; do printf '%s\n' "\$arg" >>"$root/opened.txt"; done
RECORDER
  chmod +x "$root/bin/record-open"
}

setup() {
  mkdir -p "$HOME/Downloads" "$XDG_RUNTIME_DIR" "$root/logs"
  chmod 700 "$XDG_RUNTIME_DIR"
  write_recorder
  start_xvfb
  use_display
  if [ ! -e "$WINEPREFIX/.quorvane-ready" ]; then
    echo "wine.sh: creating the Wine prefix (first start)"
    rm -rf "$WINEPREFIX"
    local start end
    start=$(date +%s.%N)
    wineboot -i >"$root/logs/wineboot.log" 2>&1
    wineserver -w
    end=$(date +%s.%N)
    # The desktop's URL handlers are the recorder, so no test ever reaches a real browser.
    wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$root/bin/record-open" /f \
      >>"$root/logs/wineboot.log" 2>&1
    wine reg add 'HKCU\Software\Wine\WineBrowser' /v Mailers /d "$root/bin/record-open" /f \
      >>"$root/logs/wineboot.log" 2>&1
    wineserver -w
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", e - s }' >"$root/first-start-seconds"
    touch "$WINEPREFIX/.quorvane-ready"
    echo "wine.sh: prefix ready in $(cat "$root/first-start-seconds") s"
  fi
  # Keep one wineserver for the whole run: later starts then take milliseconds, not seconds.
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
}

run() {
  [ $# -ge 1 ] || { echo "usage: wine.sh run EXE [ARGS...]" >&2; exit 2; }
  [ -e "$WINEPREFIX/.quorvane-ready" ] || setup
  # A run on its own (not under ctest's set-up) still gets its display.
  start_xvfb
  use_display
  local name out err rc
  name=$(basename "$1" .exe)-$$
  out="$root/logs/$name.out"
  err="$root/logs/$name.err"
  rc=0
  wine "$@" </dev/null >"$out" 2>"$err" || rc=$?
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  return "$rc"
}

teardown() {
  wineserver -k 2>/dev/null || true
  if [ -s "$xvfb_pid_file" ]; then
    kill "$(cat "$xvfb_pid_file")" 2>/dev/null || true
    rm -f "$xvfb_pid_file" "$display_file"
  fi
}

case "${1:-}" in
  setup) setup ;;
  run) shift; run "$@" ;;
  teardown) teardown ;;
  *) echo "usage: wine.sh setup|run|teardown" >&2; exit 2 ;;
esac
