// The engine the program hands to the core: the real engine is loaded only after every service has
// initialised (so a second instance, which ends in its single-instance service, never loads it),
// tasks posted before then run first and in order, and a real engine that cannot be loaded stops
// the start with its own message.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/deferred_engine.h"

namespace quorvane {
namespace {

using Log = std::vector<std::string>;

// A lock guards the log because the poster thread and the engine loop add entries concurrently.
// snapshot copies the log under the same lock.
struct Record {
  std::mutex mutex;
  Log log;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(entry));
  }
  Log snapshot() {
    std::lock_guard lock(mutex);
    return log;
  }
};

// The real engine: logs its steps and runs posted tasks in its loop, in the order they came.
class LoggingEngine final : public shell::Engine {
 public:
  explicit LoggingEngine(Record& r) : r_(r) {}
  Expected<void> prepare(shell::AppCore&) override {
    r_.add("engine prepare");
    return {};
  }
  Expected<void> start(shell::AppCore&) override {
    r_.add("engine start");
    return {};
  }
  Expected<std::shared_ptr<shell::EngineWindow>> create_window(shell::AppCore&,
                                                               shell::WindowBuildRequest,
                                                               shell::ShellScripts) override {
    // Window creation always fails, and these tests create no window.
    return fail(ErrorKind::Platform, "no windows here");
  }
  // A single monitor, so a test can see that the real engine now answers.
  std::vector<shell::Monitor> monitors() const override { return {shell::Monitor{}}; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs queued tasks until the queue is empty or quit is set, so run returns once every posted
  // task has run. Each task runs outside the lock, which lets a task post more.
  void run_loop() override {
    r_.add("loop");
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        // quit_ is checked before each task, so a quit asked for earlier stops the loop before any
        // task runs.
        if (quit_ || tasks_.empty())
          break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    r_.add("loop ends");
  }
  void quit_loop(int code) override {
    r_.add("quit:" + std::to_string(code));
    std::lock_guard lock(mutex_);
    quit_ = true;
  }

 private:
  Record& r_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

// A service that posts tasks while it initialises, may end the start (as the single-instance
// service does in a second instance) or may ask the application to exit.
class PostingService final : public shell::Service {
 public:
  // Go succeeds, Fail returns an error as a handing-over second instance would, and Exit asks for
  // exit code 3 but still succeeds.
  enum class Then { Go, Fail, Exit };
  PostingService(Record& r, std::string name, Then then = Then::Go)
      : r_(r), name_(std::move(name)), then_(then) {}
  std::string_view name() const override { return name_; }
  Expected<void> initialize(shell::App& app) override {
    r_.add("init:" + name_);
    // Both tasks are posted before any real engine exists, so the deferred engine must hold them.
    for (int i = 1; i <= 2; ++i)
      app.post_task([this, i] { r_.add("task:" + name_ + ":" + std::to_string(i)); });
    if (then_ == Then::Fail)
      return fail(ErrorKind::Platform, name_ + " handed over");
    if (then_ == Then::Exit)
      app.exit(3);
    return {};
  }

 private:
  Record& r_;
  std::string name_;
  Then then_;
};

struct Built {
  std::unique_ptr<shell::AppCore> core;
  Expected<void> started;
};

// The loader logs "load" and then fails with NotFound or returns a LoggingEngine. The services
// start in order: single-instance, then deep-link. The expected logs below show that initialize
// runs both services before calling the loader.
Built build(Record& r, PostingService::Then first_then, bool loads = true) {
  auto engine = std::make_unique<shell::DeferredEngine>(
      [&r, loads]() -> Expected<std::unique_ptr<shell::Engine>> {
        r.add("load");
        if (!loads)
          return fail(ErrorKind::NotFound, "the browser engine module is missing");
        return std::make_unique<LoggingEngine>(r);
      });
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(std::make_unique<PostingService>(r, "single-instance", first_then));
  services.push_back(std::make_unique<PostingService>(r, "deep-link"));
  auto core = std::make_unique<shell::AppCore>(config::AppConfig{}, std::move(engine),
                                               std::move(services), nullptr);
  auto started = core->initialize();
  return {std::move(core), std::move(started)};
}

TEST(DeferredEngine, LoadsTheRealEngineOnlyAfterEveryServiceAndNeverWhenAServiceEndsTheStart) {
  struct Case {
    const char* name;
    PostingService::Then first_then;
    bool loads;
    Log log;
    std::string error;
  } cases[] = {
      {"first instance",
       PostingService::Then::Go,
       true,
       {"init:single-instance", "init:deep-link", "load", "engine prepare", "engine start"},
       ""},
      // A second instance hands over in the first service: nothing of the engine is touched.
      {"second instance",
       PostingService::Then::Fail,
       true,
       {"init:single-instance"},
       "single-instance handed over"},
      {"module missing",
       PostingService::Then::Go,
       false,
       {"init:single-instance", "init:deep-link", "load"},
       "the browser engine module is missing"},
  };
  // A fresh record per case, so each log holds only that case's steps.
  for (const auto& c : cases) {
    Record r;
    auto built = build(r, c.first_then, c.loads);
    EXPECT_EQ(r.snapshot(), c.log) << "Case: " << c.name;
    EXPECT_EQ(built.started ? "" : built.started.error().message, c.error) << "Case: " << c.name;
  }
}

TEST(DeferredEngine, TasksPostedBeforeTheEngineRunFirstInOrderThenTheLaterOnes) {
  Record r;
  auto built = build(r, PostingService::Then::Go);
  ASSERT_TRUE(built.started);
  // Posted after the start, so it must run after every task queued during initialisation.
  built.core->post_task([&r] { r.add("task:later"); });
  EXPECT_EQ(built.core->available_monitors().size(), 1u);  // the real engine answers now
  const int code = built.core->run(
      [&r](shell::App&) -> Expected<void> {
        r.add("setup");
        return {};
      },
      nullptr);
  EXPECT_EQ(code, 0);
  // Setup runs only after every task queued before it, and the loop ends once the queue is empty.
  EXPECT_EQ(r.snapshot(),
            (Log{"init:single-instance", "init:deep-link", "load", "engine prepare", "engine start",
                 "loop", "task:single-instance:1", "task:single-instance:2", "task:deep-link:1",
                 "task:deep-link:2", "task:later", "setup", "loop ends"}));
}

// exit(3) is asked for while the services initialise, before the engine is loaded. The new engine
// then gets quit:3 straight after starting, so its loop runs no task, setup never runs and run
// returns 3. Only the first six entries are checked.
TEST(DeferredEngine, AnExitAskedForBeforeTheEngineExistedEndsItsLoopAtOnce) {
  Record r;
  auto built = build(r, PostingService::Then::Exit);
  ASSERT_TRUE(built.started);
  bool setup_ran = false;
  const int code = built.core->run(
      [&setup_ran](shell::App&) -> Expected<void> {
        setup_ran = true;
        return {};
      },
      nullptr);
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(setup_ran);
  const auto log = r.snapshot();
  EXPECT_EQ(Log(log.begin(), log.begin() + 6),
            (Log{"init:single-instance", "init:deep-link", "load", "engine prepare", "engine start",
                 "quit:3"}));
}

TEST(DeferredEngine, PostsFromAnotherThreadWhileTheEngineLoadsKeepTheirOrderAndNoneIsLost) {
  Record r;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  constexpr int POSTS = 2000;
  shell::App* app = nullptr;
  // The poster waits for go, which is set inside the loader. Its posts therefore race with the
  // handover of the queued tasks to the new engine.
  std::thread poster([&] {
    while (!go)
      std::this_thread::yield();
    for (int i = 0; i < POSTS; ++i)
      app->post_task([&r, i] { r.add(std::to_string(i)); });
    done = true;
  });
  auto engine = std::make_unique<shell::DeferredEngine>(
      [&r, &go]() -> Expected<std::unique_ptr<shell::Engine>> {
        go = true;  // the other thread posts while the engine is being made and handed the queue
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::make_unique<LoggingEngine>(r);
      });
  // No services, so initialize goes straight to loading the engine.
  shell::AppCore core(config::AppConfig{}, std::move(engine), {}, nullptr);
  app = &core;
  ASSERT_TRUE(core.initialize());
  // The join comes before run, so all 2000 posts are queued before the loop starts.
  poster.join();
  ASSERT_TRUE(done);
  (void)core.run(nullptr, nullptr);
  Log numbers;
  for (const auto& entry : r.snapshot()) {
    // Keeps only the numbered entries, which drops lines such as "load" and "loop".
    if (!entry.empty() && std::isdigit(static_cast<unsigned char>(entry[0])))
      numbers.push_back(entry);
  }
  // Every post must appear exactly once, in the order it was made.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(POSTS));
  for (int i = 0; i < POSTS; ++i)
    ASSERT_EQ(numbers[i], std::to_string(i)) << "out of order at " << i;
}

}  // namespace
}  // namespace quorvane
