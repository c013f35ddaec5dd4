#pragma once
// The Win32 engine behind the application core (src/shell/app_core.h): the message loop on the main
// thread, tasks posted through a message-only window, and the main window class with its geometry,
// whose client area holds the browser engine's view (engine.h).
#include <windows.h>
// The header below builds on the types of windows.h.
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win32/engine.h"
#include "shell/app_core.h"

namespace quorvane::win32 {

class Win32Engine;
class Win32Window;

// The engine: the message loop on the main thread, tasks posted through a message-only window, the
// monitors, the program's icons and the WebView2 entry points every window's view is made with.
class Win32Engine final : public shell::Engine {
 public:
  explicit Win32Engine(WebView2EntryPoints entry_points) : entry_points_(entry_points) {}
  ~Win32Engine() override;

  // The task window and the icons, before the services: their hand-over may post tasks.
  Expected<void> prepare(shell::AppCore& core) override;
  Expected<std::shared_ptr<shell::EngineWindow>> create_window(
      shell::AppCore& core, shell::WindowBuildRequest request,
      shell::ShellScripts scripts) override;
  std::vector<shell::Monitor> monitors() const override;
  void post(std::function<void()> task) override;
  void run_loop() override;
  void quit_loop(int exit_code) override;

  HICON big_icon() const { return big_icon_; }
  HICON small_icon() const { return small_icon_; }
  const WebView2EntryPoints& entry_points() const { return entry_points_; }
  // The engine failed after the window was built: set-up fails as if it had failed then. Called
  // from inside the engine's own callbacks, so the dialog and the end come later, as a task.
  void engine_failed(const Error& error);

 private:
  WebView2EntryPoints entry_points_;
  HWND task_window_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

class Win32Window final : public shell::EngineWindow {
 public:
  Win32Window(Win32Engine& engine, shell::AppCore& core, shell::WindowBuildRequest request,
              shell::ShellScripts scripts);
  ~Win32Window() override;
  Expected<void> create();
  void load_start() override;

  const std::string& label() const override { return label_; }
  void on_window_event(std::function<void(const shell::WindowEvent&)> handler) override;

  HWND handle() const { return window_; }

 private:
  bool alive() const override { return window_ != nullptr; }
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

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void dispatch(const shell::WindowEvent& event);
  void end_session();
  void load(const url::Url& url);

  Win32Engine& engine_;
  shell::AppCore& core_;
  std::string label_;
  shell::WindowBuildRequest request_;
  shell::ShellScripts scripts_;
  HWND window_ = nullptr;
  std::unique_ptr<EngineView> view_;
  shell::WindowEventHandlers handlers_;
  bool maximize_when_shown_ = false;
  bool fullscreen_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tells the user that the runtime is missing (a modal error box whose address opens the download
// page) and returns the error set-up fails with.
Error report_missing_webview2();

// TaskDialogIndirect of the common controls 6, looked up when first needed; nullptr without it.
using TaskDialogIndirectFunction = decltype(&::TaskDialogIndirect);
TaskDialogIndirectFunction task_dialog_indirect();

// Asks whether the site may use a feature (text says which), over owner; nullopt when the prompt
// was closed without an answer. Modal: never call it inside the engine's events.
std::optional<shell::Answer> ask_site_permission(HWND owner, const std::string& title,
                                                 const std::string& text);

// The program's icon (resource 32512) at the given size; nullptr without usable colour data.
HICON load_program_icon(int width, int height);

}  // namespace quorvane::win32
