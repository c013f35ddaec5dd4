// The process entry's routine. Kept apart from the rest of the start-up so that code which drives
// the start-up on another shell (the wiring tests) does not pull in the platform's shell.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/app.h"
#include "os/os.h"

namespace quorvane::app {

namespace {
constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;
}  // namespace

void run_app() {
  os::harden_process();
  config::AppConfig config;
  auto started = os::run_on_thread_with_stack(CONFIG_THREAD_STACK, "gen-context-init", [&config] {
    try {
      config = config::build_app_config();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the generated configuration context failed during creation: %s\n",
                   e.what());
      std::fflush(stderr);
      std::_Exit(101);
    } catch (...) {
      std::fprintf(stderr, "the generated configuration context failed during creation\n");
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
  if (!started)
    shell::die("unable to create thread with 8MiB stack: " + started.error().message);

  std::exit(run_app_with(shell::make_builder(), std::move(config)));
}

}  // namespace quorvane::app
