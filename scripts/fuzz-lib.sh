# Shared by the fuzz smoke stage of `make test` and by `make fuzz`: configures and builds the libFuzzer
# targets with clang in build-fuzz/ and lists them.
fuzz_build() {
  local jobs; jobs=$(nproc)
  ls tests/fuzz/*_fuzzer.cpp >/dev/null 2>&1 || return 1
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
  cmake --build build-fuzz -j"$jobs" >/dev/null
}
fuzz_targets() {
  for f in tests/fuzz/*_fuzzer.cpp; do basename "$f" .cpp; done
}
