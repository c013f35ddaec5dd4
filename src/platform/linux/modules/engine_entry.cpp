// The browser-engine module's one exported function (see engine_module.h). The program opens the
// module only once it knows it is the first instance, so GTK and WebKitGTK are loaded by no other.
#include <string_view>

#include "platform/linux/gtk/engine.h"
#include "platform/linux/modules/engine_module.h"
#include "platform/linux/modules/module_identity.h"

extern "C" __attribute__((visibility("default"))) quorvane::shell::Engine* quorvane_make_engine(
    const char* program_identity) {
  if (program_identity == nullptr || std::string_view(program_identity) != QUORVANE_BUILD_IDENTITY)
    return nullptr;
  return quorvane::gtk::make_engine().release();
}

QUORVANE_MODULE_IDENTITY_NOTE(QUORVANE_BUILD_IDENTITY);

// Checked at build time: the exported function has the type the program looks it up as.
[[maybe_unused]] static constexpr quorvane::modules::MakeEngine CHECK_TYPE = &quorvane_make_engine;
