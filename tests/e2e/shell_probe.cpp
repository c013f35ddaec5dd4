// A small program on the real GTK + WebKitGTK shell that prints what the window's hooks are told,
// one line each, so shell tests can check the wiring against the real engine:
//   navigation <url>            (asked; refused when the URL contains --deny's text)
//   page_load started|finished <url>
//   new_window <url>
//   download requested|finished <url>
// Usage: shell_probe START_URL [--deny TEXT] [--navigate-from-thread URL]
#include <cstdio>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "platform/linux/gtk/engine.h"
#include "shell/app_core.h"
#include "shell/shell.h"

using namespace quorvane;

namespace {

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s START_URL [--deny TEXT] [--navigate-from-thread URL]\n",
                 argv[0]);
    return 2;
  }
  auto start = url::parse(argv[1]);
  if (!start) {
    std::fprintf(stderr, "not a URL: %s\n", argv[1]);
    return 2;
  }
  std::string deny, later;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--deny")
      deny = argv[i + 1];
    else if (flag == "--navigate-from-thread")
      later = argv[i + 1];
  }

  // The adapter linked in directly rather than opened as the program's module.
  auto builder = std::make_unique<shell::CoreBuilder>([] { return gtk::make_engine(); });
  builder->setup([&](shell::App& app) -> Expected<void> {
    shell::WindowBuildRequest request;
    request.config = *app.config().find_window("main");
    request.start_url = *start;
    request.zoom_hotkeys = true;
    request.hooks.navigation = [&](const url::Url& u) {
      bool allow = deny.empty() || u.serialize().find(deny) == std::string::npos;
      line(std::string("navigation ") + u.serialize() + (allow ? "" : " refused"));
      return allow;
    };
    request.hooks.page_load = [](const url::Url& u, shell::PageLoadKind kind) {
      line(std::string("page_load ") +
           (kind == shell::PageLoadKind::Started ? "started " : "finished ") + u.serialize());
    };
    request.hooks.new_window = [](const shell::NewWindowRequest& r) {
      line("new_window " + r.url.serialize() + (r.user_initiated ? " user" : ""));
      return shell::NewWindowResponse::Deny;
    };
    request.hooks.download = [](shell::Window&, shell::DownloadEvent& e) {
      line(std::string("download ") +
           (e.kind == shell::DownloadEvent::Kind::Requested ? "requested " : "finished ") + e.url);
      return false;
    };
    auto window = app.build_window(std::move(request));
    if (!window)
      return std::unexpected(window.error());
    (void)(*window)->show();
    if (!later.empty()) {
      // A worker reaches the window only through a task on the main thread.
      std::thread([&app, target = *url::parse(later)] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        app.post_task([&app, target] {
          if (auto w = app.get_window("main"))
            (void)w->navigate(target);
        });
      }).detach();
    }
    return {};
  });
  auto application = builder->build(config::build_app_config());
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().message.c_str());
    return 1;
  }
  return (*application)->run([](shell::App&, const shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::Exit)
      line("exit");
  });
}
