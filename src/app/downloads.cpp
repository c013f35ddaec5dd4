// Downloads land in the user's download folder under names that overwrite nothing, and are shown in
// the file manager once complete.

#include "app/downloads.h"

#include <system_error>

#include "os/os.h"
#include "services/opener.h"
#include "url/url.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* FALLBACK_NAME = "download";

// Anything at all counts as taken: a file, a folder, even a dangling symbolic link. A path that
// cannot be examined counts as free; the engine then reports the failure when it writes.
bool is_taken(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// Components of a lexically normalised path, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty())
      parts.push_back(part);
  }
  return parts;
}

}  // namespace

fs::path unique_download_path(const fs::path& folder, const std::string& file_name) {
  fs::path candidate = folder / file_name;
  if (!is_taken(candidate))
    return candidate;
  // The stem ends at the first dot, so "archive.tar.gz" keeps ".tar.gz" together.
  const std::size_t dot = file_name.find('.');
  const std::string stem = file_name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : file_name.substr(dot);
  for (unsigned long long n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!is_taken(candidate))
      return candidate;
  }
}

bool lies_inside_folder(const fs::path& path, const fs::path& folder) {
  if (!path.is_absolute() || !folder.is_absolute())
    return false;
  const auto inner = components(path);
  const auto outer = components(folder);
  if (inner.size() <= outer.size())
    return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i])
      return false;
  }
  return true;
}

std::string download_file_name(const fs::path& proposed) {
  const std::string name = proposed.filename().string();
  // "." and ".." name no file and would lead out of the folder once joined to it.
  if (name.empty() || name == "." || name == "..")
    return FALLBACK_NAME;
  if (!url::utf8_is_valid(name))
    return FALLBACK_NAME;
  return name;
}

bool handle_download(shell::App& app, navigation::Shared& shared, shell::Window&,
                     shell::DownloadEvent& event) {
  using Kind = shell::DownloadEvent::Kind;
  if (event.kind == Kind::Requested) {
    if (event.destination == nullptr)
      return true;
    fs::path& destination = *event.destination;
    if (auto folder = os::download_folder()) {
      if (!lies_inside_folder(destination, *folder))
        destination = unique_download_path(*folder, download_file_name(destination));
    } else if (destination.is_relative()) {
      // A bare name: into the engine's own folder under a free name, as a browser places it.
      if (!event.engine_folder.is_absolute())
        return false;
      destination = unique_download_path(event.engine_folder, download_file_name(destination));
    }
    shared.insert_download_target(event.url, destination);
    return true;
  }
  auto chosen = shared.remove_download_target(event.url);
  if (event.success) {
    // Not inside the engine's event that reported the end: the file manager's COM calls may run a
    // message loop of their own.
    if (auto path = event.path ? event.path : chosen)
      app.post_task([path = *path] { (void)services::reveal_in_file_manager(path); });
  }
  return true;
}

}  // namespace quorvane::app
