// Handing URLs and files to the desktop, in the program: GIO lives in the opener module
// (opener_module.h), opened at the first link or file handed on.
#include <dlfcn.h>

#include <string>

#include "build_identity.h"
#include "os/os.h"
#include "platform/linux/modules/opener_module.h"
#include "platform/linux/modules/program_modules.h"

namespace quorvane::os {
namespace {

Expected<const modules::OpenerFunctions*> load_opener() {
  auto entry = modules::open_program_module("opener module", QUORVANE_OPENER_MODULE_NAME,
                                            modules::OPENER_ENTRY_POINT, RTLD_NOW | RTLD_LOCAL);
  if (!entry)
    return std::unexpected(entry.error());
  const auto* functions = reinterpret_cast<modules::GetOpener>(*entry)(QUORVANE_BUILD_IDENTITY);
  if (functions == nullptr)
    return fail(ErrorKind::Platform, "the opener module " +
                                         std::string(QUORVANE_OPENER_MODULE_NAME) +
                                         " belongs to another build of the program");
  return functions;
}

// Loaded once, by whichever thread asks first; the others wait for it.
const Expected<const modules::OpenerFunctions*>& opener() {
  static const Expected<const modules::OpenerFunctions*> functions = load_opener();
  return functions;
}

}  // namespace

Expected<void> open_with_default_handler(std::string_view url) {
  const auto& functions = opener();
  if (!functions)
    return std::unexpected(functions.error());
  return (*functions)->open_with_default_handler(url);
}

Expected<void> reveal_in_file_manager(const std::filesystem::path& file) {
  const auto& functions = opener();
  if (!functions)
    return std::unexpected(functions.error());
  return (*functions)->reveal_in_file_manager(file);
}

}  // namespace quorvane::os
