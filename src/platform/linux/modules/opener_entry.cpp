// The opener module's one exported function (see opener_module.h).
#include <string_view>

#include "os/os.h"
#include "platform/linux/modules/module_identity.h"
#include "platform/linux/modules/opener_module.h"

namespace {

constexpr quorvane::modules::OpenerFunctions FUNCTIONS{
    .open_with_default_handler = &quorvane::os::open_with_default_handler,
    .reveal_in_file_manager = &quorvane::os::reveal_in_file_manager,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const quorvane::modules::OpenerFunctions*
quorvane_opener(const char* program_identity) {
  if (program_identity == nullptr || std::string_view(program_identity) != QUORVANE_BUILD_IDENTITY)
    return nullptr;
  return &FUNCTIONS;
}

QUORVANE_MODULE_IDENTITY_NOTE(QUORVANE_BUILD_IDENTITY);

// Checked at build time: the exported function has the type the program looks it up as.
[[maybe_unused]] static constexpr quorvane::modules::GetOpener CHECK_TYPE = &quorvane_opener;
