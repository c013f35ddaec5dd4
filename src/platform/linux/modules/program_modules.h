#pragma once
// The program's own modules on Linux (the browser engine, the HTTP client): opened by full path
// from the program's library folder only (lib/quorvane, at the same place relative to the program
// in the build tree as in an installation), never through the library search path and never from
// the program's own folder, where a downloaded copy of the program may sit among other downloads.
// A module is opened only when it is first needed, so a process that ends early never pays for its
// libraries, and only when it carries this build's identity (module_identity.h).

#include <string_view>

#include "error.h"

namespace quorvane::modules {

// Opens the module file_name with dlopen flags and returns the address of its entry point, a C
// function named entry. Errors name the module (what it is, e.g. "browser engine module", and its
// file) and the reason. A module is never closed again.
Expected<void*> open_program_module(std::string_view what, std::string_view file_name,
                                    const char* entry, int flags);

}  // namespace quorvane::modules
