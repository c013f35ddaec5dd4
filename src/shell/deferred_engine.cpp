#include "shell/deferred_engine.h"

namespace quorvane::shell {

Expected<void> DeferredEngine::start(AppCore& core) {
  if (real_)
    return {};
  auto loaded = load_();
  if (!loaded)
    return std::unexpected(loaded.error());
  if (!*loaded)
    return fail(ErrorKind::Platform, "the browser engine could not be made");
  real_ = std::move(*loaded);
  if (auto r = real_->prepare(core); !r)
    return r;
  if (auto r = real_->start(core); !r)
    return r;
  // Passed on in batches outside the lock. Another thread may still queue a task meanwhile: it
  // goes with the next batch, and posts go straight to the engine only once the queue is empty,
  // so every thread's tasks keep their order.
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (early_tasks_.empty()) {
        post_target_.store(real_.get(), std::memory_order_release);
        break;
      }
      batch.swap(early_tasks_);
    }
    for (auto& task : batch)
      real_->post(std::move(task));
  }
  if (quit_early_)
    real_->quit_loop(*quit_early_);
  return {};
}

Expected<std::shared_ptr<EngineWindow>> DeferredEngine::create_window(AppCore& core,
                                                                      WindowBuildRequest request,
                                                                      ShellScripts scripts) {
  if (!real_)
    return fail(ErrorKind::Platform, "the browser engine is not loaded");
  return real_->create_window(core, std::move(request), std::move(scripts));
}

std::vector<Monitor> DeferredEngine::monitors() const {
  return real_ ? real_->monitors() : std::vector<Monitor>{};
}

void DeferredEngine::post(std::function<void()> task) {
  Engine* target = post_target_.load(std::memory_order_acquire);
  if (!target) {
    std::lock_guard lock(mutex_);
    target = post_target_.load(std::memory_order_acquire);
    if (!target) {
      early_tasks_.push_back(std::move(task));
      return;
    }
  }
  target->post(std::move(task));
}

void DeferredEngine::run_loop() {
  if (real_)
    real_->run_loop();
}

void DeferredEngine::quit_loop(int exit_code) {
  if (real_)
    real_->quit_loop(exit_code);
  else
    quit_early_ = exit_code;
}

}  // namespace quorvane::shell
