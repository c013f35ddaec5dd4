#pragma once
// The contract between the program and its opener module on Linux (GIO and D-Bus): the module
// exports one C function, looked up by name, that hands out its two functions. Only a link or a
// file handed to the desktop needs them, so a second instance, which only hands its arguments
// over, never loads GIO.

#include <filesystem>
#include <string_view>

#include "error.h"

namespace quorvane::modules {

inline constexpr char OPENER_ENTRY_POINT[] = "quorvane_opener";

struct OpenerFunctions {
  Expected<void> (*open_with_default_handler)(std::string_view url);
  Expected<void> (*reveal_in_file_manager)(const std::filesystem::path& file);
};

// Returns the module's functions, or nullptr when program_identity is not the build identity the
// module was built with (module_identity.h).
using GetOpener = const OpenerFunctions* (*)(const char* program_identity);

}  // namespace quorvane::modules
