#pragma once
// The program's own modules on Linux (the browser engine, the HTTP client): opened by full path,
// beside the program and then in its library folder (the same place relative to the program in
// the build tree as in an installation), never through the library search path. A module is
// opened only when it is first needed, so a process that ends early never pays for its libraries.

#include <string_view>

#include "error.h"

namespace quorvane::os {

// Opens the module file_name with dlopen flags and returns the address of its entry point, a C
// function named entry. Errors name the module (what it is, e.g. "browser engine module", and its
// file) and the reason. A module is never closed again.
Expected<void*> open_program_module(std::string_view what, std::string_view file_name,
                                    const char* entry, int flags);

}  // namespace quorvane::os
