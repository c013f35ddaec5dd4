#!/usr/bin/env bash
# Builds the Debian package quorvane_<version>_<architecture>.deb.
#   scripts/build-deb.sh BUILD_DIR [CMAKE_ARG...]
# BUILD_DIR is a build folder of its own (kept between runs, so a second run rebuilds only what
# changed): the release configuration with the prefix /usr, Debian's hardening flags, no tests and
# no trust in the tests' certificate authority. CMAKE_ARGs choose the flavour and its values, as
# for any build (see the README's build settings). Prints the package's path last.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: build-deb.sh BUILD_DIR [CMAKE_ARG...]}
shift
jobs=${JOBS:-2}
# A test build may be installed into a scratch folder with this set; a package never is.
unset QUORVANE_INSTALL_TEST_BUILD DESTDIR

# The compiler and linker flags Debian builds its own packages with (hardening included).
flags=$(cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
eval "$flags"

cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVANE_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "-DCMAKE_C_FLAGS=$CPPFLAGS $CFLAGS" "-DCMAKE_CXX_FLAGS=$CPPFLAGS $CXXFLAGS" \
  "-DCMAKE_EXE_LINKER_FLAGS=$LDFLAGS" "-DCMAKE_SHARED_LINKER_FLAGS=$LDFLAGS" \
  "-DCMAKE_MODULE_LINKER_FLAGS=$LDFLAGS" \
  "$@" -DQUORVANE_TEST_TRUST=OFF
cmake --build "$build" -j"$jobs" --target quorvane_installed
rm -f "$build"/quorvane_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake)
package=$(ls "$build"/quorvane_*.deb)
echo "$package"
