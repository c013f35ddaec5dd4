#pragma once
// The update service's settings, read and checked from the configuration's "updater" section.
// Every failure is an Error whose message is the text the update service defines for it.

#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "error.h"
#include "url/url.h"

namespace quorvane::updater {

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

// Whether the section turns the update service on: its public key holds something other than
// white space (Unicode White_Space). Bytes that do not form a code point count as content.
bool has_public_key(const config::UpdaterSection& section);

}  // namespace quorvane::updater
