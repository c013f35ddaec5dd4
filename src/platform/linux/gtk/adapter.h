#pragma once
// The window shell on GTK 3 + WebKitGTK 4.1: internal types shared by the files of this folder.
// engine.cpp: the engine (main loop, tasks, monitors, the browser context) behind the portable
// application core (src/shell/app_core.h); window.cpp: the window and its web view;
// navigation.cpp: navigation, new-window and page-load wiring; page_process.cpp: the page's web
// process lost or hung; request_policy.cpp: the web-process extension that decides top-level
// requests early (web_extension/); downloads.cpp: download wiring;
// bridge.cpp: the page-call transport; icon.cpp and icon_drawing.cpp: the window icon;
// keys.cpp and find_bar.cpp: the browser's shortcuts and the find bar; permissions.cpp: permission
// prompts and remembered answers; download_ui.cpp: the download panel; dialogs.cpp: page dialogs;
// test_trust.cpp: the tests' certificate authority (test builds only); the module's entry point,
// which the program calls to make the engine, is in ../modules/engine_entry.cpp.
//
// Everything here runs on the main thread, except GtkEngine::post().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_core.h"

namespace quorvane::gtk {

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

class GtkEngine;

class GtkShellWindow final : public shell::EngineWindow {
 public:
  GtkShellWindow(GtkEngine& engine, shell::WindowBuildRequest request,
                 const shell::ShellScripts& scripts);
  ~GtkShellWindow() override;

  const std::string& label() const override { return label_; }
  void on_window_event(std::function<void(const shell::WindowEvent&)> handler) override;

  GtkEngine& engine() { return engine_; }
  const shell::WindowHooks& hooks() const { return hooks_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  // Starts loading the start address; called once the window is registered.
  void load_start() override;
  void dispatch(const shell::WindowEvent& event);
  // Closes the window as the user's close does: asked (CloseRequested), then destroyed.
  void close_as_requested();
  // The window's state bits, kept from GTK's window-state events.
  GdkWindowState state_bits = static_cast<GdkWindowState>(0);
  bool destroyed = false;
  GtkWidget* overlay = nullptr;  // a GtkOverlay over the web view, for bars and notices

 private:
  bool alive() const override { return !destroyed; }
  Expected<void> do_show() override;
  Expected<void> do_hide() override;
  Expected<void> do_set_focus() override;
  Expected<void> do_unminimize() override;
  Expected<void> do_navigate(const url::Url& url) override;
  Expected<shell::PhysicalSize> do_inner_size() const override;
  Expected<shell::PhysicalSize> do_outer_size() const override;
  Expected<shell::PhysicalPosition> do_outer_position() const override;
  Expected<bool> do_is_maximized() const override;
  Expected<bool> do_is_minimized() const override;
  Expected<bool> do_is_visible() const override;
  Expected<bool> do_is_decorated() const override;
  Expected<bool> do_is_fullscreen() const override;
  Expected<void> do_set_size(shell::PhysicalSize inner) override;
  Expected<void> do_set_position(shell::PhysicalPosition outer) override;
  Expected<void> do_maximize() override;
  Expected<void> do_unmaximize() override;
  Expected<void> do_set_fullscreen(bool on) override;
  Expected<void> do_set_decorations(bool on) override;

  void wire_window_events();
  void wire_zoom_keys();

  GtkEngine& engine_;
  std::string label_;
  url::Url start_url_;
  shell::WindowHooks hooks_;
  GtkWindow* window_ = nullptr;        // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;  // a child of window_
  shell::WindowEventHandlers handlers_;
  shell::PhysicalPosition last_position_{INT32_MIN, INT32_MIN};
  shell::PhysicalSize last_size_{0, 0};
};

// The engine: the GTK main loop, the monitors and the one browser context every window shares.
class GtkEngine final : public shell::Engine {
 public:
  GtkEngine();
  ~GtkEngine() override;

