// The GTK engine behind the application core: the main loop on the main thread, task posting,
// the monitors and the browser context the windows share.
#include <glib-unix.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/engine.h"

namespace quorvane::gtk {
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

// The profile holds the site's session cookies and stored data: its folders are owner-only
// whatever the umask, made so from the start (never open for a moment), and closed again when an
// earlier run left them open. The files inside cannot be reached through them by anyone else.
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST)
    ::chmod(folder.c_str(), 0700);
}

// The desktop's way to end a program (log-out, shutdown, `kill`, Ctrl+C in a terminal, a closed
// terminal): the same orderly end as closing the window, exit step included, so nothing the exit
// step keeps (the window's state) is lost. The windows close once the events already queued
// (a last resize, a move) have been handled, so they are closed as they are.
gboolean close_windows(gpointer data) {
  static_cast<GtkEngine*>(data)->close_windows();
  return G_SOURCE_REMOVE;
}

gboolean on_end_signal(gpointer data) {
  if (GdkDisplay* display = gdk_display_get_default())
    gdk_display_sync(display);
  g_idle_add_full(G_PRIORITY_LOW, close_windows, data, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkEngine::GtkEngine() = default;

GtkEngine::~GtkEngine() = default;

Expected<void> GtkEngine::start(shell::AppCore& core) {
  core_ = &core;
  // Only now, after the services: a second instance has handed over and ended before it opens
  // the display or loads anything of the engine, so a link followed from anywhere reaches the
  // running window quickly.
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
  g_set_prgname(core.config().identifier.c_str());
  g_set_application_name(core.config().product_name.c_str());
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal, on_end_signal, this);
  return {};
}

WebKitWebContext* GtkEngine::web_context() {
  if (context_)
    return context_.get();
  if (auto profile = core().profile_folder()) {
    const auto& base = *profile;
    const char* cache_env = g_get_user_cache_dir();
    auto cache = std::filesystem::path(cache_env ? cache_env : (base / "cache").c_str()) /
                 config().identifier;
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
  connect_site_permissions(*this, context_.get());
  return context_.get();
}

Expected<std::shared_ptr<shell::EngineWindow>> GtkEngine::create_window(
    shell::AppCore& core, shell::WindowBuildRequest request, shell::ShellScripts scripts) {
  core_ = &core;
  auto window = std::make_shared<GtkShellWindow>(*this, std::move(request), scripts);
  windows_.push_back(window);
  return std::static_pointer_cast<shell::EngineWindow>(window);
}

GtkShellWindow* GtkEngine::window_for_view(WebKitWebView* view) const {
  for (const auto& weak : windows_) {
    auto window = weak.lock();
    if (window && !window->destroyed && window->web_view() == view)
      return window.get();
  }
  return nullptr;
}

std::vector<shell::Monitor> GtkEngine::monitors() const {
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

void GtkEngine::close_windows() {
  bool closing = false;
  for (const auto& weak : std::vector(windows_)) {
    if (auto window = weak.lock(); window && !window->destroyed) {
      window->close_as_requested();
      closing = true;
    }
  }
  // With no window left to close, the run ends all the same.
  if (!closing)
    core().request_exit(std::nullopt);
}

void GtkEngine::post(std::function<void()> task) {
  // g_idle_add is safe from any thread; the default main context runs the task on the main one.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
}

void GtkEngine::run_loop() {
  if (!quit_)
    gtk_main();
}

void GtkEngine::quit_loop(int) {
  quit_ = true;
  gtk_main_quit();
}

}  // namespace quorvane::gtk

namespace quorvane::gtk {
std::unique_ptr<shell::Engine> make_engine() {
  return std::make_unique<GtkEngine>();
}
}  // namespace quorvane::gtk
