// The main window class: a top-level Win32 window whose client area belongs to the browser engine's
// view, with geometry reads and writes in physical pixels and the moved, resized, close-requested
// and destroyed events.
#include <cmath>
#include <filesystem>

#include "build_settings.h"
#include "config/app_config.h"
#include "platform/windows/win32/adapter.h"
#include "platform/windows/win_text.h"
#include "web_scripts.h"

namespace quorvane::win32 {
namespace {

// The installers find a running program by this class.
constexpr const wchar_t* WINDOW_CLASS = build::WINDOW_CLASS_WIDE;

double system_scale() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr)
    return 1.0;
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

LONG physical(double logical, double scale) {
  return static_cast<LONG>(std::lround(logical * scale));
}

DWORD window_style(const config::WindowConfig& c) {
  DWORD style = c.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP;
  if (c.decorations && c.resizable)
    style |= WS_THICKFRAME;
  if (c.decorations && c.maximizable && c.resizable)
    style |= WS_MAXIMIZEBOX;
  if (c.decorations && c.minimizable)
    style |= WS_MINIMIZEBOX;
  return style | WS_CLIPCHILDREN;
}

// The outer size that gives the inner (client) size for the style.
SIZE outer_for_inner(HWND window, LONG width, LONG height) {
  RECT rect{0, 0, width, height};
  auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

Error os_error(const char* what) {
  return Error{ErrorKind::Platform, std::string(what) + ": " + windows::last_error_text()};
}

}  // namespace

Win32Window::Win32Window(Win32Engine& engine, shell::AppCore& core,
                         shell::WindowBuildRequest request, shell::ShellScripts scripts)
    : engine_(engine),
      core_(core),
      label_(request.config.label),
      request_(std::move(request)),
      scripts_(std::move(scripts)) {}

Win32Window::~Win32Window() {
  *alive_ = false;
  view_.reset();  // closes the engine's controller while its parent still exists
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

Expected<void> Win32Window::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Win32Window::window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = engine_.big_icon();
  window_class.hIconSm = engine_.small_icon();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(os_error("cannot register the window class"));

  const auto& c = request_.config;
  const double scale = system_scale();
  DWORD style = window_style(c);
  DWORD ex_style = c.always_on_top ? WS_EX_TOPMOST : 0;
  RECT rect{0, 0, physical(c.width, scale), physical(c.height, scale)};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // Without a configured position the system places the window.
  const bool placed = c.x && c.y;
  int x = placed ? physical(*c.x, scale) : CW_USEDEFAULT;
  int y = placed ? physical(*c.y, scale) : CW_USEDEFAULT;
  // Created hidden: whoever builds the window shows it once its geometry is final.
  window_ = CreateWindowExW(ex_style, WINDOW_CLASS, windows::widen(c.title).c_str(), style, x, y,
                            rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                            instance, this);
  if (window_ == nullptr)
    return std::unexpected(os_error("cannot create the window"));
  if (!c.closable) {
    if (HMENU menu = GetSystemMenu(window_, FALSE))
      EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }

  // The engine's view fills the client area. Its profile (cookies, storage) is the user's own,
  // under the local application data folder, never beside the program.
  auto profile = core_.profile_folder();
  if (!profile)
    return std::unexpected(profile.error());
  EngineHost host;
  host.parent = window_;
  host.window = this;
  host.window_label = label_;
  host.user_data_folder = profile->wstring();
  host.page_scripts = request_.page_scripts;
  // The services' scripts and the bridge client, then this engine's relay for the client.
  for (const auto& script : scripts_.services)
    host.page_scripts.push_back(script);
  host.page_scripts.push_back(scripts_.bridge_client);
  host.page_scripts.emplace_back(web::BRIDGE_RELAY_WEBVIEW2_JS);
  host.zoom_keys = request_.zoom_hotkeys;
  host.dev_tools = c.devtools.value_or(false);
  host.hooks = request_.hooks;
  if (core_.has_invoke_handler()) {
    host.invoke = [this, alive = alive_](const shell::InvokeRequest& request,
                                         shell::InvokeResponder respond) {
      if (*alive)
        core_.invoke(request, std::move(respond));
    };
  }
  host.failed = [this](Error error) { engine_.engine_failed(error); };
  // The engine outlives its windows.
  host.post = [engine = &engine_](std::function<void()> task) { engine->post(std::move(task)); };
  // The site's pages may ask for permissions; the answers are remembered in the engine's folder
  // of the profile (here the profile itself, which the engine is given), in the same file as on
  // every engine.
  if (auto site = config::site_url(core_.config()); site && !site->origin().is_opaque())
    host.site = site->origin();
  // The runtime makes the profile folder when it starts; the file may be written before that.
  std::error_code ignored;
  std::filesystem::create_directories(*profile, ignored);
  host.permissions =
      std::make_shared<shell::PermissionStore>(*profile / shell::SITE_PERMISSIONS_FILE_NAME);
  host.ask_permission = [this, alive = alive_](
                            const std::string& text,
                            std::function<void(std::optional<shell::Answer>)> respond) {
    if (!*alive || window_ == nullptr)
      return respond(std::nullopt);
    respond(ask_site_permission(window_, core_.config().product_name, text));
  };
  host.page_process_failed = [this, alive = alive_](shell::PageProcessFailure failure) {
    if (*alive)
      core_.page_process_failed(label_, request_.hooks.page_process_failed, failure);
  };
  auto view = create_webview2_view(engine_.entry_points(), std::move(host));
  if (!view)
    return std::unexpected(view.error());
  view_ = std::move(*view);
  return {};
}

void Win32Window::load_start() {
  load(request_.start_url);
}

void Win32Window::load(const url::Url& url) {
  // The engine asks the navigation hook and reports the page loads itself.
  if (view_)
    view_->navigate(url);
}

LRESULT CALLBACK Win32Window::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Messages arrive before CreateWindowExW returns the handle.
    static_cast<Win32Window*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr)
    return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const auto& c = request_.config;
      const double scale = system_scale();
      if (c.min_width || c.min_height) {
        SIZE outer = outer_for_inner(window_, physical(c.min_width.value_or(0), scale),
                                     physical(c.min_height.value_or(0), scale));
        if (c.min_width)
          info->ptMinTrackSize.x = outer.cx;
        if (c.min_height)
          info->ptMinTrackSize.y = outer.cy;
      }
      if (c.max_width || c.max_height) {
        SIZE outer = outer_for_inner(window_, physical(c.max_width.value_or(0), scale),
                                     physical(c.max_height.value_or(0), scale));
        if (c.max_width)
          info->ptMaxTrackSize.x = outer.cx;
        if (c.max_height)
          info->ptMaxTrackSize.y = outer.cy;
      }
      return 0;
    }
    case WM_MOVE: {
      if (view_)
        view_->parent_moved();
      RECT rect{};
      GetWindowRect(window_, &rect);
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Moved;
      event.position = {rect.left, rect.top};
      dispatch(event);
      return 0;
    }
    case WM_SIZE: {
      const auto width = static_cast<std::uint32_t>(LOWORD(lparam));
      const auto height = static_cast<std::uint32_t>(HIWORD(lparam));
      if (view_) {
        // Minimised, the client area is empty: the view stops rendering and keeps its bounds for
        // the restore, which shows it again with the client area.
        const bool minimized = wparam == SIZE_MINIMIZED;
        if (!minimized)
          view_->set_bounds(RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
        view_->set_visible(!minimized);
      }
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Resized;
      event.size = {width, height};
      dispatch(event);
      return 0;
    }
    case WM_DPICHANGED: {
      // Moving to a monitor of another scale: take the size the system suggests for it; the
      // resize that follows gives the view its new bounds.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      // The keyboard belongs to the page.
      if (view_)
        view_->focus();
      [[fallthrough]];
    case WM_KILLFOCUS: {
      // The engine's own child window taking the keyboard is not the window losing the focus.
      if (message == WM_KILLFOCUS && wparam != 0 &&
          IsChild(window_, reinterpret_cast<HWND>(wparam)))
        return 0;
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Focused;
      event.focused = message == WM_SETFOCUS;
      dispatch(event);
      return 0;
    }
    case WM_CLOSE: {
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::CloseRequested;
      dispatch(event);
      DestroyWindow(window_);
      return 0;
    }
    case WM_QUERYENDSESSION:
      // Nothing to save first that the exit step would not save: the session may end.
      return TRUE;
    case WM_ENDSESSION:
      // The session ends (log off, shut down, an installer's restart) and the process may end as
      // soon as this returns: the window and the program finish as closing the window does, now.
      if (wparam != FALSE)
        end_session();
      return 0;
    case WM_DESTROY: {
      // The controller is closed while the engine's child windows still exist; by WM_NCDESTROY
      // they are gone.
      view_.reset();
      shell::WindowEvent event;
      event.kind = shell::WindowEventKind::Destroyed;
      dispatch(event);
      return 0;
    }
    case WM_NCDESTROY: {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      view_.reset();
      window_ = nullptr;
      // Last: this may drop the application's reference to the window.
      core_.window_destroyed(label_);
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

void Win32Window::end_session() {
  // What closing the window tells its listeners (the window's state is taken now), then the
  // program's exit step. No window is destroyed: the system ends the process.
  shell::WindowEvent event;
  event.kind = shell::WindowEventKind::CloseRequested;
  dispatch(event);
  core_.end_session();
}

void Win32Window::dispatch(const shell::WindowEvent& event) {
  handlers_.dispatch(core_, label_, event);
}

void Win32Window::on_window_event(std::function<void(const shell::WindowEvent&)> handler) {
  handlers_.add(std::move(handler));
}

Expected<void> Win32Window::do_show() {
  ShowWindow(window_, maximize_when_shown_ ? SW_SHOWMAXIMIZED : SW_SHOW);
  maximize_when_shown_ = false;
  if (view_)
    view_->set_visible(IsIconic(window_) == FALSE);
  return {};
}

Expected<void> Win32Window::do_hide() {
  ShowWindow(window_, SW_HIDE);
  if (view_)
    view_->set_visible(false);
  return {};
}

Expected<void> Win32Window::do_set_focus() {
  // Refused when another program has the foreground and has not allowed it; not an error.
  SetForegroundWindow(window_);
  SetFocus(window_);
  return {};
}

Expected<void> Win32Window::do_unminimize() {
  if (IsIconic(window_))
    ShowWindow(window_, SW_RESTORE);
  return {};
}

Expected<void> Win32Window::do_navigate(const url::Url& url) {
  load(url);
  return {};
}

Expected<shell::PhysicalSize> Win32Window::do_inner_size() const {
  RECT rect{};
  if (!GetClientRect(window_, &rect))
    return std::unexpected(os_error("cannot read the window's size"));
  return shell::PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                             static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

Expected<shell::PhysicalSize> Win32Window::do_outer_size() const {
  RECT rect{};
  if (!GetWindowRect(window_, &rect))
    return std::unexpected(os_error("cannot read the window's size"));
  return shell::PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                             static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

Expected<shell::PhysicalPosition> Win32Window::do_outer_position() const {
  RECT rect{};
  if (!GetWindowRect(window_, &rect))
    return std::unexpected(os_error("cannot read the window's position"));
  return shell::PhysicalPosition{rect.left, rect.top};
}

Expected<bool> Win32Window::do_is_maximized() const {
  return maximize_when_shown_ || IsZoomed(window_) != FALSE;
}

Expected<bool> Win32Window::do_is_minimized() const {
  return IsIconic(window_) != FALSE;
}

Expected<bool> Win32Window::do_is_visible() const {
  return IsWindowVisible(window_) != FALSE;
}

Expected<bool> Win32Window::do_is_decorated() const {
  return (GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}

Expected<bool> Win32Window::do_is_fullscreen() const {
  return fullscreen_;
}

Expected<void> Win32Window::do_set_size(shell::PhysicalSize inner) {
  SIZE outer =
      outer_for_inner(window_, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height));
  if (!SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return std::unexpected(os_error("cannot resize the window"));
  return {};
}

Expected<void> Win32Window::do_set_position(shell::PhysicalPosition outer) {
  if (!SetWindowPos(window_, nullptr, outer.x, outer.y, 0, 0,
                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return std::unexpected(os_error("cannot move the window"));
  return {};
}

Expected<void> Win32Window::do_maximize() {
  // Maximising shows a window; a hidden one is maximised when it is shown.
  if (!IsWindowVisible(window_)) {
    maximize_when_shown_ = true;
    return {};
  }
  ShowWindow(window_, SW_MAXIMIZE);
  return {};
}

Expected<void> Win32Window::do_unmaximize() {
  maximize_when_shown_ = false;
  if (IsZoomed(window_))
    ShowWindow(window_, SW_RESTORE);
  return {};
}

Expected<void> Win32Window::do_set_fullscreen(bool on) {
  if (on == fullscreen_)
    return {};
  if (on) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor))
      return std::unexpected(os_error("cannot find the window's monitor"));
    saved_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    GetWindowRect(window_, &saved_rect_);
    SetWindowLongPtrW(window_, GWL_STYLE,
                      (saved_style_ & ~(WS_CAPTION | WS_THICKFRAME)) | WS_POPUP);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(window_, GWL_STYLE, saved_style_);
    SetWindowPos(window_, nullptr, saved_rect_.left, saved_rect_.top,
                 saved_rect_.right - saved_rect_.left, saved_rect_.bottom - saved_rect_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  fullscreen_ = on;
  return {};
}

Expected<void> Win32Window::do_set_decorations(bool on) {
  if (on == ((GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION))
    return {};
  config::WindowConfig c = request_.config;
  c.decorations = on;
  LONG_PTR keep = GetWindowLongPtrW(window_, GWL_STYLE) & (WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
  SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(window_style(c)) | keep);
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return {};
}

}  // namespace quorvane::win32
