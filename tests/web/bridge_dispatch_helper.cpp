// The program's real bridge dispatcher behind a line protocol, so the page scripts can be tested
// against it from a browser: each line on standard input is one relay message, each line on
// standard output the reply text for the page, or "null" when the program does not answer.
//
//   bridge_dispatch_helper SITE_URL RUN_KEY

#include <iostream>
#include <optional>
#include <string>

#include "services/bridge.h"
#include "support/stub_app.h"

namespace {

using namespace quorvane;

// Only what the dispatcher asks of the application: the configuration and the run's key.
class BridgeOnlyApp final : public test::StubApp {
 public:
  BridgeOnlyApp(std::string site, std::string key) : StubApp({}, std::move(key)) {
    config_.frontend_dist = std::move(site);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bridge_dispatch_helper SITE_URL RUN_KEY\n";
    return 2;
  }
  BridgeOnlyApp app(argv[1], argv[2]);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::optional<std::string> reply;
    if (auto request = services::parse_bridge_message(line, "main")) {
      services::dispatch_invoke(app, *request, [&](shell::InvokeResponse response) {
        reply = services::encode_bridge_reply(*request, response);
      });
    }
    std::cout << (reply ? *reply : "null") << std::endl;
  }
  return 0;
}
