// Temporary stand-ins for the parts of the program that are still being written. Each block below
// is one owner's: when the real definition lands, delete that block (and nothing else). They do as
// little as the program can run with: services that do nothing, hooks that allow, no deep links,
// no updates.

#include <string>
#include <string_view>

#include "lib/deep_links.h"
#include "lib/downloads.h"
#include "navigation/navigation.h"
#include "offline/offline.h"
#include "services/services.h"
#include "updates/update_flow.h"

namespace quorvane {
namespace pending_detail {

// A service with a name and no behaviour.
class NamedService final : public shell::Service {
 public:
  explicit NamedService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace pending_detail

// ---- single instance (src/services/single_instance.cpp) ------------------------------------
namespace services {
std::unique_ptr<shell::Service> make_single_instance_service(HandoverCallback) {
  return std::make_unique<pending_detail::NamedService>("single-instance");
}
}  // namespace services

// ---- deep-link service (src/services/deep_link.cpp) ----------------------------------------
namespace services {
std::unique_ptr<shell::Service> make_deep_link_service() {
  return std::make_unique<pending_detail::NamedService>("deep-link");
}
Expected<std::optional<std::vector<url::Url>>> current_deep_links(shell::App&) {
  return std::optional<std::vector<url::Url>>{};
}
void on_deep_links(shell::App&, std::function<void(const std::vector<url::Url>&)>) {}
void examine_handover_args(shell::App&, const std::vector<std::string>&) {}
}  // namespace services

// ---- window state (src/services/window_state.cpp) ------------------------------------------
namespace services {
std::unique_ptr<shell::Service> make_window_state_service() {
  return std::make_unique<pending_detail::NamedService>("window-state");
}
Expected<void> restore_state(shell::App&, shell::Window&, std::uint32_t) {
  return {};
}
}  // namespace services

// ---- downloads (src/lib/downloads.cpp) -----------------------------------------------------
bool handle_download(shell::App&, Shared&, shell::Window&, shell::DownloadEvent&) {
  return true;
}
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::string& file_name) {
  return folder / file_name;
}

// ---- program's deep-link handling (src/lib/deep_links.cpp) ---------------------------------
void handle_deep_links(shell::App&, const std::vector<url::Url>&, const std::string&,
                       const url::Url&) {}

}  // namespace quorvane
