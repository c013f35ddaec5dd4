#pragma once
// The program's one shared mutable state, registered as application state and held by reference
// count. Each lock is held for one copy, replace, insert or remove only: never two at once, never
// across a call out to the shell, the network or the file system.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "url/url.h"

namespace quorvane::navigation {

struct Shared {
  explicit Shared(url::Url site) : site_url(std::move(site)) {}

  const url::Url site_url;  // immutable; no lock

  // The last page of the site's origin the window loaded (complete URL); replaced whole, never
  // cleared.
  std::optional<url::Url> last_site_url_copy() const {
    std::lock_guard lock(last_site_url_mutex_);
    return last_site_url_;
  }
  void replace_last_site_url(url::Url url) {
    std::lock_guard lock(last_site_url_mutex_);
    last_site_url_ = std::move(url);
  }

  // Download URL text -> destination chosen for it, from request until the engine reports the end.
  void insert_download_target(const std::string& url, std::filesystem::path path) {
    std::lock_guard lock(download_targets_mutex_);
    download_targets_.insert_or_assign(url, std::move(path));
  }
  // Removes and returns the entry, if any.
  std::optional<std::filesystem::path> remove_download_target(const std::string& url) {
    std::lock_guard lock(download_targets_mutex_);
    auto node = download_targets_.extract(url);
    if (node.empty())
      return std::nullopt;
    return std::move(node.mapped());
  }

  std::atomic<bool> on_payment_page{false};  // seq_cst exchange/load

 private:
  mutable std::mutex last_site_url_mutex_;
  std::optional<url::Url> last_site_url_;
  std::mutex download_targets_mutex_;
  std::map<std::string, std::filesystem::path> download_targets_;
};

}  // namespace quorvane::navigation
