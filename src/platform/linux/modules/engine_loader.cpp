// The program's shell on Linux: the application core over an engine that opens the GTK +
// WebKitGTK module only once the services have run, that is, only in the first instance.
#include <dlfcn.h>

#include <string>

#include "build_identity.h"
#include "platform/linux/modules/engine_module.h"
#include "platform/linux/modules/program_modules.h"
#include "shell/app_core.h"
#include "shell/deferred_engine.h"

namespace quorvane::shell {
namespace {

Expected<std::unique_ptr<Engine>> load_engine_module() {
  // Global, as if the program had been linked with them: GTK finds types by name through the
  // process's global symbols (GtkBuilder), and its own modules expect the toolkit there. The
  // module itself exports nothing but its entry point. Lazy, as in a program linked with them:
  // the engine's libraries bind each function at its first call instead of all of their tens of
  // thousands at once, which costs every start several milliseconds. The module binds all of its
  // own at load (it is linked with -z now), so libraries too old for it still fail here, with
  // the loader's error.
  auto entry = modules::open_program_module("browser engine module", QUORVANE_ENGINE_MODULE_NAME,
                                            modules::ENGINE_ENTRY_POINT, RTLD_LAZY | RTLD_GLOBAL);
  if (!entry)
    return std::unexpected(entry.error());
  auto make = reinterpret_cast<modules::MakeEngine>(*entry);
  Engine* engine = make(QUORVANE_BUILD_IDENTITY);
  if (engine == nullptr)
    return fail(ErrorKind::Platform, "the browser engine module " +
                                         std::string(QUORVANE_ENGINE_MODULE_NAME) +
                                         " belongs to another build of the program");
  return std::unique_ptr<Engine>(engine);
}

}  // namespace

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<CoreBuilder>(
      [] { return std::make_unique<DeferredEngine>(&load_engine_module); });
}

}  // namespace quorvane::shell
