#include "updater/service.h"

#include <memory>

#include "updater/settings.h"

namespace quorvane::updater {
namespace {

// The update service offers pages nothing (every update command is refused by the bridge); it
// exists so that its settings are checked when the application is built. The update pass reads
// them again on its own thread, from its own copy of the configuration.
class UpdaterService final : public shell::Service {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace

Expected<std::unique_ptr<shell::Service>> make_updater_service(
    const config::UpdaterSection& section) {
  if (auto settings = read_update_settings(section); !settings)
    return std::unexpected(settings.error());
  return std::make_unique<UpdaterService>();
}

}  // namespace quorvane::updater
