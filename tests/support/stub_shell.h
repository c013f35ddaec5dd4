#pragma once
// An application that does nothing and answers with neutral values. Tests and benchmarks derive
// from it and override only what they observe or drive; their windows are test::FakeWindow.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quorvane::test {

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
