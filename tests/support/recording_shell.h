#pragma once
// A small in-memory application and window that record what behaviour code asks of them. Enough
// for tests of one module; the wiring of the whole program has the fake shell.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_window.h"
#include "support/stub_shell.h"

namespace quorvane::test {

class RecordingApp : public StubApp {
 public:
  RecordingApp() {
    config_.identifier = "co.quorvane.desktop";
    config_.plugins.deep_link.desktop.schemes = {"quorvane-desktop"};
  }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override {
    return label == "main" ? window : nullptr;
  }
  void emit(std::string_view event, std::string payload) override {
    emitted.emplace_back(std::string(event), payload);
    for (auto& [name, listener] : listeners) {
      if (name == event)
        listener(payload);
    }
  }
  void listen(std::string_view event, std::function<void(const std::string&)> listener) override {
    listeners.emplace_back(std::string(event), std::move(listener));
  }

  // "main", recording what it is asked for.
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners;
};

}  // namespace quorvane::test
