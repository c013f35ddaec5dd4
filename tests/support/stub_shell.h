#pragma once
// A window and an application that do nothing and answer with neutral values. Tests and
// benchmarks derive from them and override only what they observe or drive.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quorvane::test {

class StubWindow : public shell::Window {
 public:
  explicit StubWindow(std::string label = "main") : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Expected<void> show() override { return {}; }
  Expected<void> hide() override { return {}; }
  Expected<void> set_focus() override { return {}; }
  Expected<void> unminimize() override { return {}; }
  Expected<void> navigate(const url::Url&) override { return {}; }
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

 private:
  std::string label_;
};

// No windows, no monitors, no events; tasks run at once on the calling thread.
class StubApp : public shell::App {
 public:
  explicit StubApp(config::AppConfig config = {}, std::string key = "key")
      : config_(std::move(config)), key_(std::move(key)) {}
  const config::AppConfig& config() const override { return config_; }
  Expected<std::shared_ptr<shell::Window>> build_window(shell::WindowBuildRequest) override {
    return fail(ErrorKind::Platform, "no windows here");
  }
  std::shared_ptr<shell::Window> get_window(std::string_view) const override { return nullptr; }
  std::vector<shell::Monitor> available_monitors() const override { return {}; }
  void post_task(std::function<void()> task) override { task(); }
  void emit(std::string_view, std::string) override {}
  void listen(std::string_view, std::function<void(const std::string&)>) override {}
  const std::string& invoke_key() const override { return key_; }
  void exit(int) override {}

 protected:
  config::AppConfig config_;
  std::string key_;
};

}  // namespace quorvane::test
