/*
 * Hands out the test data and source folders fixed at build time.
 */
#include "support/test_paths.h"

namespace quorvane::test {

std::filesystem::path testdata_dir() {
  return QUORVANE_TESTDATA_DIR;
}
std::filesystem::path source_dir() {
  return QUORVANE_SOURCE_DIR;
}

}  // namespace quorvane::test
