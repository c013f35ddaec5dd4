#!/usr/bin/env bash
# The tests that exercise threads (unit/*_concurrency_test.cpp), built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! ls tests/unit/*_concurrency_test.cpp >/dev/null 2>&1; then echo "tsan: no concurrency tests"; exit 0; fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON -DQUORVANE_TSAN=ON \
  -DQUORVANE_TEST_TRUST=ON >/dev/null
cmake --build build-tsan -j"$(nproc)" >/dev/null
cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L threads --output-on-failure -j"$(nproc)"
