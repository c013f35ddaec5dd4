// The GTK application: builder, main loop on the main thread, task posting, named events,
// application state and window lookup by label.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/linux/gtk/gtk_shell.h"
#include "platform/os.h"

namespace quorvane::gtk_shell {
namespace {

struct Task {
  std::function<void()> body;
};

gboolean run_task(gpointer data) {
  static_cast<Task*>(data)->body();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

// Set once, when the application is built on the main thread.
std::thread::id main_thread_id;

// The profile holds the site's session cookies and stored data: its folders are owner-only
// whatever the umask, made so from the start (never open for a moment), and closed again when an
// earlier run left them open. The files inside cannot be reached through them by anyone else.
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST)
    ::chmod(folder.c_str(), 0700);
}

}  // namespace

void check_main_thread([[maybe_unused]] const char* operation) {
#ifndef NDEBUG
  if (main_thread_id != std::thread::id() && std::this_thread::get_id() != main_thread_id) {
    std::fprintf(stderr, "window shell: %s called off the main thread\n", operation);
    std::abort();
  }
#endif
}

GtkShellApp::GtkShellApp(config::AppConfig config,
                         std::vector<std::unique_ptr<shell::Service>> services,
                         shell::InvokeHandler invoke_handler)
    : config_(std::move(config)),
      services_(std::move(services)),
      invoke_handler_(std::move(invoke_handler)) {
  main_thread_id = std::this_thread::get_id();
}

GtkShellApp::~GtkShellApp() = default;

Expected<void> GtkShellApp::initialize_services() {
  auto key = shell::make_invoke_key();
  if (!key)
    return std::unexpected(key.error());
  invoke_key_ = std::move(*key);
  for (const auto& service : services_) {
    if (auto r = service->initialize(*this); !r)
      return r;
  }
  return {};
}

WebKitWebContext* GtkShellApp::web_context() {
  if (context_)
    return context_.get();
  auto data = os::data_folder();
  if (data) {
    auto base = *data / config_.identifier;
    const char* cache_env = g_get_user_cache_dir();
    auto cache = std::filesystem::path(cache_env ? cache_env : (base / "cache").c_str()) /
                 config_.identifier;
    for (const auto& folder : {base, base / "webview", cache, cache / "webview"})
      make_private_folder(folder);
    auto data_dir = (base / "webview").string();
    auto cache_dir = (cache / "webview").string();
    data_manager_ = GObjectPtr<WebKitWebsiteDataManager>(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    // Without persistent storage the cookie jar lives in memory and sign-ins end with the run.
    auto cookies = (base / "webview" / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager_.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    // No home folder to keep a profile in: the default profile of the engine.
    data_manager_ = GObjectPtr<WebKitWebsiteDataManager>(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, nullptr)));
  }
  context_ = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  // The remote site's pages run in sandboxed web processes, as they do on Windows.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  connect_request_policy(*this, context_.get());
  connect_downloads(*this, context_.get());
  connect_download_ui(*this, context_.get());
  connect_site_permissions(*this, context_.get());
  return context_.get();
}

Expected<std::shared_ptr<shell::Window>> GtkShellApp::build_window(
    shell::WindowBuildRequest request) {
  check_main_thread("build_window");
  const std::string label = request.config.label;
  if (windows_.contains(label))
    return fail(ErrorKind::Platform, "a window labelled \"" + label + "\" already exists");
  std::vector<std::string> service_scripts;
  for (const auto& service : services_) {
    for (auto& script : service->page_scripts())
      service_scripts.push_back(std::move(script));
  }
  auto window = std::make_shared<GtkShellWindow>(*this, std::move(request), service_scripts);
  windows_.emplace(label, window);
  for (const auto& service : services_)
    service->on_window_created(*this, *window);
  window->load_start();
  return std::static_pointer_cast<shell::Window>(window);
}

std::shared_ptr<shell::Window> GtkShellApp::get_window(std::string_view label) const {
  check_main_thread("get_window");
  auto it = windows_.find(label);
  if (it == windows_.end())
    return nullptr;
  return it->second;
}

GtkShellWindow* GtkShellApp::window_for_view(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->web_view() == view)
      return window.get();
  }
  return nullptr;
}

std::vector<shell::Monitor> GtkShellApp::available_monitors() const {
  std::vector<shell::Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr)
    return monitors;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    shell::Monitor m;
    m.name = model ? model : "monitor-" + std::to_string(i);
    m.position = {area.x * scale, area.y * scale};
    m.size = {static_cast<std::uint32_t>(area.width * scale),
              static_cast<std::uint32_t>(area.height * scale)};
    m.scale_factor = scale;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

