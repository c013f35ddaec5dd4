#!/usr/bin/env bash
# The Windows build cross-compiles libsodium from Debian's own source package, which `apt-get source`
# can fetch only with a deb-src entry. Adds one (once) and refreshes the package lists when the
# source package is not known yet. Idempotent.
set -euo pipefail

list=/etc/apt/sources.list.d/quorvane-deb-src.sources
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ -n "$(apt-cache showsrc libsodium 2>/dev/null | head -1)" ]; then
  exit 0
fi

if [ ! -e "$list" ]; then
  echo "setup: adding a deb-src entry for the libsodium source package"
  $SUDO tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi

# apt may be busy with another engineer's install: wait for its lock.
for attempt in $(seq 1 60); do
  if $SUDO apt-get update -q -o DPkg::Lock::Timeout=60 >/dev/null; then
    exit 0
  fi
  echo "setup: apt-get update failed (attempt $attempt), retrying"
  sleep 5
done
echo "setup: could not refresh the package lists for the deb-src entry" >&2
exit 1