  Expected<void> prepare(shell::AppCore& core) override {
    core_ = &core;
    return {};
  }
  Expected<void> start(shell::AppCore& core) override;
  Expected<std::shared_ptr<shell::EngineWindow>> create_window(
      shell::AppCore& core, shell::WindowBuildRequest request,
      shell::ShellScripts scripts) override;
  std::vector<shell::Monitor> monitors() const override;
  void post(std::function<void()> task) override;
  void run_loop() override;
  void quit_loop(int exit_code) override;

  // The application this engine serves.
  shell::AppCore& core() const { return *core_; }
  const config::AppConfig& config() const { return core_->config(); }
  // The live window whose web view this is, if any.
  GtkShellWindow* window_for_view(WebKitWebView* view) const;
  // Closes every window as its user would; the last one gone ends the run.
  void close_windows();

  // The one browser context every window shares: persistent profile, sandboxed web processes.
  WebKitWebContext* web_context();
  // What the web-process extension decides top-level requests with (request_policy.cpp); sent to
  // every web process when it changes, and given to each new one.
  void set_navigation_inputs(const shell::NavigationInputs& inputs);
  const std::optional<shell::NavigationInputs>& navigation_inputs() const {
    return navigation_inputs_;
  }

 private:
  shell::AppCore* core_ = nullptr;
  std::vector<std::weak_ptr<GtkShellWindow>> windows_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  std::optional<shell::NavigationInputs> navigation_inputs_;
  bool quit_ = false;
};

// navigation.cpp: decide-policy (navigation, new window) and load-changed for one web view.
void connect_navigation(GtkShellWindow& window);
// page_process.cpp: the loss or hanging of the web process behind one window's page, told to the
// core.
void connect_page_process(GtkShellWindow& window);
// request_policy.cpp: the web-process extension that decides top-level requests before they are
// sent, and the scheme its refused requests end in; call once, right after the context is made.
void connect_request_policy(GtkEngine& engine, WebKitWebContext* context);
// downloads.cpp: the context's one subscriber to the engine's download signals. Each signal goes
// to the owning window's download hook first (which places the file, and reveals it when
// complete), then to the download panel (which only shows).
void connect_downloads(GtkEngine& engine, WebKitWebContext* context);
// bridge.cpp: the page-call transport for one window; its client is among the scripts already
// added, in the page's world.
void connect_bridge(GtkShellWindow& window, WebKitUserContentManager* content);
// test_trust.cpp: in test builds, accepts a top-level load's certificate that chains to the
// tests' certificate authority for the load's host, and loads it again; true when it did. The
// shipped program has no test authority: always false there.
bool accept_by_test_authority(WebKitWebView* view, const char* failing_uri,
                              GTlsCertificate* certificate);
// icon.cpp: the program's window icon, drawn at size x size pixels; nullptr on failure.
GdkPixbuf* make_window_icon(int size);
// download_ui.cpp: the download panel over the page of the window that started a download, told
// by downloads.cpp: a row once the file exists, its progress, how it ended.
void download_panel_created(GtkEngine& engine, WebKitDownload* download, const std::string& path);
void download_panel_received_data(WebKitDownload* download);
void download_panel_failed(WebKitDownload* download, GError* error);
void download_panel_finished(WebKitDownload* download);
// dialogs.cpp: the page's alert, confirm, prompt and leave-page dialogs, titled with the product.
void connect_dialogs(GtkShellWindow& window);
// keys.cpp: the browser's shortcuts (reload, back, forward, find, print) for the keys the page
// leaves unhandled, the mouse's back and forward buttons, and the find bar over the page.
void connect_keys(GtkShellWindow& window);
// desktop_notifications.cpp: shows a page's notification through the desktop's notification
// server; a click on it is the notification's "clicked", the server closing it its "closed".
void show_desktop_notification(WebKitNotification* notification);
// permissions.cpp: the site's remembered permission answers, kept on the browser context and
// handed to each new web process; call once, right after the context is made.
void connect_site_permissions(GtkEngine& engine, WebKitWebContext* context);
// permissions.cpp: the window's permission prompts (the site's origin is asked once per
// permission, every other origin is refused) and its desktop notifications.
void connect_permission_prompts(GtkShellWindow& window);

}  // namespace quorvane::gtk
