#pragma once
// The build identity a module of the program carries: an ELF note ("Quorvane", type 1, the 64
// hexadecimal digits of build_identity.h) in a segment of its own. The program reads it from the
// file before opening the module, because opening runs the module's initialisers: a module of
// another build must be refused before any of its code runs.

#include "build_identity.h"

namespace quorvane::modules {

inline constexpr char NOTE_NAME[] = "Quorvane";
inline constexpr unsigned NOTE_TYPE = 1;
inline constexpr unsigned IDENTITY_SIZE = 64;

static_assert(sizeof(QUORVANE_BUILD_IDENTITY) - 1 == IDENTITY_SIZE);

}  // namespace quorvane::modules

// Placed once at namespace scope in each module: the note itself. Sizes are of the name with its
// NUL and of the identity without one; name and identity are each padded to four bytes.
#define QUORVANE_MODULE_IDENTITY_NOTE(identity)            \
  __asm__(                                                 \
      ".pushsection .note.quorvane.identity,\"a\",@note\n" \
      ".balign 4\n"                                        \
      ".long 9\n"                                          \
      ".long 64\n"                                         \
      ".long 1\n"                                          \
      ".asciz \"Quorvane\"\n"                              \
      ".balign 4\n"                                        \
      ".ascii \"" identity                                 \
      "\"\n"                                               \
      ".balign 4\n"                                        \
      ".popsection\n")
