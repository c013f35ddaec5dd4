#pragma once
// The browser engine as the Win32 window sees it: a view in the window's client area that the
// window asks to navigate, to follow the client area's bounds and to close, and that reports back
// through the window's hooks. The WebView2 glue (webview2/view.cpp) is the one implementation; it
// reaches the engine through two entry points, which the product takes from WebView2Loader.dll and
// the tests from a fake engine of their own.
//
// Threads: everything here runs on the main thread.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "shell/shell.h"
#include "shell/site_permissions.h"
#include "url/url.h"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace quorvane::win32 {

// The loader's two exports, with their own signatures. A missing one means no engine.
struct WebView2EntryPoints {
  HRESULT(STDMETHODCALLTYPE* create_environment)
  (PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = nullptr;
  HRESULT(STDMETHODCALLTYPE* available_version)(PCWSTR browser_folder, LPWSTR* version) = nullptr;
};

// The entry points the program runs with: the product loads WebView2Loader.dll from its own
// folder (by full path, never through the search path); a test flavour links a fake engine
// instead. Both members are null when the loader cannot be loaded.
WebView2EntryPoints webview2_entry_points();

// What a window asks of its view.
class EngineView {
 public:
  virtual ~EngineView() = default;
  // Loads url once the view is ready; before that, the loads wait in order.
  virtual void navigate(const url::Url& url) = 0;
  // The client area changed size (physical pixels) or the window moved to another monitor.
  virtual void set_bounds(RECT bounds) = 0;
  virtual void parent_moved() = 0;
  virtual void focus() = 0;
  // Shown or hidden with its window (minimised counts as hidden), keeping its bounds.
  virtual void set_visible(bool visible) = 0;
};

// What a view needs of its window. The callbacks are called on the main thread and never after
// the view has been destroyed.
struct EngineHost {
  HWND parent = nullptr;
  shell::Window* window = nullptr;  // outlives the view; passed to the download hook
  std::string window_label;
  std::wstring user_data_folder;
  // Top-level document only, at document start, in this order (the view wraps each so a frame
  // never runs it).
  std::vector<std::string> page_scripts;
  bool zoom_keys = false;
  bool dev_tools = false;
  shell::WindowHooks hooks;
  // A page call from the top-level document; the responder answers at most once, and an answer
  // for a document that has been replaced in the meantime is dropped.
  std::function<void(const shell::InvokeRequest&, shell::InvokeResponder)> invoke;
  // The engine could not be set up after all (a failure reported later than create_view).
  std::function<void(Error)> failed;
  // Runs a task later on the main thread, outside the engine's event that asked for it: prompts
  // and dialogs run message loops of their own, which must never run inside the engine's events.
  // Without it, the task runs at once.
  std::function<void(std::function<void()>)> post;
  // Site permissions, decided as on every engine: only pages of the site's origin are asked (none:
  // nothing is ever allowed), with the remembered answers of the store; every other origin is
  // refused without a prompt. ask_permission shows the prompt's text and answers once (nullopt:
  // closed without an answer, refused this time and asked again next time).
  std::optional<url::Origin> site;
  std::shared_ptr<shell::PermissionStore> permissions;
  std::function<void(const std::string& text, std::function<void(std::optional<shell::Answer>)>)>
      ask_permission;
  // The engine's process behind the page ended or hangs (the view has been rebuilt already when
  // the browser process ended): the core refuses the page's calls and tells the window's hook.
  std::function<void(shell::PageProcessFailure)> page_process_failed;
};

// The error kind create_view and EngineHost::failed use when no runtime is installed.
inline constexpr ErrorKind RUNTIME_MISSING = ErrorKind::NotFound;

// Starts creating the view: the environment, then the controller in parent's client area, then the
// page scripts; navigations wait until all of that is done. A synchronous failure is returned
// here; one that arrives later goes to host.failed.
Expected<std::unique_ptr<EngineView>> create_webview2_view(const WebView2EntryPoints& engine,
                                                           EngineHost host);

}  // namespace quorvane::win32
