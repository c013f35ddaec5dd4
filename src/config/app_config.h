#pragma once
// The compiled-in configuration: one read-only record built once at start-up. Every value is a
// constant of the build; nothing at run time changes it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "url/url.h"

namespace quorvane::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without "-", empty when absent
  std::string build;        // without "+", empty when absent
  std::string to_string() const;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the site URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool transparent = false, always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool content_protected = false, visible_on_all_workspaces = false;
  std::optional<std::string> theme;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool browser_accelerator_keys = true;
  bool javascript_disabled = false;
  bool general_autofill_enabled = true;
  std::optional<bool> devtools;
  std::optional<std::string> proxy_url, data_directory, background_color, parent;
};

// In the structs below, members of class type carry "{}" so that a designated initializer may leave
// them out (GCC warns about a member left out that has no initializer of its own).

// Data a service checks itself when a permission is granted: the URL patterns it accepts.
struct PermissionScope {
  std::vector<std::string> allow_urls{};  // e.g. "mailto:*", "https://*"
  bool operator==(const PermissionScope&) const = default;
};

struct Permission {
  std::string identifier;             // e.g. "opener:allow-open-url"
  std::vector<std::string> commands;  // commands it would allow (or deny, when deny is set)
  bool deny = false;
  std::optional<PermissionScope> scope;
};

// The deep-link service's section: the program's own URL schemes. The first one is the scheme the
// sign-in comes back on; the service recognises a link of any of them.
struct DeepLinkDesktop {
  std::vector<std::string> schemes{};
  bool operator==(const DeepLinkDesktop&) const = default;
};
struct DeepLinkSection {
  DeepLinkDesktop desktop{};
  bool operator==(const DeepLinkSection&) const = default;
};

// How the installer of an update runs on Windows.
enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterWindows {
  InstallMode install_mode = InstallMode::Passive;  // installMode
  std::vector<std::string> installer_args{};        // installerArgs
  bool operator==(const UpdaterWindows&) const = default;
};

// The update service's section as the build sets it. The endpoints stay text here: the update
// service parses and checks them when it is registered, and a bad one ends the start-up there.
struct UpdaterSection {
  std::vector<std::string> endpoints{};
  std::string pubkey{};  // Base64 of a Minisign public-key file; blank: no update service
  UpdaterWindows windows{};
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  bool operator==(const UpdaterSection&) const = default;
};

// The platform services' sections, one member per service that has one.
struct Plugins {
  DeepLinkSection deep_link{};  // "deep-link"
  UpdaterSection updater{};     // "updater"
  bool operator==(const Plugins&) const = default;
};

struct AppConfig {
  // Identity
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  // Windows
  std::vector<WindowConfig> windows;
  // URLs: build.frontendDist (must be a URL) and the development URL
  std::string frontend_dist;
  std::string dev_url;
  // Page security
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool with_global_api = false;
  bool asset_protocol = false;
  std::vector<std::string> capabilities;
  // Platform services' sections
  Plugins plugins;
  // Permission catalogue and grants
  std::vector<Permission> permissions;
  // Service name -> identifiers of its "default" permission set.
  std::map<std::string, std::vector<std::string>> permission_defaults;
  std::vector<std::string> grants;
  // Package and icon
  std::string package_name;
  SemVer package_version;
  std::string authors;
  std::string description;
  // The executable's icon resource (Windows); the Linux shell draws the same mark itself.
  int icon_resource_id = 32512;

  // The first window entry whose label is exactly label; nullptr when there is none.
  const WindowConfig* find_window(std::string_view label) const;
};

// The compiled-in configuration of this build. Pure and deterministic: every call returns the same
// record. Large; call it on a thread with a big stack (run_app does).
AppConfig build_app_config();

// build.frontendDist as a parsed absolute URL; Config error with the start-up message when it is
// not a URL.
[[nodiscard]] Expected<url::Url> site_url(const AppConfig& config);
// The program's deep-link scheme: the first of the deep-link section's desktop schemes. Config
// error with the start-up message when there is none.
[[nodiscard]] Expected<std::string> deep_link_scheme(const AppConfig& config);

}  // namespace quorvane::config
