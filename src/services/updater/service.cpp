#include <memory>

#include "services/services.h"
#include "services/updater/updater.h"

namespace quorvane::services {
namespace {

// The update service offers pages nothing (every update command is refused by the bridge); it
// exists so that its settings are checked when the application is built.
class UpdaterService final : public shell::Service {
 public:
  explicit UpdaterService(updater::UpdateSettings settings) : settings_(std::move(settings)) {}
  std::string_view name() const override { return "updater"; }

 private:
  updater::UpdateSettings settings_;
};

}  // namespace

Expected<std::unique_ptr<shell::Service>> make_updater_service(const nlohmann::json& section) {
  auto settings = updater::read_update_settings(section);
  if (!settings)
    return std::unexpected(settings.error());
  return std::make_unique<UpdaterService>(std::move(*settings));
}

}  // namespace quorvane::services
