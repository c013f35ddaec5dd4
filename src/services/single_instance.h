#pragma once
// The single-instance service: the first instance keeps the lock and takes hand-overs; a later
// one sends its arguments and working directory over and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quorvane::services {

// The callback runs on the main thread with the second instance's arguments (program path first)
// and working directory.
using HandoverCallback =
    std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<shell::Service> make_single_instance_service(HandoverCallback on_handover);

}  // namespace quorvane::services
