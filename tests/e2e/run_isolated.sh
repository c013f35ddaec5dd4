#!/usr/bin/env bash
# Runs one end-to-end test file in a world of its own: a fresh network namespace with only a
# loopback interface (so port 3000 and the site's other ports never collide with anyone else's),
# its own D-Bus session, and (inside the harness) its own X display and HOME.
#   run_isolated.sh tests/e2e/test_window.py [unittest arguments...]
set -euo pipefail
test_file="$1"
shift
if [ "$(id -u)" -ne 0 ]; then
  # Without root a user namespace provides the network namespace.
  exec unshare -r -n -- bash -c 'ip link set lo up && exec dbus-run-session -- python3 "$@"' _ "$test_file" "$@"
fi
exec unshare -n -- bash -c 'ip link set lo up && exec dbus-run-session -- python3 "$@"' _ "$test_file" "$@"
