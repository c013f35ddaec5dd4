#pragma once
// The update service: its settings, the manifest request and its reading, the version decision,
// the signature rule, the download and the hand-off to the installer. Every failure is an Error
// whose message is the text the update service defines for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "error.h"
#include "os/http.h"
#include "os/installer.h"
#include "url/url.h"

namespace quorvane::updater {

// ---- Settings -------------------------------------------------------------------------------

using config::InstallMode;

// The update service's settings, checked: every endpoint a parsed URL.
struct UpdateSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;  // windows.installMode
  std::vector<std::string> installer_args;          // windows.installerArgs
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

inline constexpr std::string_view INSECURE_ENDPOINT_MESSAGE =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Checks the configuration's "updater" section: every endpoint must parse as a URL, and an endpoint
// that is not https is refused unless dangerous_insecure_transport_protocol. Every message names
// the updater entry.
[[nodiscard]] Expected<UpdateSettings> read_update_settings(const config::UpdaterSection& section);

// ---- Manifest -------------------------------------------------------------------------------

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct Manifest {
  config::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;  // only without "platforms"
};

// Parses a manifest body. Text that is not JSON fails with kind Network (the client's decoding
// error, which ends a check at once); a key given twice in any object fails with kind Update, like
// any other invalid manifest, since readers would disagree on which of the two counts.
[[nodiscard]] Expected<nlohmann::json> parse_manifest_json(std::string_view body);
[[nodiscard]] Expected<Manifest> read_manifest(const nlohmann::json& json);
// RFC 3339 date-time ("2024-05-01T12:00:00Z"); the error is the reason it is not one.
[[nodiscard]] Expected<void> check_rfc3339(std::string_view text);

// "target-arch-kind" then "target-arch"; only the second without a package kind.
std::vector<std::string> platform_keys(const os::UpdatePlatform& platform);
[[nodiscard]] Expected<PlatformEntry> select_platform_entry(const Manifest& manifest,
                                                            const std::vector<std::string>& keys);

// ---- Check ----------------------------------------------------------------------------------

struct Updater {
  UpdateSettings settings;
  config::SemVer current_version;
  std::string product_name;
  os::UpdatePlatform platform;
  std::filesystem::path extract_path;  // the folder of the program's executable
};

struct UpdateInfo {
  std::string current_version;
  std::string version;  // canonical form of the announced version
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool allow_insecure_transport = false;  // dangerousInsecureTransportProtocol, for the download
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::string product_name;
  std::string pubkey;
  bool require_signed_version = false;
  std::function<void()> on_before_exit;  // runs just before the installer starts
  bool relaunch_after_install = true;
};

[[nodiscard]] Expected<Updater> build_updater(const UpdateSettings& settings,
                                              const config::AppConfig& config);
[[nodiscard]] Expected<url::Url> expand_endpoint_url(const url::Url& endpoint,
                                                     const Updater& updater);
// The client every update request uses: https only unless `allow_insecure_transport`.
http::ClientSettings build_update_client(bool accept_invalid_certs, bool accept_invalid_hostnames,
                                         bool allow_insecure_transport);
// Whether `announced` is an update over `current`.
bool is_update(const config::SemVer& announced, const config::SemVer& current,
               bool allow_downgrades);
// nullopt: no update available.
[[nodiscard]] Expected<std::optional<UpdateInfo>> check_for_update(const Updater& updater);

// ---- Signature, download, hand-off ------------------------------------------------------------

[[nodiscard]] Expected<void> verify_update_signature(const UpdateInfo& info,
                                                     std::span<const std::uint8_t> bytes);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(int status);
// Downloads the installer into one buffer and verifies it.
[[nodiscard]] Expected<std::vector<std::uint8_t>> download_update(const UpdateInfo& info);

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
