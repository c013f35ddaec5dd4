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

// ---- opener (src/services/opener.cpp) ------------------------------------------------------
namespace services {
std::unique_ptr<shell::Service> make_opener_service() {
  return std::make_unique<pending_detail::NamedService>("opener");
}
Expected<void> open_externally(std::string_view) {
  return {};
}
Expected<void> reveal_in_file_manager(const std::filesystem::path&) {
  return {};
}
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

// ---- updater service (src/services/updater/) -----------------------------------------------
namespace services {
Expected<std::unique_ptr<shell::Service>> make_updater_service(const nlohmann::json&) {
  return std::unique_ptr<shell::Service>(std::make_unique<pending_detail::NamedService>("updater"));
}
}  // namespace services

// ---- page bridge (src/services/bridge.cpp) -------------------------------------------------
namespace services {
// Answers nothing: the page's promise stays pending.
void dispatch_invoke(shell::App&, const shell::InvokeRequest&, shell::InvokeResponder) {}
}  // namespace services

// ---- navigation policy (src/navigation) ----------------------------------------------------
NavigationDecision decide_navigation(const url::Url&, const Shared&) {
  return NavigationDecision{true, {}};
}
bool is_payment_url(const url::Url&) {
  return false;
}
void record_page_load(const url::Url&, shell::PageLoadKind, Shared&) {}
shell::NewWindowResponse decide_new_window(shell::App&, const url::Url&) {
  return shell::NewWindowResponse::Allow;
}
bool navigation_hook(shell::App&, const std::shared_ptr<Shared>&, const url::Url&) {
  return true;
}

// ---- offline page (src/offline) ------------------------------------------------------------
const char* const OFFLINE_PAGE_HTML = "<!doctype html><title>Offline</title>";
url::Url offline_page_url() {
  return *url::parse("data:text/html,offline");
}
bool site_reachable(const url::Url&) {
  return true;
}
void check_site_at_start(shell::App&) {}
void retry_from_offline_page(shell::App&) {}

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

// ---- update flow (src/updates) -------------------------------------------------------------
void start_update_check(shell::App&) {}
void run_update_task(shell::App&) {}
void install_pending_on_exit(shell::App&) {}

}  // namespace quorvane
