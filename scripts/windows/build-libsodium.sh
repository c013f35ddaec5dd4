#!/usr/bin/env bash
# Cross-builds libsodium for x86_64-w64-mingw32 from Debian's source package into PREFIX
# (static library and headers). Does nothing when PREFIX already holds the result.
# Usage: build-libsodium.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
host=x86_64-w64-mingw32
stamp="$prefix/.libsodium-built"
[ -e "$stamp" ] && [ -e "$prefix/lib/libsodium.a" ] && exit 0

work="$prefix/src"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "libsodium: fetching Debian's source package"
apt-get source -q --download-only libsodium >/dev/null
dpkg-source -x --no-check libsodium_*.dsc libsodium >/dev/null
cd libsodium
# Debian's patches may touch the build files; regenerate them the way the package does.
autoreconf -fi >/dev/null 2>&1
echo "libsodium: configuring and building for $host (takes a minute or two)"
CC=$host-gcc-posix ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
  --disable-dependency-tracking --with-pic=no >"$work/configure.log" 2>&1 ||
  { tail -30 "$work/configure.log"; exit 1; }
make -j"${JOBS:-2}" >"$work/make.log" 2>&1 || { tail -30 "$work/make.log"; exit 1; }
make install >"$work/install.log" 2>&1 || { tail -30 "$work/install.log"; exit 1; }
rm -rf "$work"
touch "$stamp"
echo "libsodium: installed into $prefix"
