#pragma once
// The Win32 side of the window shell: the application (services, set-up hook, message loop on the
// main thread, tasks posted through a message-only window, named events, state), the main window
// class with its geometry, whose client area holds the browser engine's view (engine.h).
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/shell/engine.h"
#include "shell/shell.h"

namespace quorvane::win32_shell {

class Win32Window;

class Win32App final : public shell::App {
 public:
  Win32App(config::AppConfig config, std::vector<std::unique_ptr<shell::Service>> services,
           shell::InvokeHandler invoke_handler, WebView2EntryPoints engine);
  ~Win32App() override;

  Expected<void> initialize();
  int run(shell::SetupHook setup, shell::RunEventCallback on_run_event);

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

  // Called by the windows.
  void deliver(const shell::RunEvent& event);
  void window_destroyed(const std::string& label);
  HICON big_icon() const { return big_icon_; }
  HICON small_icon() const { return small_icon_; }
  const WebView2EntryPoints& engine() const { return engine_; }
  const shell::InvokeHandler& invoke_handler() const { return invoke_handler_; }
  // The services' scripts for every top-level document, after the window's own.
  std::vector<std::string> service_page_scripts() const;
  // The engine failed after the window was built: set-up fails as if it had failed then.
  [[noreturn]] void engine_failed(const Error& error);

 private:
  void request_exit(std::optional<int> code);

  config::AppConfig config_;
  std::vector<std::unique_ptr<shell::Service>> services_;
  shell::InvokeHandler invoke_handler_;
  WebView2EntryPoints engine_;
  std::string invoke_key_;
  HWND task_window_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> windows_;
  std::vector<std::shared_ptr<Win32Window>> closed_;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>>
      listeners_;
  shell::RunEventCallback on_run_event_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

class Win32Window final : public shell::Window {
 public:
  Win32Window(Win32App& app, shell::WindowBuildRequest request);
  ~Win32Window() override;
  Expected<void> create();
  void load_start();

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

  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void dispatch(const shell::WindowEvent& event);
  Expected<void> alive() const;
  void load(const url::Url& url);

  Win32App& app_;
  std::string label_;
  shell::WindowBuildRequest request_;
  HWND window_ = nullptr;
  std::unique_ptr<EngineView> view_;
  std::vector<std::function<void(const shell::WindowEvent&)>> handlers_;
  bool maximize_when_shown_ = false;
  bool fullscreen_ = false;
  LONG_PTR saved_style_ = 0;
  RECT saved_rect_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Tells the user that the runtime is missing (a modal error box) and returns the error set-up
// fails with.
Error report_missing_webview2();

// The program's icon (resource 32512) at the given size; nullptr without usable colour data.
HICON load_program_icon(int width, int height);

}  // namespace quorvane::win32_shell
