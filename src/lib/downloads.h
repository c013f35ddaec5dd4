/*
 * Declares the download hook, which gets the app, the shared state, the window and the engine's
 * download event, and a function that picks a file path in a folder for a file name.
 */
#pragma once
#include <filesystem>
#include <string>

#include "lib/shared.h"
#include "shell/shell.h"

namespace quorvane {

bool handle_download(shell::App& app, Shared& shared, shell::Window& window,
                     shell::DownloadEvent& event);
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::string& file_name);

}  // namespace quorvane
