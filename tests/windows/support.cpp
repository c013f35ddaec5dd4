/*
 * Helpers for test programs under Wine: host Unix paths become paths on Wine's Z: drive, and
 * wait_for_text polls read_file every 25 ms until the needle appears or the deadline passes,
 * returning the last contents read.
 */
#include "support.h"

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quorvane::wintest {

std::filesystem::path from_host(const std::string& unix_path) {
  // Drive Z: is the host's root, so "/tmp/x" becomes "Z:\tmp\x".
  std::string windows = "Z:" + unix_path;
  for (char& c : windows) {
    if (c == '/')
      c = '\\';
  }
  return std::filesystem::path(windows);
}

std::filesystem::path wine_root() {
  const char* root = std::getenv("QUORVANE_WINE_ROOT");
  // With the variable unset, the root falls back to /tmp.
  return from_host(root != nullptr ? root : "/tmp");
}

std::filesystem::path program_folder() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string wait_for_text(const std::filesystem::path& path, const std::string& needle,
                          std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last;
  while (true) {
    if (auto text = read_file(path)) {
      last = *text;
      if (last.find(needle) != std::string::npos)
        return last;
    }
    // The deadline is checked after each read, so contents that arrive just in time still count.
    if (std::chrono::steady_clock::now() >= deadline)
      return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace quorvane::wintest
