#pragma once
// The contract between the program and its browser-engine module on Linux: the module exports one
// C function, looked up by name, that makes the engine. The two are built and installed together;
// the version check keeps a module left over from another version of the program from being used
// with a core whose types it does not share.

namespace quorvane::shell {
class Engine;
}

namespace quorvane::engine_module {

inline constexpr char ENTRY_POINT[] = "quorvane_make_engine";

// Returns a new engine the caller owns, or nullptr when program_version is not the version the
// module was built for.
using MakeEngine = shell::Engine* (*)(const char* program_version);

}  // namespace quorvane::engine_module
