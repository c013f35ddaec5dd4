// A browser-engine module of another build: the right file name and entry point, a well-formed
// identity note that is not this build's, and an initialiser that leaves a mark, so a test can
// see whether the program ran any of its code.
#include <cstdio>
#include <cstdlib>

#include "platform/linux/modules/module_identity.h"

QUORVANE_MODULE_IDENTITY_NOTE("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

__attribute__((constructor)) static void leave_a_mark() {
  if (const char* mark = std::getenv("QUORVANE_TEST_MODULE_MARK")) {
    if (std::FILE* file = std::fopen(mark, "w"))
      std::fclose(file);
  }
}

extern "C" __attribute__((visibility("default"))) void* quorvane_make_engine(const char*) {
  return nullptr;
}
