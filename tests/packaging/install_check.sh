#!/usr/bin/env bash
# install_check.sh refused <build dir>
#   The build trusts the tests' authority: its modules name <build>/test-ca/ca.pem, and
#   `cmake --install` fails, naming the option, and puts no file under the prefix.
# install_check.sh clean <source dir> <check build dir> [compiler launcher]
#   A build configured as the README's hand build (the defaults: tests on, the option not given)
#   installs into a fresh prefix; no installed file holds a path into a test-ca folder, and the
#   program and its modules are there. Only what is installed is built.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

case "${1:-}" in
  refused)
    build=$2
    # The control: the grep below would see the path if it were installed.
    grep -rlaF "$build/test-ca/ca.pem" "$build/lib" >/dev/null ||
      fail "no module of $build names its test authority; is QUORVANE_TEST_TRUST on?"
    if cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/log" 2>&1; then
      cat "$scratch/log" >&2
      fail "cmake --install of a build with QUORVANE_TEST_TRUST succeeded"
    fi
    grep -q "QUORVANE_TEST_TRUST" "$scratch/log" || { cat "$scratch/log" >&2; fail "the refusal does not name the option"; }
    if [ -d "$scratch/prefix" ] && [ -n "$(find "$scratch/prefix" -type f)" ]; then
      find "$scratch/prefix" -type f >&2
      fail "the refused installation left files behind"
    fi
    ;;
  clean)
    source=$2 check=$3 launcher=${4:-}
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    [ -n "$launcher" ] && args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
    cmake -S "$source" -B "$check" "${args[@]}" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "configure failed"; }
    cmake --build "$check" -j2 --target quorvane_installed >"$scratch/log" 2>&1 || { tail -50 "$scratch/log" >&2; fail "build failed"; }
    cmake --install "$check" --prefix "$scratch/prefix" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "install failed"; }
    [ -x "$scratch/prefix/bin/quorvane" ] || fail "no program installed"
    [ -n "$(find "$scratch/prefix" -name '*.so' -type f)" ] || fail "no module installed"
    if found=$(grep -rlaF "test-ca" "$scratch/prefix"); then
      fail "installed files name a test authority: $found"
    fi
    ;;
  *) echo "usage: install_check.sh refused BUILD | clean SOURCE CHECK_BUILD [LAUNCHER]" >&2; exit 2 ;;
esac
