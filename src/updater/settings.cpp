#include "updater/settings.h"

#include <string>

namespace quorvane::updater {
namespace {

Error settings_error(const std::string& detail) {
  return Error(ErrorKind::Config, "invalid configuration of the `updater` plugin entry: " + detail);
}

}  // namespace

Expected<UpdateSettings> read_update_settings(const config::UpdaterSection& section) {
  UpdateSettings settings;
  for (const auto& text : section.endpoints) {
    auto parsed = url::parse(text);
    if (!parsed)
      return std::unexpected(
          settings_error("invalid URL in `endpoints`: \"" + text + "\": " + parsed.error().reason));
    settings.endpoints.push_back(std::move(*parsed));
  }
  settings.pubkey = section.pubkey;
  settings.install_mode = section.windows.install_mode;
  settings.installer_args = section.windows.installer_args;
  settings.dangerous_insecure_transport_protocol = section.dangerous_insecure_transport_protocol;
  settings.dangerous_accept_invalid_certs = section.dangerous_accept_invalid_certs;
  settings.dangerous_accept_invalid_hostnames = section.dangerous_accept_invalid_hostnames;
  settings.require_signed_version = section.require_signed_version;
  settings.allow_downgrades = section.allow_downgrades;

  if (!settings.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https")
        return std::unexpected(settings_error(std::string(INSECURE_ENDPOINT_MESSAGE)));
    }
  }
  return settings;
}

}  // namespace quorvane::updater
