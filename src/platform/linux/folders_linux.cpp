// The user's folders as the freedesktop.org base-directory and user-directories conventions define
// them.

#include <cstdlib>
#include <fstream>
#include <string>

#include "os/os.h"

namespace quorvane::os {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/')
    return std::nullopt;  // unset, empty or relative values are ignored, as the convention says
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home() {
  return absolute_env("HOME");
}

// One value of user-dirs.dirs: a double-quoted "$HOME/..." or absolute path, with backslash
// escapes. Anything else is not a folder.
std::optional<std::filesystem::path> user_dir_value(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"')
    return std::nullopt;
  std::string text;
  std::size_t i = 1;
  for (; i < quoted.size() && quoted[i] != '"'; ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size())
      ++i;
    text.push_back(quoted[i]);
  }
  if (i >= quoted.size())
    return std::nullopt;  // no closing quote
  if (text.starts_with("$HOME")) {
    std::string_view rest = std::string_view(text).substr(5);
    if (!rest.empty() && rest.front() != '/')
      return std::nullopt;  // "$HOMEfoo" names no folder
    auto base = home();
    if (!base)
      return std::nullopt;
    while (!rest.empty() && rest.front() == '/')
      rest.remove_prefix(1);
    return rest.empty() ? *base : *base / std::string(rest);
  }
  if (text.starts_with('/'))
    return std::filesystem::path(text);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_dir_from_file(const std::filesystem::path& file,
                                                        std::string_view key) {
  std::ifstream in(file);
  if (!in)
    return std::nullopt;
  std::optional<std::filesystem::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
      view.remove_prefix(1);
    if (!view.starts_with(key) || view.substr(key.size()).empty() || view[key.size()] != '=')
      continue;
    std::string_view value = view.substr(key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    // Like the shell that sources this file, the last assignment wins.
    if (auto folder = user_dir_value(value))
      found = folder;
  }
  return found;
}

// "/srv/dl/" and "/srv/./dl" both name "/srv/dl".
std::filesystem::path tidy(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path())
    normal = normal.parent_path();
  return normal;
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
  if (auto folder = absolute_env("XDG_CONFIG_HOME"))
    return folder;
  if (auto base = home())
    return *base / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> download_folder() {
  if (auto config = config_folder()) {
    if (auto folder = user_dir_from_file(*config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR"))
      return tidy(*folder);
  }
  if (auto folder = absolute_env("XDG_DOWNLOAD_DIR"))
    return tidy(*folder);
  return std::nullopt;
}

std::optional<std::filesystem::path> data_folder() {
  if (auto xdg = absolute_env("XDG_DATA_HOME"))
    return xdg;
  if (auto home = absolute_env("HOME"))
    return *home / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_folder() {
  if (auto tmp = absolute_env("TMPDIR"))
    return *tmp;
  return "/tmp";
}

}  // namespace quorvane::os
