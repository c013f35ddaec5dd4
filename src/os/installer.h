#pragma once
// What the update hand-off needs of the operating system: where the program runs from, which
// platform keys it asks for, new files and folders created exclusively, and starting an installer.
// Declared here, defined by src/platform/<os>. Nothing here includes an OS header.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace quorvane::os {

// The platform that update manifests are asked about.
struct UpdatePlatform {
  std::string target;                       // "windows", "linux"
  std::string arch;                         // "x86_64"
  std::optional<std::string> package_kind;  // "nsis", "msi", ...; nullopt when unknown
};
UpdatePlatform update_platform();

// The running program's own executable file.
Expected<std::filesystem::path> executable_path();

// Creates one new folder that only the user can use (on Windows an owner-only, protected access
// list, whatever the parent folder would pass on). false (no error) when the name exists.
Expected<bool> make_new_directory(const std::filesystem::path& path);
// Creates a new file (failing if the name exists, links included), readable, writable and
// executable by the user only, and writes all of `bytes` to it.
Expected<void> write_new_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes);

// A file that the program keeps open so that nobody can change it: others may read it (and start
// it) but not write, rename or delete it until it is released. Releasing closes it; the file stays.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
  HeldFile(HeldFile&& other) noexcept : handle_(std::exchange(other.handle_, NO_HANDLE)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, NO_HANDLE);
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }
  void release();  // defined by the platform

 private:
  static constexpr std::intptr_t NO_HANDLE = -1;
  std::intptr_t handle_ = NO_HANDLE;
};

// As write_new_file, and the file is held from the moment it is created until the returned
// HeldFile is released, so that what is started later is exactly `bytes`. On Windows the file is
// shared for reading only; on Linux nothing needs holding (the update folder is the user's alone,
// and a program cannot be started while it is open for writing).
Expected<HeldFile> write_new_file_held(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes);

// Holds an existing file as write_new_file_held does, once it has been read back and found to
// hold exactly `bytes`: what is started later is what was checked. Fails when the file cannot be
// held (someone else has it open for writing) or holds anything else.
Expected<HeldFile> hold_file_holding(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes);

// The Windows folder (SYSTEMROOT) when it is set and valid Unicode; nullopt elsewhere.
std::optional<std::string> system_root();

// Starts `file` with `args` and does not wait for it. Windows passes the arguments as one
// parameter text joined by single spaces (installer_parameters) to the Windows shell and fails with
// the text for the shell's result; Linux passes them as the argument list, without a shell, and
// fails with the system's text for the spawn's error.
[[nodiscard]] Expected<void> start_installer(const std::filesystem::path& file,
                                             const std::vector<std::string>& args);

inline std::string installer_parameters(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty())
      text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace quorvane::os
