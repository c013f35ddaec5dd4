/*
 * Takes a verified update buffer, starts the installer it holds, and then ends this process.
 * hand_off_to_installer identifies the buffer as ZIP, NSIS or MSI by its leading bytes and creates
 * a fresh, randomly named folder in the temporary folder. It then either unpacks the archive and
 * picks the installer the archive brought, or writes the buffer as a single installer file. That
 * file stays held from the moment it is chosen or written until the start is requested.
 * installer_command builds the program and its arguments from the kind and the install mode.
 */
#include "updater/handoff.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "os/os.h"
#include "updater/check.h"
#include "updater/settings.h"
#include "updater/zip.h"

namespace quorvane::updater {
namespace {

constexpr std::string_view NAME_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The number of folder names make_update_folder tries before it gives up.
constexpr int MAX_NAME_ATTEMPTS = 100;

// Six characters drawn uniformly from NAME_ALPHABET (rejection sampling keeps them unbiased).
Expected<std::string> random_suffix() {
  std::string out;
  // Random bytes are fetched sixteen at a time until six characters have been accepted.
  while (out.size() < 6) {
    unsigned char pool[16];
    if (auto ok = os::random_bytes(pool, sizeof pool); !ok)
      return std::unexpected(ok.error());
    for (unsigned char b : pool) {
      // Bytes 248 to 255 are discarded so that each of the 62 characters has exactly four accepted
      // bytes. For example, 63 maps to 63 % 62 = 1, which is 'B', and 250 is skipped.
      if (b < 248 && out.size() < 6)  // 248 = 4 * 62
        out += NAME_ALPHABET[b % NAME_ALPHABET.size()];
    }
  }
  return out;
}

// The NSIS switch for each install mode. BasicUi has none, so installer_command adds no argument
// for it.
std::string_view nsis_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "";
    case InstallMode::Quiet:
      return "/S";
    case InstallMode::Passive:
      return "/P";
  }
  return "";
}

std::string_view msi_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "/qb+";
    case InstallMode::Quiet:
      return "/quiet";
    case InstallMode::Passive:
      return "/passive";
  }
  return "";
}

// UTF-8 text of a path on every system (string() would use the Windows ANSI code page).
std::string utf8_path(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Removes the installer file this hand-off wrote unless disarmed; the folder stays either way.
class WrittenInstaller {
 public:
  explicit WrittenInstaller(std::filesystem::path path) : path_(std::move(path)) {}
  WrittenInstaller(const WrittenInstaller&) = delete;
  WrittenInstaller& operator=(const WrittenInstaller&) = delete;
  // Errors from the removal are ignored. A cleared path, set by keep(), leaves the file in place.
  ~WrittenInstaller() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

Expected<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  // The archive prefixes are tested first. Any buffer starting with MZ is taken as an NSIS
  // installer, and anything unmatched, including a buffer shorter than two bytes, is an Update
  // error.
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) ||
      (b.size() >= 8 && starts({'P', 'K', '0', '0', 'P', 'K', 3, 4})))
    return InstallerKind::Zip;
  if (starts({'M', 'Z'}))
    return InstallerKind::Nsis;
  if (b.size() >= 8 && starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
    return InstallerKind::Msi;
  return fail(ErrorKind::Update, "invalid updater binary format");
}

InstallerCommand installer_command(InstallerKind kind, const std::filesystem::path& path,
                                   const UpdateInfo& info,
                                   const std::optional<std::string>& system_root) {
  InstallerCommand command;
  if (kind == InstallerKind::Msi) {
    // When system_root is reported, msiexec is named by its full path under System32; otherwise
    // only the bare name msiexec.exe is used. The root's bytes are taken as UTF-8.
    auto root = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    command.file = std::filesystem::path(std::u8string(root.begin(), root.end()));
    // Built by appending: GCC 12's -Wrestrict misfires on "literal" + std::string&& here.
    std::string quoted = "\"";
    quoted.append(utf8_path(path)).append("\"");
    // For Passive mode this yields /i, the quoted installer path, /passive and /promptrestart,
    // followed by installer_args.
    command.args = {"/i", std::move(quoted), std::string(msi_argument(info.install_mode)),
                    "/promptrestart"};
  } else {
    command.file = path;
    // For NSIS, Quiet gives /S /UPDATE and BasicUi gives just /UPDATE, each followed by
    // installer_args.
    if (auto arg = nsis_argument(info.install_mode); !arg.empty())
      command.args.emplace_back(arg);
    command.args.emplace_back("/UPDATE");
  }
  command.args.insert(command.args.end(), info.installer_args.begin(), info.installer_args.end());
  return command;
}

