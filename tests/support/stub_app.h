#pragma once
// A small application double for tests of one module and for benchmarks; they derive from it and
// override only what they observe or drive. Its windows are test::FakeWindow (fake_window.h); the
// wiring of the whole program has the fake shell (fake_engine.h).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quorvane::test {

// An application in memory: the windows and monitors a test gives it, named events delivered at
// once to the listeners (and kept in emitted), tasks run at once on the calling thread (task
// posters, for background work, drop theirs). It builds no windows of its own.
class StubApp : public shell::App {
 public:
  explicit StubApp(config::AppConfig config = {}, std::string key = "key")
      : config_(std::move(config)), key_(std::move(key)) {}
  const config::AppConfig& config() const override { return config_; }
  Expected<std::shared_ptr<shell::Window>> build_window(shell::WindowBuildRequest) override {
    return fail(ErrorKind::Platform, "no windows here");
  }

  // Windows by label; any thread may add, remove and look up.
  void add_window(std::shared_ptr<shell::Window> window) {
    std::lock_guard lock(mutex_);
    auto label = window->label();
    windows_.insert_or_assign(std::move(label), std::move(window));
  }
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    windows_.erase(std::string(label));
  }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<shell::Monitor> available_monitors() const override { return monitors; }

  void post_task(std::function<void()> task) override { task(); }
  void emit(std::string_view event, std::string payload) override {
    emitted.emplace_back(std::string(event), payload);
    for (auto& [name, listener] : listeners_) {
      if (name == event)
        listener(payload);
    }
  }
  void listen(std::string_view event, std::function<void(const std::string&)> listener) override {
    listeners_.emplace_back(std::string(event), std::move(listener));
  }
  const std::string& invoke_key() const override { return key_; }
  void exit(int) override {}

  std::vector<shell::Monitor> monitors;
  // Every event emitted, with its payload, in order.
  std::vector<std::pair<std::string, std::string>> emitted;

 protected:
  config::AppConfig config_;
  std::string key_;

 private:
  mutable std::mutex mutex_;  // guards windows_
  std::map<std::string, std::shared_ptr<shell::Window>> windows_;
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> listeners_;
};

// Only the configuration and the state registry: nothing runs on the main thread, so posted tasks
// are dropped; the run key is empty.
class TasklessApp final : public StubApp {
 public:
  explicit TasklessApp(config::AppConfig config) : StubApp(std::move(config), "") {}
  void post_task(std::function<void()>) override {}
};

}  // namespace quorvane::test
