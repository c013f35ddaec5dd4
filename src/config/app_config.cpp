/*
 * Assembles the build's fixed AppConfig from the build_settings constants: identity and version,
 * the single main window, the deep-link and update sections, and a permission catalogue of allow
 * and deny entries for four platform services with their default sets. site_url and
 * deep_link_scheme read two of those values back and turn a missing or unparsable one into a
 * Config error for the start-up.
 */
#include "config/app_config.h"

#include <string>
#include <utility>

#include "build_settings.h"

namespace quorvane::config {

std::string SemVer::to_string() const {
  // For example 1.2.3 with pre_release "beta.1" and build "7" gives "1.2.3-beta.1+7"; an empty
  // part adds neither its text nor its separator.
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    text += "-" + pre_release;
  if (!build.empty())
    text += "+" + build;
  return text;
}

// A linear scan returning the first match; the pointer points into windows, so it stays valid only
// while that vector is not changed.
const WindowConfig* AppConfig::find_window(std::string_view label) const {
  for (const auto& window : windows) {
    if (window.label == label)
      return &window;
  }
  return nullptr;
}

namespace {

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.url = "manager";
  w.title = std::string(build::PRODUCT_NAME);
  w.width = 1280;
  w.height = 800;
  w.min_width = 960;
  w.min_height = 640;
  w.center = false;
  // setup_app builds it (with its hooks and scripts) and shows it once its saved geometry is on.
  w.create = false;
  w.visible = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = w.shadow = true;
  w.focus = w.focusable = true;
  w.fullscreen = w.maximized = false;
  w.transparent = w.always_on_top = w.always_on_bottom = w.skip_taskbar = false;
  w.content_protected = w.visible_on_all_workspaces = false;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.incognito = false;
  w.browser_accelerator_keys = true;
  w.javascript_disabled = false;
  w.general_autofill_enabled = true;
  return w;
}

// The update endpoint is the site's origin with "/desktop/latest.json"; the build carries it whole.
// Every other option of the update service keeps its default: https only, certificates and host
// names checked, no signed-version requirement, no downgrades.
UpdaterSection updater_section() {
  UpdaterSection section;
  // Exactly one endpoint and the key are taken as text from the build; the Windows install mode is
  // set to Passive explicitly, the same value as its default.
  section.endpoints = {std::string(build::UPDATE_ENDPOINT)};
  section.pubkey = std::string(build::UPDATE_PUBKEY);
  section.windows.install_mode = InstallMode::Passive;
  return section;
}

DeepLinkSection deep_link_section() {
  // Only the build's one scheme is listed, so deep_link_scheme always returns it.
  return DeepLinkSection{.desktop = {.schemes = {std::string(build::DEEP_LINK_SCHEME)}}};
}

// Adds "<service>:allow-<name>" and "<service>:deny-<name>" for a command; the name is the
// command with '_' written as '-'.
void add_command_pair(std::vector<Permission>& out, std::string_view service,
                      const std::string& command) {
  // For example "reveal_item_in_dir" under "opener" yields "opener:allow-reveal-item-in-dir" and
  // "opener:deny-reveal-item-in-dir", each listing the unchanged command name; only the deny flag
  // differs.
  std::string name = command;
  for (auto& c : name) {
    if (c == '_')
      c = '-';
  }
  out.push_back({std::string(service) + ":allow-" + name, {command}, false, std::nullopt});
  out.push_back({std::string(service) + ":deny-" + name, {command}, true, std::nullopt});
}

void add_permission_catalogue(AppConfig& config) {
  struct ServiceCommands {
    const char* service;
    std::vector<std::string> commands;
    std::vector<std::string> defaults;
  };
  // Each defaults entry is a short identifier, prefixed with its service below; the opener's
  // "allow-default-urls" names the scoped entry that has no command pair of its own.
  const ServiceCommands services[] = {
      {"deep-link",
       {"get_current", "is_registered", "register", "unregister"},
       {"allow-get-current"}},
      {"opener",
       {"open_url", "open_path", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater",
       {"check", "download", "install", "download_and_install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  for (const auto& s : services) {
    for (const auto& command : s.commands)
      add_command_pair(config.permissions, s.service, command);
    if (std::string_view(s.service) == "opener") {
      // No command of its own: the URL patterns the opener accepts when this set is granted.
      config.permissions.push_back(
          {"opener:allow-default-urls",
           {},
           false,
           PermissionScope{.allow_urls = {"mailto:*", "tel:*", "http://*", "https://*"}}});
    }
    // operator[] creates the service's list on first use; each service appears once in the table,
    // so nothing is added to a list twice.
    auto& defaults = config.permission_defaults[s.service];
    for (const auto& d : s.defaults)
      defaults.push_back(std::string(s.service) + ":" + d);
  }
}

}  // namespace

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = std::string(build::PRODUCT_NAME);
  config.version_text = std::string(build::VERSION);
  config.version =
      SemVer{build::VERSION_MAJOR, build::VERSION_MINOR, build::VERSION_PATCH,
             std::string(build::VERSION_PRE_RELEASE), std::string(build::VERSION_BUILD)};
  config.identifier = std::string(build::IDENTIFIER);

  config.windows.push_back(main_window_config());

  // frontend_dist holds the site's URL, which site_url later parses.
  config.frontend_dist = std::string(build::SITE_URL);
  config.dev_url = "http://127.0.0.1:3000/";

  config.csp = std::nullopt;
  config.freeze_prototype = false;
  config.with_global_api = false;
  config.asset_protocol = false;
  config.capabilities = {};

  config.plugins.deep_link = deep_link_section();
  config.plugins.updater = updater_section();

  add_permission_catalogue(config);
  // The catalogue is filled but grants stays empty, so this record itself grants none of its
  // identifiers.
  config.grants = {};

  // The package name and version copy the identity fields set above, so in this record they cannot
  // differ from them.
  config.package_name = config.product_name;
  config.package_version = config.version;
  config.authors = "";
  config.description = "";
  config.icon_resource_id = 32512;
  return config;
}

Expected<url::Url> site_url(const AppConfig& config) {
  auto parsed = url::parse(config.frontend_dist);
  if (!parsed)
    return fail(ErrorKind::Config, "build.frontendDist must be the site's URL");
  return *std::move(parsed);
}

Expected<std::string> deep_link_scheme(const AppConfig& config) {
  const auto& schemes = config.plugins.deep_link.desktop.schemes;
  if (schemes.empty())
    return fail(ErrorKind::Config,
                "The build's configuration must set the desktop schemes of the deep-link service");
  return schemes.front();
}

}  // namespace quorvane::config
