#!/usr/bin/env bash
# The Windows program: cross-build build-windows/ with mingw-w64 (libsodium is cross-built once and
# cached in build-windows/deps), then run the Windows tests under Wine (prefix cached in
# build-windows/wine).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc)}

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON
cmake --build build-windows -j"$jobs"
cd build-windows
ctest --output-on-failure -j"$jobs"
