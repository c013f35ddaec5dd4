/*
 * Finds one of the program's own modules through the program's real path, opens it with the
 * caller's dlopen flags and returns the raw address of its entry point for the caller to cast. Two
 * folders are tried: the program's own, then the library folder that QUORVANE_MODULES_FROM_PROGRAM
 * gives relative to it. Each failure comes back as an error that names the module.
 */
#include "platform/linux/program_modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvane::os {

namespace fs = std::filesystem;

Expected<void*> open_program_module(std::string_view what, std::string_view file_name,
                                    const char* entry, int flags) {
  const std::string name(what);
  std::error_code ec;
  // /proc/self/exe is a link to the running program, so the folders follow the real file even when
  // it was started through another link.
  auto program = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(ErrorKind::Platform, "cannot find the program's own path: " + ec.message());
  const fs::path folder = program.parent_path();
  // lexically_normal folds the ".." steps of the relative folder, so the path shown in errors is
  // readable.
  const fs::path library_folder = (folder / QUORVANE_MODULES_FROM_PROGRAM).lexically_normal();
  fs::path path;
  for (const auto& candidate : {folder / file_name, library_folder / file_name}) {
    // An error from fs::exists counts as "not there", and the next folder is tried.
    if (fs::exists(candidate, ec)) {
      path = candidate;
      break;
    }
  }
  if (path.empty())
    return fail(ErrorKind::NotFound, "the " + name + " " + std::string(file_name) +
                                         " is missing: looked in " + folder.string() + " and " +
                                         library_folder.string());
  // Never closed: what it made may live until the process ends.
  void* module = ::dlopen(path.c_str(), flags);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(ErrorKind::Platform, "cannot load the " + name + " " + path.string() + ": " +
                                         (why ? why : "unknown error"));
  }
  void* address = ::dlsym(module, entry);
  if (address == nullptr)
    return fail(ErrorKind::Platform, "the " + name + " " + path.string() + " has no " + entry);
  return address;
}

}  // namespace quorvane::os
