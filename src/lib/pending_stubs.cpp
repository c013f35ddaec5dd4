// Temporary stand-ins for functions whose real definitions are still being written elsewhere.
#include "services/services.h"

namespace quorvane::services {

Expected<void> reveal_in_file_manager(const std::filesystem::path&) { return {}; }

}  // namespace quorvane::services

// The main window's two operations, until the main window itself arrives.
#include "lib/main_window.h"

namespace quorvane {

void navigate_main_window(shell::App& app, const url::Url& url) {
  if (auto window = app.get_window(MAIN_WINDOW_LABEL))
    (void)window->navigate(url);
}

void bring_main_window_to_front(shell::App& app) {
  if (auto window = app.get_window(MAIN_WINDOW_LABEL)) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace quorvane

// The process's own command line and folder, until the Linux basics arrive.
#include <fstream>

#include "platform/os.h"

namespace quorvane::os {

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0'))
    args.push_back(arg);
  return args;
}
std::optional<std::string> current_directory() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec)
    return std::nullopt;
  return path.string();
}

}  // namespace quorvane::os