Expected<std::filesystem::path> make_update_folder(const UpdateInfo& info) {
  // Each attempt draws a fresh suffix, and a false result from make_new_directory moves on to
  // another one. Any error, from the random source or from the directory call, ends the search at
  // once.
  const std::filesystem::path base = os::temp_folder();
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix)
      return std::unexpected(suffix.error());
    // For example, product App, version 1.2.0 and suffix aZ09xQ give the folder
    // App-1.2.0-updater-aZ09xQ.
    auto folder = base / (info.product_name + "-" + info.version + "-updater-" + *suffix);
    auto made = os::make_new_directory(folder);
    if (!made)
      return std::unexpected(made.error());
    if (*made)
      return folder;
  }
  return fail(ErrorKind::Io,
              "could not find a free name for the update folder in " + utf8_path(base));
}

Expected<UnpackedInstaller> find_unpacked_installer(std::span<const std::uint8_t> zip,
                                                    const std::filesystem::path& folder) {
  auto entries = read_zip_directory(zip);
  if (!entries)
    return std::unexpected(entries.error());
  // Only what the archive put there counts: the folder may hold something else by the time it is
  // listed, and only a file that still holds the archive's bytes is started.
  auto entry_named = [&](const std::filesystem::path& name) -> const ZipEntry* {
    // The entry's safe path is compared with a bare file name, so an entry inside a subfolder
    // never matches a top-level file.
    for (const auto& entry : *entries) {
      auto path = safe_entry_path(entry.name);
      if (!entry.is_directory && path && *path == name)
        return &entry;
    }
    return nullptr;
  };
  std::error_code ec;
  // The listing stops at its first error, which is reported after the loop together with the
  // folder.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto ext = it->path().extension();
    if (ext != ".exe" && ext != ".msi")
      continue;
    const ZipEntry* entry = entry_named(it->path().filename());
    // Files not named by an archive entry, and anything that is not a regular file, are passed
    // over.
    if (entry == nullptr || !it->is_regular_file(ec))
      continue;
    auto data = read_zip_entry(zip, *entry);
    if (!data)
      return std::unexpected(data.error());
    // The file is held only if it still holds the entry's bytes. A failure there ends the search
    // with that error; no other file is tried.
    auto held = os::hold_file_holding(it->path(), *data);
    if (!held)
      return std::unexpected(held.error());
    // .exe is taken as NSIS and .msi as MSI.
    return UnpackedInstaller{it->path(), ext == ".exe" ? InstallerKind::Nsis : InstallerKind::Msi,
                             std::move(*held)};
  }
  if (ec)
    return fail(ErrorKind::Io, ec.message() + ": " + utf8_path(folder));
  return fail(ErrorKind::Update, "binary for the current target not found in the archive");
}

Expected<void> hand_off_to_installer(const UpdateInfo& info, std::span<const std::uint8_t> bytes) {
  auto kind = detect_installer_kind(bytes);
  if (!kind)
    return std::unexpected(kind.error());
  auto folder = make_update_folder(info);
  if (!folder)
    return std::unexpected(folder.error());

  // Whichever branch runs fills in the installer path, its kind and the held file. Only the
  // written branch arms a WrittenInstaller, so files unpacked from an archive stay in the folder
  // after a failure.
  std::filesystem::path installer;
  InstallerKind chosen = *kind;
  std::optional<WrittenInstaller> written;
  // Declared after `written`: on a failed start the file is closed before it is removed.
  os::HeldFile held;
  if (*kind == InstallerKind::Zip) {
    // A failed unpack returns its own error, and the folder and anything already unpacked are left
    // behind.
    if (auto ok = unpack_zip(bytes, *folder); !ok)
      return ok;
    auto found = find_unpacked_installer(bytes, *folder);
    if (!found)
      return std::unexpected(found.error());
    installer = std::move(found->path);
    chosen = found->kind;
    held = std::move(found->held);
  } else {
    // For example, App 1.2.0 as MSI is written as App-1.2.0-installer.msi in the new folder.
    installer = *folder / (info.product_name + "-" + info.version + "-installer" +
                           (*kind == InstallerKind::Msi ? ".msi" : ".exe"));
    // Held from its creation until the start has been asked for, so that what starts is what
    // was verified and not something put in its place.
    auto written_and_held = os::write_new_file_held(installer, bytes);
    if (!written_and_held)
      return std::unexpected(written_and_held.error());
    written.emplace(installer);
    held = std::move(*written_and_held);
  }

  // The hook runs before the command is built, so it has run even when the start then fails.
  if (info.on_before_exit)
    info.on_before_exit();

  auto command = installer_command(chosen, installer, info, os::system_root());
  // On success, keep() disarms the removal. std::_Exit skips destructors and atexit handlers, so
  // buffered output is flushed by hand, and the held file is never released by a destructor before
  // the process ends.
  auto started = os::start_installer(command.file, command.args);
  if (started) {
    if (written)
      written->keep();
    // Nothing else may run after the installer has started: it replaces this program's files.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // On failure the scope unwinds: `held` is released first, then `written` removes the file, and
  // the error is returned. The folder remains.
  return std::unexpected(started.error());
}

}  // namespace quorvane::updater
