#pragma once
// A small in-memory application and window that record what behaviour code asks of them. Enough
// for tests of one module; the wiring of the whole program has the fake shell.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "support/fake_window.h"
#include "support/stub_app.h"

namespace quorvane::test {

// Set up for the deep-link and download handling: its identifier, its scheme and a "main" window.
class RecordingApp : public StubApp {
 public:
  RecordingApp() {
    config_.identifier = std::string(build::IDENTIFIER);
    config_.plugins.deep_link.desktop.schemes = {std::string(build::DEEP_LINK_SCHEME)};
    add_window(window);
  }

  // "main", recording what it is asked for.
  const std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
};

}  // namespace quorvane::test