void GtkShellApp::post_task(std::function<void()> task) {
  // g_idle_add is safe from any thread; the default main context runs the task on the main one.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
}

void GtkShellApp::emit(std::string_view event, std::string payload) {
  post_task([this, name = std::string(event), payload = std::move(payload)] {
    auto it = listeners_.find(name);
    if (it == listeners_.end())
      return;
    auto listeners = it->second;  // a listener may add listeners
    for (auto& listener : listeners)
      listener(payload);
  });
}

void GtkShellApp::listen(std::string_view event,
                         std::function<void(const std::string& payload)> listener) {
  listeners_[std::string(event)].push_back(std::move(listener));
}

void GtkShellApp::exit(int code) {
  exit_code_ = code;
  if (quitting_)
    return;
  quitting_ = true;
  shell::RunEvent requested;
  requested.kind = shell::RunEventKind::ExitRequested;
  requested.exit_code = code;
  deliver(requested);
  gtk_main_quit();
}

void GtkShellApp::deliver(const shell::RunEvent& event) {
  for (const auto& service : services_)
    service->on_run_event(*this, event);
  if (on_run_event_)
    on_run_event_(*this, event);
}

void GtkShellApp::window_destroyed(GtkShellWindow& window) {
  auto it = windows_.find(window.label());
  if (it == windows_.end())
    return;
  closed_.push_back(it->second);
  windows_.erase(it);
  // The last window gone ends the application; nothing holds it open.
  if (windows_.empty() && !quitting_) {
    quitting_ = true;
    shell::RunEvent requested;
    requested.kind = shell::RunEventKind::ExitRequested;
    deliver(requested);
    gtk_main_quit();
  }
}

int GtkShellApp::run(shell::SetupHook setup, shell::RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  post_task([this, setup = std::move(setup)] {
    if (setup) {
      if (auto r = setup(*this); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().message.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    shell::RunEvent ready;
    ready.kind = shell::RunEventKind::Ready;
    deliver(ready);
  });
  if (!quitting_)
    gtk_main();
  shell::RunEvent done;
  done.kind = shell::RunEventKind::Exit;
  deliver(done);
  return exit_code_;
}

namespace {

class GtkApplication final : public shell::Application {
 public:
  GtkApplication(std::unique_ptr<GtkShellApp> app, shell::SetupHook setup)
      : app_(std::move(app)), setup_(std::move(setup)) {}
  shell::App& handle() override { return *app_; }
  int run(shell::RunEventCallback on_run_event) override {
    return app_->run(std::move(setup_), std::move(on_run_event));
  }

 private:
  std::unique_ptr<GtkShellApp> app_;
  shell::SetupHook setup_;
};

class GtkBuilder final : public shell::Builder {
 public:
  shell::Builder& add_service(std::unique_ptr<shell::Service> service) override {
    services_.push_back(std::move(service));
    return *this;
  }
  shell::Builder& setup(shell::SetupHook hook) override {
    setup_ = std::move(hook);
    return *this;
  }
  shell::Builder& invoke_handler(shell::InvokeHandler handler) override {
    invoke_handler_ = std::move(handler);
    return *this;
  }
  Expected<std::unique_ptr<shell::Application>> build(config::AppConfig config) override {
    const std::string identifier = config.identifier, product_name = config.product_name;
    auto app = std::make_unique<GtkShellApp>(std::move(config), std::move(services_),
                                             std::move(invoke_handler_));
    // Services first: a second instance hands over and ends here, before it opens the display
    // or loads anything of the engine, so a link followed from anywhere reaches the running
    // window quickly.
    if (auto r = app->initialize_services(); !r)
      return std::unexpected(r.error());
    if (!gtk_init_check(nullptr, nullptr))
      return fail(ErrorKind::Platform, "cannot open the display (is DISPLAY set?)");
    // The icon at the sizes window managers and task bars pick from: the same drawing the
    // installed icon theme files are made from.
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128}) {
      if (GdkPixbuf* icon = make_window_icon(size))
        icons = g_list_append(icons, icon);
    }
    if (icons != nullptr) {
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_set_prgname(identifier.c_str());
    g_set_application_name(product_name.c_str());
    return std::unique_ptr<shell::Application>(
        std::make_unique<GtkApplication>(std::move(app), std::move(setup_)));
  }

 private:
  std::vector<std::unique_ptr<shell::Service>> services_;
  shell::SetupHook setup_;
  shell::InvokeHandler invoke_handler_;
};

}  // namespace
}  // namespace quorvane::gtk_shell

namespace quorvane::shell {
std::unique_ptr<Builder> make_builder() {
  return std::make_unique<gtk_shell::GtkBuilder>();
}
}  // namespace quorvane::shell
