// What every engine's window owes, checked here once for all of them: the main thread, a window
// that is gone, and a URL from the engine that does not parse.
#include <cstdio>
#include <cstdlib>

#include "shell/app_core.h"

namespace quorvane::shell {
namespace {

// The engine's call, made only once the window has admitted the operation.
template <class T, class Call>
Expected<T> after(Expected<void> admitted, Call call) {
  // The admitted error is moved into the result, so a refused operation returns the window's error
  // and never reaches the engine's do_ method. Once admitted, call() runs and its Expected is
  // returned as is.
  if (!admitted)
    return std::unexpected(std::move(admitted.error()));
  return call();
}

}  // namespace

// Aborts the process, after printing the operation's name, when a window operation arrives on a
// thread other than main_thread. With NDEBUG defined the body is compiled out and the call does
// nothing.
void check_thread([[maybe_unused]] std::thread::id main_thread,
                  [[maybe_unused]] const char* operation) {
#ifndef NDEBUG
  // A default-constructed id stands for no recorded main thread, and then any thread passes.
  if (main_thread != std::thread::id() && std::this_thread::get_id() != main_thread) {
    std::fprintf(stderr, "window shell: %s called off the main thread\n", operation);
    std::abort();
  }
#endif
}

// A null pointer yields nullopt before the parser is reached.
std::optional<url::Url> engine_url(const char* text) {
  if (text == nullptr)
    return std::nullopt;
  return engine_url(std::string_view(text));
}

// Text that does not parse yields nullopt, and the parser's reason is dropped.
std::optional<url::Url> engine_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed)
    return std::nullopt;
  return *std::move(parsed);
}

// An engine URL that failed to parse is never allowed. With no navigation hook, any parsed URL is
// allowed; otherwise the hook decides.
bool navigation_allowed(const WindowHooks& hooks, const std::optional<url::Url>& target) {
  if (!target)
    return false;
  return !hooks.navigation || hooks.navigation(*target);
}

// The thread is checked before liveness, so in a debug build off-thread use aborts even on a
// window that is gone. A gone window gives a Platform error naming its label.
Expected<void> Window::admit(const char* operation) const {
  check_thread(main_thread_, operation);
  if (!alive())
    return fail(ErrorKind::Platform, "the window \"" + label() + "\" is gone");
  return {};
}

// Each public operation below admits under its own name and then forwards to the engine's matching
// do_ method. navigate captures the URL by reference, which holds because after() calls the lambda
// before it returns.
Expected<void> Window::show() {
  return after<void>(admit("show"), [this] { return do_show(); });
}
Expected<void> Window::hide() {
  return after<void>(admit("hide"), [this] { return do_hide(); });
}
Expected<void> Window::set_focus() {
  return after<void>(admit("set_focus"), [this] { return do_set_focus(); });
}
Expected<void> Window::unminimize() {
  return after<void>(admit("unminimize"), [this] { return do_unminimize(); });
}
Expected<void> Window::navigate(const url::Url& url) {
  return after<void>(admit("navigate"), [this, &url] { return do_navigate(url); });
}
Expected<PhysicalSize> Window::inner_size() const {
  return after<PhysicalSize>(admit("inner_size"), [this] { return do_inner_size(); });
}
Expected<PhysicalSize> Window::outer_size() const {
  return after<PhysicalSize>(admit("outer_size"), [this] { return do_outer_size(); });
}
Expected<PhysicalPosition> Window::outer_position() const {
  return after<PhysicalPosition>(admit("outer_position"), [this] { return do_outer_position(); });
}
Expected<bool> Window::is_maximized() const {
  return after<bool>(admit("is_maximized"), [this] { return do_is_maximized(); });
}
Expected<bool> Window::is_minimized() const {
  return after<bool>(admit("is_minimized"), [this] { return do_is_minimized(); });
}
Expected<bool> Window::is_visible() const {
  return after<bool>(admit("is_visible"), [this] { return do_is_visible(); });
}
Expected<bool> Window::is_decorated() const {
  return after<bool>(admit("is_decorated"), [this] { return do_is_decorated(); });
}
Expected<bool> Window::is_fullscreen() const {
  return after<bool>(admit("is_fullscreen"), [this] { return do_is_fullscreen(); });
}
Expected<void> Window::set_size(PhysicalSize inner) {
  return after<void>(admit("set_size"), [this, inner] { return do_set_size(inner); });
}
Expected<void> Window::set_position(PhysicalPosition outer) {
  return after<void>(admit("set_position"), [this, outer] { return do_set_position(outer); });
}
Expected<void> Window::maximize() {
  return after<void>(admit("maximize"), [this] { return do_maximize(); });
}
Expected<void> Window::unmaximize() {
  return after<void>(admit("unmaximize"), [this] { return do_unmaximize(); });
}
Expected<void> Window::set_fullscreen(bool on) {
  return after<void>(admit("set_fullscreen"), [this, on] { return do_set_fullscreen(on); });
}
Expected<void> Window::set_decorations(bool on) {
  return after<void>(admit("set_decorations"), [this, on] { return do_set_decorations(on); });
}

}  // namespace quorvane::shell
