#pragma once
// The hand-off to the installer: its kind, the folder it is written to, the command that starts
// it, and for a ZIP archive the installer the archive brought.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "os/installer.h"
#include "updater/check.h"

namespace quorvane::updater {

enum class InstallerKind { Zip, Nsis, Msi };
[[nodiscard]] Expected<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);

struct InstallerCommand {
  std::filesystem::path file;
  std::vector<std::string> args;
};
// What to start for an installer at `path` (`system_root` as os::system_root() reports it).
InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& path,
                                   const UpdateInfo& info,
                                   const std::optional<std::string>& system_root);

// Writes the installer into a new temporary folder and starts it; ends the process with exit code
// 0 when it has started. Returns only with an error.
[[nodiscard]] Expected<void> hand_off_to_installer(const UpdateInfo& info,
                                                   std::span<const std::uint8_t> bytes);
// Makes "<product>-<version>-updater-XXXXXX" in the system's temporary folder.
[[nodiscard]] Expected<std::filesystem::path> make_update_folder(const UpdateInfo& info);

// The installer an unpacked ZIP archive brought: the first top-level ".exe" or ".msi" of `folder`
// in the order the file system lists it that is a file entry of the archive, held (os::HeldFile)
// once it has been found to hold the entry's bytes. Anything else in the folder is never chosen.
struct UnpackedInstaller {
  std::filesystem::path path;
  InstallerKind kind;
  os::HeldFile held;
};
[[nodiscard]] Expected<UnpackedInstaller> find_unpacked_installer(
    std::span<const std::uint8_t> zip, const std::filesystem::path& folder);

}  // namespace quorvane::updater
