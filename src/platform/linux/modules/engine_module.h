#pragma once
// The contract between the program and its browser-engine module on Linux: the module exports one
// C function, looked up by name, that makes the engine. The two are built and installed together:
// the module carries the build's identity (module_identity.h), checked before it is opened and
// again by the entry point, so a module of another build, even of the same version, is never used
// with a core whose types and settings it does not share.

namespace quorvane::shell {
class Engine;
}

namespace quorvane::modules {

inline constexpr char ENGINE_ENTRY_POINT[] = "quorvane_make_engine";

// Returns a new engine the caller owns, or nullptr when program_identity is not the build identity
// the module was built with.
using MakeEngine = shell::Engine* (*)(const char* program_identity);

}  // namespace quorvane::modules
