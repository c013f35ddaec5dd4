#pragma once
// The window shell on GTK 3 + WebKitGTK 4.1: internal types shared by the files of this folder.
// app.cpp: builder, event loop, tasks, events, state; window.cpp: the window and its web view;
// navigation.cpp: navigation, new-window and page-load wiring; request_policy.cpp: the web-process
// extension that decides top-level requests early (web_extension/); downloads.cpp: download wiring;
// bridge.cpp: the page-call transport; icon.cpp and icon_drawing.cpp: the window icon;
// keys.cpp and find_bar.cpp: the browser's shortcuts and the find bar; permissions.cpp: permission
// prompts and remembered answers; download_ui.cpp: the download panel; dialogs.cpp: page dialogs;
// test_trust.cpp: the tests' certificate authority (test builds only).
//
// Everything here runs on the main thread, except GtkShellApp::post_task() and emit().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quorvane::gtk_shell {

// Owns one reference to a GObject.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopt) : ptr_(adopt) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_)
      g_object_unref(ptr_);
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

class GtkShellApp;

class GtkShellWindow final : public shell::Window {
 public:
  GtkShellWindow(GtkShellApp& app, shell::WindowBuildRequest request,
                 const std::vector<std::string>& service_scripts);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  Expected<void> show() override;
  Expected<void> hide() override;
  Expected<void> set_focus() override;
  Expected<void> unminimize() override;
  Expected<void> navigate(const url::Url& url) override;

  Expected<shell::PhysicalSize> inner_size() const override;
  Expected<shell::PhysicalSize> outer_size() const override;
  Expected<shell::PhysicalPosition> outer_position() const override;
  Expected<bool> is_maximized() const override;
  Expected<bool> is_minimized() const override;
  Expected<bool> is_visible() const override;
  Expected<bool> is_decorated() const override;
  Expected<bool> is_fullscreen() const override;
  Expected<double> scale_factor() const override;
  Expected<void> set_size(shell::PhysicalSize inner) override;
  Expected<void> set_position(shell::PhysicalPosition outer) override;
  Expected<void> maximize() override;
  Expected<void> unmaximize() override;
  Expected<void> set_fullscreen(bool on) override;
  Expected<void> set_decorations(bool on) override;
  void on_window_event(std::function<void(const shell::WindowEvent&)> handler) override;

  GtkShellApp& app() { return app_; }
  const shell::WindowHooks& hooks() const { return hooks_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  // Starts loading the start address; called once the window is registered.
  void load_start();
  void dispatch(const shell::WindowEvent& event);
  // The window's state bits, kept from GTK's window-state events.
  GdkWindowState state_bits = static_cast<GdkWindowState>(0);
  bool destroyed = false;
  GtkWidget* overlay = nullptr;  // a GtkOverlay over the web view, for bars and notices

 private:
  void wire_window_events();
  void wire_zoom_keys();

  GtkShellApp& app_;
  std::string label_;
  url::Url start_url_;
  shell::WindowHooks hooks_;
  GtkWindow* window_ = nullptr;        // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;  // a child of window_
  std::vector<std::function<void(const shell::WindowEvent&)>> handlers_;
  shell::PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
  shell::PhysicalSize last_size_{0, 0};
};

class GtkShellApp final : public shell::App {
 public:
  GtkShellApp(config::AppConfig config, std::vector<std::unique_ptr<shell::Service>> services,
              shell::InvokeHandler invoke_handler);
  ~GtkShellApp() override;

  const config::AppConfig& config() const override { return config_; }
  Expected<std::shared_ptr<shell::Window>> build_window(shell::WindowBuildRequest request) override;
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override;
  std::vector<shell::Monitor> available_monitors() const override;
  void post_task(std::function<void()> task) override;
  void emit(std::string_view event, std::string payload) override;
  void listen(std::string_view event,
              std::function<void(const std::string& payload)> listener) override;
  const std::string& invoke_key() const override { return invoke_key_; }
  void exit(int code) override;

  // Initialises the services in registration order.
  Expected<void> initialize_services();
  int run(shell::SetupHook setup, shell::RunEventCallback on_run_event);
  // Run events go to every service first, then to the program's callback.
  void deliver(const shell::RunEvent& event);
  void window_destroyed(GtkShellWindow& window);
  GtkShellWindow* window_for_view(WebKitWebView* view) const;
  const shell::InvokeHandler& invoke_handler() const { return invoke_handler_; }

  // The one browser context every window shares: persistent profile, sandboxed web processes.
  WebKitWebContext* web_context();
  // What the web-process extension decides top-level requests with (request_policy.cpp); sent to
  // every web process when it changes, and given to each new one.
  void set_navigation_inputs(const shell::NavigationInputs& inputs);
  const std::optional<shell::NavigationInputs>& navigation_inputs() const {
    return navigation_inputs_;
  }

 private:
  config::AppConfig config_;
  std::vector<std::unique_ptr<shell::Service>> services_;
  shell::InvokeHandler invoke_handler_;
  shell::RunEventCallback on_run_event_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::vector<std::shared_ptr<GtkShellWindow>> closed_;  // kept until the loop ends
  std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
      listeners_;
  std::string invoke_key_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  std::optional<shell::NavigationInputs> navigation_inputs_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

// Debug builds stop at once when a window or loop operation comes from a worker thread: those
// must be posted to the main thread. Release builds check nothing.
void check_main_thread(const char* operation);

// navigation.cpp: decide-policy (navigation, new window) and load-changed for one web view.
void connect_navigation(GtkShellWindow& window);
// request_policy.cpp: the web-process extension that decides top-level requests before they are
// sent, and the scheme its refused requests end in; call once, right after the context is made.
void connect_request_policy(GtkShellApp& app, WebKitWebContext* context);
// downloads.cpp: the context's downloads, routed to the owning window's download hook.
void connect_downloads(GtkShellApp& app, WebKitWebContext* context);
// bridge.cpp: the page-call transport for one window.
void connect_bridge(GtkShellWindow& window, WebKitUserContentManager* content);
// test_trust.cpp: in test builds, accepts a top-level load's certificate that chains to the
// tests' certificate authority for the load's host, and loads it again; true when it did. The
// shipped program has no test authority: always false there.
bool accept_by_test_authority(WebKitWebView* view, const char* failing_uri,
                              GTlsCertificate* certificate);
// icon.cpp: the program's window icon, drawn at size x size pixels; nullptr on failure.
GdkPixbuf* make_window_icon(int size);
// download_ui.cpp: the download panel over the page of the window that started a download.
void connect_download_ui(GtkShellApp& app, WebKitWebContext* context);
// dialogs.cpp: the page's alert, confirm, prompt and leave-page dialogs, titled with the product.
void connect_dialogs(GtkShellWindow& window);
// keys.cpp: the browser's shortcuts (reload, back, forward, find, print) for the keys the page
// leaves unhandled, the mouse's back and forward buttons, and the find bar over the page.
void connect_keys(GtkShellWindow& window);
// permissions.cpp: the site's remembered permission answers, kept on the browser context and
// handed to each new web process; call once, right after the context is made.
void connect_site_permissions(GtkShellApp& app, WebKitWebContext* context);
// permissions.cpp: the window's permission prompts (the site's origin is asked once per
// permission, every other origin is refused) and its desktop notifications.
void connect_permission_prompts(GtkShellWindow& window);

}  // namespace quorvane::gtk_shell
