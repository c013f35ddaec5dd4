// The program's shell on Linux: the application core over an engine that opens the GTK +
// WebKitGTK module only once the services have run, that is, only in the first instance. The
// module is looked for by full path, beside the program and then in its library folder (the same
// place relative to the program in the build tree as in an installation), never through the
// library search path.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "build_settings.h"
#include "platform/linux/engine_module.h"
#include "shell/app_core.h"
#include "shell/deferred_engine.h"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

Expected<fs::path> find_engine_module() {
  std::error_code ec;
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(ErrorKind::Platform, "cannot find the program's own path: " + ec.message());
  const fs::path beside = program.parent_path() / QUORVANE_ENGINE_MODULE_NAME;
  const fs::path library_folder =
      (program.parent_path() / QUORVANE_ENGINE_MODULE_FROM_PROGRAM).lexically_normal();
  for (const auto& candidate : {beside, library_folder / QUORVANE_ENGINE_MODULE_NAME}) {
    if (fs::exists(candidate, ec))
      return candidate;
  }
  return fail(ErrorKind::NotFound, "the browser engine module " +
                                       std::string(QUORVANE_ENGINE_MODULE_NAME) +
                                       " is missing: looked in " + program.parent_path().string() +
                                       " and " + library_folder.string());
}

Expected<std::unique_ptr<Engine>> load_engine_module() {
  auto path = find_engine_module();
  if (!path)
    return std::unexpected(path.error());
  // Never closed: GTK and the engine cannot be unloaded, and the engine lives until the end.
  // Global, as if the program had been linked with them: GTK finds types by name through the
  // process's global symbols (GtkBuilder), and its own modules expect the toolkit there. The
  // module itself exports nothing but its entry point.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(ErrorKind::Platform, "cannot load the browser engine module " + path->string() +
                                         ": " + (why ? why : "unknown error"));
  }
  auto make =
      reinterpret_cast<engine_module::MakeEngine>(::dlsym(module, engine_module::ENTRY_POINT));
  if (make == nullptr)
    return fail(ErrorKind::Platform,
                "the browser engine module " + path->string() + " has no entry point");
  const std::string version(build::VERSION);
  Engine* engine = make(version.c_str());
  if (engine == nullptr)
    return fail(ErrorKind::Platform, "the browser engine module " + path->string() +
                                         " belongs to another version of the program");
  return std::unique_ptr<Engine>(engine);
}

}  // namespace

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<CoreBuilder>(
      [] { return std::make_unique<DeferredEngine>(&load_engine_module); });
}

}  // namespace quorvane::shell
