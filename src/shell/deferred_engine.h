#pragma once
// The engine a program hands to the core: it loads the real engine only when the core starts it,
// after the services. A second instance ends during the services, so it never loads the browser
// engine (on Linux a module of its own, whose libraries cost far more than the hand-over itself).
// Tasks posted before then are kept and passed on, in order, once the real engine runs.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/app_core.h"

namespace quorvane::shell {

class DeferredEngine final : public Engine {
 public:
  // Makes the real engine; called at most once, on the main thread, from start().
  using Loader = std::function<Expected<std::unique_ptr<Engine>>()>;

  explicit DeferredEngine(Loader load) : load_(std::move(load)) {}

  // Loads the real engine, prepares and starts it, then hands it the tasks posted so far.
  [[nodiscard]] Expected<void> start(AppCore& core) override;
  [[nodiscard]] Expected<std::shared_ptr<EngineWindow>> create_window(
      AppCore& core, WindowBuildRequest request, ShellScripts scripts) override;
  std::vector<Monitor> monitors() const override;
  void post(std::function<void()> task) override;
  void run_loop() override;
  void quit_loop(int exit_code) override;

 private:
  Loader load_;
  std::unique_ptr<Engine> real_;   // main thread only
  std::optional<int> quit_early_;  // quit_loop() before the real engine existed
  // Set (under mutex_) once every early task has been passed on; from then on posts go straight
  // to the real engine.
  std::atomic<Engine*> post_target_{nullptr};
  std::mutex mutex_;
  std::vector<std::function<void()>> early_tasks_;  // guarded by mutex_
};

}  // namespace quorvane::shell
