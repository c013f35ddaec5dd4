#pragma once
// The opener: URLs in the user's own programs and files shown in the file manager.

#include <filesystem>
#include <memory>
#include <string_view>

#include "error.h"
#include "shell/shell.h"

namespace quorvane::services {

std::unique_ptr<shell::Service> make_opener_service();
Expected<void> open_externally(std::string_view url);
Expected<void> reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace quorvane::services
