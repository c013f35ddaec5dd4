#pragma once
// A small in-memory application and window that record what behaviour code asks of them. Enough
// for tests of one module; the wiring of the whole program has the fake shell.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/stub_shell.h"

namespace quorvane::test {

// Records what the deep-link handling asks of the main window.
class RecordingWindow : public StubWindow {
 public:
  Expected<void> show() override { return log("show"); }
  Expected<void> hide() override { return log("hide"); }
  Expected<void> set_focus() override { return log("focus"); }
  Expected<void> unminimize() override { return log("unminimize"); }
  Expected<void> navigate(const url::Url& url) override { return log("navigate " + url.href()); }

  std::vector<std::string> operations;

 private:
  Expected<void> log(std::string op) {
    operations.push_back(std::move(op));
    return {};
  }
};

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

  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners;
};

}  // namespace quorvane::test
