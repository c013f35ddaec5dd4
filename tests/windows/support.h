#pragma once
// Helpers shared by the programs that run under Wine.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::wintest {

// The Wine folder of the harness (QUORVANE_WINE_ROOT), as seen from inside Wine (drive Z: is the
// host's root).
std::filesystem::path wine_root();
// A host path as seen from inside Wine.
std::filesystem::path from_host(const std::string& unix_path);
// The folder holding this test program.
std::filesystem::path program_folder();

// The whole file, or nullopt if it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Polls until the file exists and its contents contain needle, or the time runs out. Returns the
// last contents read.
std::string wait_for_text(const std::filesystem::path& path, const std::string& needle,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorvane::wintest
