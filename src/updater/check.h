#pragma once
// The update check: the manifest request to each endpoint and the version decision.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "os/http.h"
#include "os/installer.h"
#include "updater/settings.h"
#include "url/url.h"

namespace quorvane::updater {

struct Updater {
  UpdateSettings settings;
  config::SemVer current_version;
  std::string product_name;
  os::UpdatePlatform platform;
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
// nullopt: no update available.
[[nodiscard]] Expected<std::optional<UpdateInfo>> check_for_update(const Updater& updater);

}  // namespace quorvane::updater
