#pragma once
// A small in-memory application and window that record what behaviour code asks of them. Enough
// for tests of one module; the wiring of the whole program has the fake shell.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quorvane::test {

// Records what the deep-link handling asks of the main window.
class RecordingWindow : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  Expected<void> show() override { return log("show"); }
  Expected<void> hide() override { return log("hide"); }
  Expected<void> set_focus() override { return log("focus"); }
  Expected<void> unminimize() override { return log("unminimize"); }
  Expected<void> navigate(const url::Url& url) override { return log("navigate " + url.href()); }
  Expected<shell::PhysicalSize> inner_size() const override { return shell::PhysicalSize{}; }
  Expected<shell::PhysicalSize> outer_size() const override { return shell::PhysicalSize{}; }
  Expected<shell::PhysicalPosition> outer_position() const override {
    return shell::PhysicalPosition{};
  }
  Expected<bool> is_maximized() const override { return false; }
  Expected<bool> is_minimized() const override { return false; }
  Expected<bool> is_visible() const override { return true; }
  Expected<bool> is_decorated() const override { return true; }
  Expected<bool> is_fullscreen() const override { return false; }
  Expected<double> scale_factor() const override { return 1.0; }
  Expected<void> set_size(shell::PhysicalSize) override { return {}; }
  Expected<void> set_position(shell::PhysicalPosition) override { return {}; }
  Expected<void> maximize() override { return {}; }
  Expected<void> unmaximize() override { return {}; }
  Expected<void> set_fullscreen(bool) override { return {}; }
  Expected<void> set_decorations(bool) override { return {}; }
  void on_window_event(std::function<void(const shell::WindowEvent&)>) override {}

  std::vector<std::string> operations;

 private:
  Expected<void> log(std::string op) {
    operations.push_back(std::move(op));
    return {};
  }
  std::string label_ = "main";
};

class RecordingApp : public shell::App {
 public:
  RecordingApp() {
    config_.identifier = "co.quorvane.desktop";
    config_.plugins["deep-link"] = {{"desktop", {{"schemes", {"quorvane-desktop"}}}}};
  }
  const config::AppConfig& config() const override { return config_; }
  Expected<std::shared_ptr<shell::Window>> build_window(shell::WindowBuildRequest) override {
    return fail(ErrorKind::Platform, "not here");
  }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override {
    return label == "main" ? window : nullptr;
  }
  std::vector<shell::Monitor> available_monitors() const override { return {}; }
  void post_task(std::function<void()> task) override { task(); }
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
  const std::string& invoke_key() const override { return key_; }
  void exit(int) override {}

  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners;

 private:
  config::AppConfig config_;
  std::string key_ = "key";
};

}  // namespace quorvane::test
