// Hand-over latency: from starting a second instance with a sign-in callback to the first
// instance's navigation to "/callback", against starting and reaping /bin/true in the same run.
//
//   handover_bench RUNS [SECOND_INSTANCE_PROGRAM]
//
// The first instance is this process, running the program's own single-instance and deep-link
// services and its deep-link handling; it records the moment the main window is told to navigate.
// The second instance is this program again (or the given one), which hands over and exits.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/deep_link_handling.h"
#include "build_settings.h"
#include "services/deep_link.h"
#include "services/single_instance.h"
#include "shell/shell.h"
#include "support/fake_window.h"
#include "support/stub_app.h"

extern char** environ;

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

const std::string CALLBACK_LINK =
    std::string(build::DEEP_LINK_SCHEME) + "://callback?code=abc&state=xyz";

// A main thread with a task queue, as the shell's event loop provides it.
class BenchApp final : public test::StubApp {
 public:
  BenchApp() : StubApp({}, "bench") {
    config_.identifier = std::string(build::IDENTIFIER);
    config_.plugins.deep_link.desktop.schemes = {std::string(build::DEEP_LINK_SCHEME)};
  }
  void post_task(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

  // Runs main-thread tasks until done() holds or the deadline passes.
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); }))
        return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The second instance: the single-instance service finds the first, hands over and ends the
// process with exit code 0.
int run_second_instance() {
  BenchApp app;
  auto service = services::make_single_instance_service(app::handle_handover);
  (void)service->initialize(app);
  std::fprintf(stderr, "handover: the second instance found no first instance\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Marked through the environment: the command line must stay the program and the link alone.
  if (std::getenv("HANDOVER_BENCH_SECOND"))
    return run_second_instance();
  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string second = argc >= 3 ? argv[2] : self;

  // A private runtime folder of our own, so a running copy of the program is never disturbed.
  std::string runtime = (std::filesystem::temp_directory_path() / "handover-bench-XXXXXX").string();
  if (!mkdtemp(runtime.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HANDOVER_BENCH_SECOND", "1", 1);  // for the children; this process has read it already

  BenchApp app;
  std::optional<Clock::time_point> navigated;
  std::string target;
  shell::WindowBuildRequest main_window;
  main_window.config.label = "main";
  main_window.hooks.navigation = [&](const url::Url& url) {
    navigated = Clock::now();
    target = url.href();
    return true;
  };
  app.add_window(std::make_shared<test::FakeWindow>(std::move(main_window)));
  auto single = services::make_single_instance_service(app::handle_handover);
  auto deep = services::make_deep_link_service();
  if (!single->initialize(app) || !deep->initialize(app))
    return 1;
  const auto site = *url::parse("https://app.quorvane.example/");
  services::on_deep_links(app, [&](const std::vector<url::Url>& urls) {
    app::handle_deep_links(app, urls, std::string(build::DEEP_LINK_SCHEME), site);
  });

  std::vector<double> handover, baseline;
  for (int i = 0; i < runs; ++i) {
    navigated.reset();
    const auto start = Clock::now();
    pid_t pid = spawn({second, CALLBACK_LINK});
    if (pid < 0 ||
        !app.run_until([&] { return navigated.has_value(); }, start + std::chrono::seconds(15))) {
      std::fprintf(stderr, "handover: run %d saw no navigation\n", i);
      return 1;
    }
    handover.push_back(std::chrono::duration<double, std::milli>(*navigated - start).count());
    if (reap(pid) != 0) {
      std::fprintf(stderr, "handover: the second instance did not exit with 0\n");
      return 1;
    }
    if (target != "https://app.quorvane.example/callback?code=abc") {
      std::fprintf(stderr, "handover: navigated to %s\n", target.c_str());
      return 1;
    }

    const auto base_start = Clock::now();
    pid_t trivial = spawn({"/bin/true"});
    if (trivial < 0 || reap(trivial) != 0)
      return 1;
    baseline.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - base_start).count());
  }
  std::filesystem::remove_all(runtime);

  const double ours = median_ms(handover), base = median_ms(baseline);
  std::printf("handover: median %.2f ms from start to navigation over %d runs (%s)\n", ours, runs,
              second == self ? "second instance: the services alone" : second.c_str());
  std::printf("handover: /bin/true start and exit median %.2f ms; the hand-over adds %.2f ms\n",
              base, ours - base);
  // As every BENCH line: above 1 would be faster than the baseline. A hand-over starts a whole
  // second process, so this stays below 1; the closer to 1, the less the hand-over adds.
  std::printf("BENCH handover: ratio=%.3f\n", base / ours);
  return 0;
}
