// The opener service: hands URLs and files to the desktop, and places the link interceptor into
// every page of the window.

#include <memory>
#include <string>
#include <vector>

#include "os/os.h"
#include "services/opener.h"
#include "web_scripts.h"

namespace quorvane::services {
namespace {

class OpenerService final : public shell::Service {
 public:
  std::string_view name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override {
    return {std::string(web::LINK_INTERCEPTOR_JS)};
  }
};

}  // namespace

std::unique_ptr<shell::Service> make_opener_service() {
  return std::make_unique<OpenerService>();
}

Expected<void> open_externally(std::string_view url) {
  // The handler is whatever the desktop has registered for the URL's scheme; the program never
  // names one, and does not wait for it.
  return os::open_with_default_handler(url);
}

Expected<void> reveal_in_file_manager(const std::filesystem::path& file) {
  return os::reveal_in_file_manager(file);
}

}  // namespace quorvane::services
