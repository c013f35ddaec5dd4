#!/usr/bin/env bash
# `make run`: the development build against the local dev site (tools/dev-site on
# http://127.0.0.1:3000/). With a display, the window opens there and the dev site stops when the
# window is closed. Without one ($DISPLAY unset), a virtual display is started, the window is
# photographed once "/manager" has loaded (build/screenshot.png), and everything is ended.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! grep -q 'FLAVOUR = "development"' build/generated/build_settings.h 2>/dev/null; then
  echo "run: switching build/ to the development flavour"
  cmake -S . -B build -DQUORVANE_FLAVOUR=development >/dev/null
fi
cmake --build build --target quorvane -j"${JOBS:-2}" >/dev/null
program="$PWD/build/src/quorvane"

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display; using a virtual one"
  # As root, a network namespace of its own keeps port 3000 free of anything else on the machine.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && exec dbus-run-session -- python3 scripts/run_headless.py "$1"' _ "$program"
  fi
  exec dbus-run-session -- python3 scripts/run_headless.py "$program"
fi

if (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
  echo "run: something already listens on 127.0.0.1:3000; stop it first (the window expects the dev site there)" >&2
  exit 1
fi
python3 tools/dev-site/server.py &
site=$!
trap 'kill "$site" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null && break
  sleep 0.1
done
echo "run: opening the window on http://127.0.0.1:3000/manager"
"$program"
