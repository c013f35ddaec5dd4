#pragma once
// The update service: checks the configuration's "updater" section when the application is built;
// an error ends the start-up.

#include <memory>

#include "config/app_config.h"
#include "error.h"
#include "shell/shell.h"

namespace quorvane::updater {

[[nodiscard]] Expected<std::unique_ptr<shell::Service>> make_updater_service(
    const config::UpdaterSection& section);

}  // namespace quorvane::updater
