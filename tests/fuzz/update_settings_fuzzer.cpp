// The "updater" settings section comes from the configuration file: any JSON is read or refused
// with a message, what is read never keeps a plain-text endpoint unless asked to, and every
// endpoint it keeps expands to a URL or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "services/updater/semver.h"
#include "services/updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::updater;
  auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded())
    return 0;
  auto settings = read_update_settings(json);
  if (!settings) {
    if (settings.error().message.empty())
      std::abort();
    return 0;
  }
  for (const auto& endpoint : settings->endpoints)
    if (endpoint.scheme() != "https" && !settings->dangerous_insecure_transport_protocol)
      std::abort();

  Updater updater;
  updater.settings = *settings;
  updater.current_version = *parse_semver("1.2.3-beta.1+build.5");
  updater.product_name = "Quorvane";
  for (const auto& endpoint : settings->endpoints) {
    auto expanded = expand_endpoint_url(endpoint, updater);
    if (!expanded && expanded.error().message.empty())
      std::abort();
  }
  return 0;
}
