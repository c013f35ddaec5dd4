#pragma once
// Window geometry kept across runs: the state file's format and the service that loads, tracks,
// restores and saves it. All geometry is in physical pixels and is never converted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "error.h"
#include "shell/shell.h"

namespace quorvane::services {

// Bits of the state flags: which properties are saved and restored.
inline constexpr std::uint32_t STATE_SIZE = 1;
inline constexpr std::uint32_t STATE_POSITION = 2;
inline constexpr std::uint32_t STATE_MAXIMIZED = 4;
inline constexpr std::uint32_t STATE_VISIBLE = 8;
inline constexpr std::uint32_t STATE_DECORATIONS = 16;
inline constexpr std::uint32_t STATE_FULLSCREEN = 32;
// What is kept across runs: everything but visibility, since the program shows the window itself
// once the page is set up and the window placed.
inline constexpr std::uint32_t STATE_KEPT =
    STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED | STATE_DECORATIONS | STATE_FULLSCREEN;

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

struct WindowState {
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x, y before the latest move: the last normal place of a maximised
  std::int32_t prev_y = 0;  // window
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Window label -> state. Ordered, so the same cache always writes the same bytes.
using WindowStateMap = std::map<std::string, WindowState>;

// Pretty-printed JSON with two-space indentation, fields in their fixed order, "{}" when empty, no
// final line break.
std::string serialize_window_states(const WindowStateMap& states);
// Strict: every entry needs all ten fields with in-range integers and booleans; other members are
// ignored; any error rejects the whole text.
Expected<WindowStateMap> parse_window_states(std::string_view text);

// The state file's path: the configuration folder, the identifier, the file name. Error when the
// configuration folder cannot be determined.
Expected<std::filesystem::path> window_state_file(
    std::string_view identifier, std::string_view file_name = WINDOW_STATE_FILE_NAME);

// A lock whose try_lock may also be called by the thread that holds it (and then fails): a
// restore's own window operations can raise move and resize events on the same thread.
class RestoreGuard {
 public:
  void lock() {
    mutex_.lock();
    held_.store(true);
  }
  void unlock() {
    held_.store(false);
    mutex_.unlock();
  }
  bool try_lock() {
    if (held_.load())
      return false;
    if (!mutex_.try_lock())
      return false;
    held_.store(true);
    return true;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> held_{false};
};

struct WindowStateSettings {
  std::uint32_t flags = STATE_KEPT;
  std::string file_name{WINDOW_STATE_FILE_NAME};
  std::set<std::string, std::less<>> never_tracked;
  std::set<std::string, std::less<>> not_restored_on_create{"main"};
};

// Registered as application state by the service. Lock order: restore guard, then cache.
struct WindowStateStore {
  WindowStateSettings settings;
  RestoreGuard restore_guard;
  std::mutex cache_mutex;
  WindowStateMap cache;
};

// Reads the state file (nonexistent, unreadable or invalid: an empty cache).
WindowStateMap load_window_states(const std::filesystem::path& file);
// Writes every entry (refreshing those whose window still exists) to the file, replacing it whole.
Expected<void> save_window_state(shell::App& app, std::uint32_t flags);
// Updates a cached state from its window under the flags; the first failing query ends it.
Expected<void> refresh_window_state(const shell::Window& window, WindowState& state,
                                    std::uint32_t flags);

std::unique_ptr<shell::Service> make_window_state_service(WindowStateSettings settings);
// With the default settings.
std::unique_ptr<shell::Service> make_window_state_service();
// Puts the saved state of window's label on it; flags says which properties.
Expected<void> restore_state(shell::App& app, shell::Window& window, std::uint32_t flags);

}  // namespace quorvane::services
