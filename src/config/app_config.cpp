#include "config/app_config.h"

namespace quorvane::config {

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    text += "-" + pre_release;
  if (!build.empty())
    text += "+" + build;
  return text;
}

const WindowConfig* AppConfig::find_window(std::string_view label) const {
  for (const auto& window : windows) {
    if (window.label == label)
      return &window;
  }
  return nullptr;
}

}  // namespace quorvane::config
