// The window-state service: the cache is filled from the file at start, kept current from the
// windows' events, applied to the main window while it is still hidden and written at exit.

#include "services/window_state.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "os/os.h"

namespace quorvane::services {
namespace {

constexpr const char* FIELD_ORDER[] = {"width",  "height",    "x",       "y",         "prev_x",
                                       "prev_y", "maximized", "visible", "decorated", "fullscreen"};

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

template <class T>
Expected<T> read_integer(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end())
    return fail(ErrorKind::Invalid, std::string("missing field `") + name + "`");
  // Only integers count; 1280.0 or "1280" are not a width.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(value);
  } else if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        value <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(value);
  } else {
    return fail(ErrorKind::Invalid, std::string("field `") + name + "` is not an integer");
  }
  return fail(ErrorKind::Invalid, std::string("field `") + name + "` is out of range");
}

Expected<bool> read_bool(const nlohmann::json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end())
    return fail(ErrorKind::Invalid, std::string("missing field `") + name + "`");
  if (!it->is_boolean())
    return fail(ErrorKind::Invalid, std::string("field `") + name + "` is not a boolean");
  return it->get<bool>();
}

Expected<WindowState> read_entry(const nlohmann::json& entry) {
  if (!entry.is_object())
    return fail(ErrorKind::Invalid, "a window's state is not an object");
  WindowState state;
  Error first_error;
  bool ok = true;
  auto take = [&](auto&& value, auto& field) {
    if (!ok)
      return;
    if (value) {
      field = *value;
    } else {
      ok = false;
      first_error = value.error();
    }
  };
  take(read_integer<std::uint32_t>(entry, "width"), state.width);
  take(read_integer<std::uint32_t>(entry, "height"), state.height);
  take(read_integer<std::int32_t>(entry, "x"), state.x);
  take(read_integer<std::int32_t>(entry, "y"), state.y);
  take(read_integer<std::int32_t>(entry, "prev_x"), state.prev_x);
  take(read_integer<std::int32_t>(entry, "prev_y"), state.prev_y);
  take(read_bool(entry, "maximized"), state.maximized);
  take(read_bool(entry, "visible"), state.visible);
  take(read_bool(entry, "decorated"), state.decorated);
  take(read_bool(entry, "fullscreen"), state.fullscreen);
  if (!ok)
    return std::unexpected(first_error);
  return state;
}

bool has(std::uint32_t flags, std::uint32_t bit) {
  return (flags & bit) != 0;
}

// A corner lies on a monitor when it is inside its half-open rectangle. 64-bit arithmetic: a saved
// width can be up to 2^32 - 1.
bool lies_on_any_monitor(const std::vector<shell::Monitor>& monitors, std::int64_t x,
                         std::int64_t y, std::int64_t width, std::int64_t height) {
  const std::pair<std::int64_t, std::int64_t> corners[] = {
      {x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}};
  for (const auto& monitor : monitors) {
    const std::int64_t left = monitor.position.x, top = monitor.position.y;
    const std::int64_t right = left + monitor.size.width, bottom = top + monitor.size.height;
    for (auto [cx, cy] : corners) {
      if (left <= cx && cx < right && top <= cy && cy < bottom)
        return true;
    }
  }
  return false;
}

Expected<WindowState> current_geometry(const shell::Window& window, std::uint32_t flags) {
  WindowState state;
  if (has(flags, STATE_SIZE)) {
    auto size = window.inner_size();
    if (!size)
      return std::unexpected(size.error());
    state.width = size->width;
    state.height = size->height;
  }
  if (has(flags, STATE_POSITION)) {
    auto position = window.outer_position();
    if (!position)
      return std::unexpected(position.error());
    state.x = position->x;
    state.y = position->y;
  }
  if (has(flags, STATE_MAXIMIZED)) {
    auto value = window.is_maximized();
    if (!value)
      return std::unexpected(value.error());
    state.maximized = *value;
  }
  if (has(flags, STATE_VISIBLE)) {
    auto value = window.is_visible();
    if (!value)
      return std::unexpected(value.error());
    state.visible = *value;
  }
  if (has(flags, STATE_DECORATIONS)) {
    auto value = window.is_decorated();
    if (!value)
      return std::unexpected(value.error());
    state.decorated = *value;
  }
  if (has(flags, STATE_FULLSCREEN)) {
    auto value = window.is_fullscreen();
    if (!value)
      return std::unexpected(value.error());
    state.fullscreen = *value;
  }
  return state;
}

// Whether the window is maximised or minimised; a failed query counts as no.
bool is_maximized_or_minimized(const shell::Window& window) {
  return window.is_maximized().value_or(false) || window.is_minimized().value_or(false);
}

void track(shell::App& app, shell::Window& window, const std::shared_ptr<WindowStateStore>& store) {
  const std::string label = window.label();
  const WindowStateSettings& settings = store->settings;
  if (settings.never_tracked.contains(label))
    return;
  if (!settings.not_restored_on_create.contains(label))
    (void)restore_state(app, window, settings.flags);
  {
    std::lock_guard lock(store->cache_mutex);
    store->cache.try_emplace(label);
  }
  const std::uint32_t flags = settings.flags;
  // The handler belongs to the window, so the window outlives it; the store is held weakly
  // because it is application state that outlives every window anyway.
  std::weak_ptr<WindowStateStore> weak = store;
  shell::Window* self = &window;
  // Whether the position last recorded was a normal (not maximised) one.
  auto last_move_normal = std::make_shared<bool>(true);
  window.on_window_event(
      [weak, self, label, flags, last_move_normal](const shell::WindowEvent& event) {
        auto store = weak.lock();
        if (!store)
          return;
        switch (event.kind) {
          case shell::WindowEventKind::Resized: {
            if (!has(flags, STATE_SIZE))
              return;
            // Events caused by a restore under way are not the user's doing.
            std::unique_lock guard(store->restore_guard, std::try_to_lock);
            if (!guard.owns_lock() || is_maximized_or_minimized(*self))
              return;
            std::lock_guard lock(store->cache_mutex);
            auto& state = store->cache[label];
            state.width = event.size.width;
            state.height = event.size.height;
            return;
          }
          case shell::WindowEventKind::Moved: {
            if (!has(flags, STATE_POSITION))
              return;
            std::unique_lock guard(store->restore_guard, std::try_to_lock);
            if (!guard.owns_lock() || self->is_minimized().value_or(false))
              return;
            // prev_x, prev_y must end up holding the last normal place of a maximised window. Some
            // window managers move a window more than once on its way to maximised; only the first
            // of those moves may push the normal place into prev_x, prev_y.
            const bool maximized = self->is_maximized().value_or(false);
            std::lock_guard lock(store->cache_mutex);
            auto& state = store->cache[label];
            if (!maximized || *last_move_normal) {
              state.prev_x = state.x;
              state.prev_y = state.y;
            }
            state.x = event.position.x;
            state.y = event.position.y;
            *last_move_normal = !maximized;
            return;
          }
          case shell::WindowEventKind::CloseRequested: {
            // The window is asked with the cache unlocked: a shell may deliver events (and so
            // re-enter this handler) from inside a window call.
            WindowState state;
            {
              std::lock_guard lock(store->cache_mutex);
              state = store->cache[label];
            }
            if (refresh_window_state(*self, state, flags)) {
              std::lock_guard lock(store->cache_mutex);
              store->cache[label] = state;
            }
            return;
          }
          default:
            return;
        }
      });
}

class WindowStateService final : public shell::Service {
 public:
  explicit WindowStateService(WindowStateSettings settings)
      : store_(std::make_shared<WindowStateStore>()) {
    store_->settings = std::move(settings);
  }

  std::string_view name() const override { return "window-state"; }

  Expected<void> initialize(shell::App& app) override {
    if (auto file = window_state_file(app.config().identifier, store_->settings.file_name))
      store_->cache = load_window_states(*file);
    app.manage(store_);
    return {};
  }

  void on_window_created(shell::App& app, shell::Window& window) override {
    track(app, window, store_);
  }

  void on_run_event(shell::App& app, const shell::RunEvent& event) override {
    if (event.kind == shell::RunEventKind::Exit)
      (void)save_window_state(app, store_->settings.flags);
  }

 private:
  std::shared_ptr<WindowStateStore> store_;
};

}  // namespace

std::string serialize_window_states(const WindowStateMap& states) {
  if (states.empty())
    return "{}";
  std::string out = "{\n";
  std::size_t remaining = states.size();
  for (const auto& [label, s] : states) {
    const std::string values[] = {std::to_string(s.width),  std::to_string(s.height),
                                  std::to_string(s.x),      std::to_string(s.y),
                                  std::to_string(s.prev_x), std::to_string(s.prev_y),
                                  bool_text(s.maximized),   bool_text(s.visible),
                                  bool_text(s.decorated),   bool_text(s.fullscreen)};
    out += "  " + json_string(label) + ": {\n";
    for (std::size_t i = 0; i < std::size(FIELD_ORDER); ++i) {
      out += "    \"";
      out += FIELD_ORDER[i];
      out += "\": " + values[i];
      out += i + 1 < std::size(FIELD_ORDER) ? ",\n" : "\n";
    }
    out += --remaining > 0 ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

Expected<WindowStateMap> parse_window_states(std::string_view text) {
  // JSON has no place for a raw NUL byte, and the JSON reader takes one for the end of its input:
  // the object before it would be accepted and whatever follows never read.
  if (text.find('\0') != std::string_view::npos)
    return fail(ErrorKind::Invalid, "the window state is not JSON: it holds a NUL byte");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(ErrorKind::Invalid, std::string("the window state is not JSON: ") + e.what());
  }
  if (!document.is_object())
    return fail(ErrorKind::Invalid, "the window state is not a JSON object");
  WindowStateMap states;
  for (const auto& [label, entry] : document.items()) {
    auto state = read_entry(entry);
    if (!state)
      return std::unexpected(Error{state.error().kind, label + ": " + state.error().message});
    states.insert_or_assign(label, *state);
  }
  return states;
}

Expected<std::filesystem::path> window_state_file(std::string_view identifier,
                                                  std::string_view file_name) {
  auto folder = os::config_folder();
  if (!folder)
    return fail(ErrorKind::NotFound, "the configuration folder cannot be determined");
  return *folder / std::string(identifier) / std::string(file_name);
}

WindowStateMap load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return {};
  auto states = parse_window_states(text);
  // An unreadable file is left alone; the next save replaces it.
  return states ? std::move(*states) : WindowStateMap{};
}

Expected<void> refresh_window_state(const shell::Window& window, WindowState& state,
                                    std::uint32_t flags) {
  bool maximized = false, minimized = false;
  if (flags & (STATE_SIZE | STATE_POSITION | STATE_MAXIMIZED)) {
    auto value = window.is_maximized();
    if (!value)
      return std::unexpected(value.error());
    maximized = *value;
  }
  if (flags & (STATE_SIZE | STATE_POSITION)) {
    auto value = window.is_minimized();
    if (!value)
      return std::unexpected(value.error());
    minimized = *value;
  }
  if (has(flags, STATE_MAXIMIZED))
    state.maximized = maximized;
  if (has(flags, STATE_FULLSCREEN)) {
    auto value = window.is_fullscreen();
    if (!value)
      return std::unexpected(value.error());
    state.fullscreen = *value;
  }
  if (has(flags, STATE_DECORATIONS)) {
    auto value = window.is_decorated();
    if (!value)
      return std::unexpected(value.error());
    state.decorated = *value;
  }
  if (has(flags, STATE_VISIBLE)) {
    auto value = window.is_visible();
    if (!value)
      return std::unexpected(value.error());
    state.visible = *value;
  }
  const bool normal = !maximized && !minimized;
  if (has(flags, STATE_SIZE) && normal) {
    auto size = window.inner_size();
    if (!size)
      return std::unexpected(size.error());
    if (size->width > 0 && size->height > 0) {
      state.width = size->width;
      state.height = size->height;
    }
  }
  if (has(flags, STATE_POSITION) && normal) {
    auto position = window.outer_position();
    if (!position)
      return std::unexpected(position.error());
    state.x = position->x;
    state.y = position->y;
  }
  return {};
}

Expected<void> save_window_state(shell::App& app, std::uint32_t flags) {
  auto store = app.try_state<WindowStateStore>();
  if (!store)
    return fail(ErrorKind::NotFound, "the window-state service is not registered");
  auto file = window_state_file(app.config().identifier, store->settings.file_name);
  if (!file)
    return std::unexpected(file.error());
  // Windows are asked on a copy, with the cache unlocked (see the close handler).
  WindowStateMap states;
  {
    std::lock_guard lock(store->cache_mutex);
    states = store->cache;
  }
  for (auto& [label, state] : states) {
    // Entries of windows that are gone keep what was recorded last (on close, for the main
    // window).
    if (auto window = app.get_window(label)) {
      if (auto refreshed = refresh_window_state(*window, state, flags); !refreshed)
        return refreshed;
    }
  }
  std::string text;
  {
    std::lock_guard lock(store->cache_mutex);
    for (auto& [label, state] : states)
      store->cache.insert_or_assign(label, state);
    text = serialize_window_states(store->cache);
  }
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec)
    return fail(ErrorKind::Io,
                "cannot create " + file->parent_path().string() + ": " + ec.message());
  // Replaced, never rewritten in place: a crash mid-write must not cost the saved geometry.
  return os::replace_file_atomically(*file, text);
}

Expected<void> restore_state(shell::App& app, shell::Window& window, std::uint32_t flags) {
  auto store = app.try_state<WindowStateStore>();
  if (!store)
    return fail(ErrorKind::NotFound, "the window-state service is not registered");
  std::lock_guard guard(store->restore_guard);
  const std::string& label = window.label();
  // Copied out: the window calls below run with the cache unlocked (see the close handler).
  std::optional<WindowState> cached;
  {
    std::lock_guard lock(store->cache_mutex);
    if (auto it = store->cache.find(label); it != store->cache.end())
      cached = it->second;
  }
  if (cached && *cached != WindowState{}) {
    const WindowState& saved = *cached;
    if (has(flags, STATE_DECORATIONS)) {
      if (auto done = window.set_decorations(saved.decorated); !done)
        return done;
    }
    if (has(flags, STATE_POSITION)) {
      // A maximised window's own position is the maximised one; its normal place is the previous.
      const std::int32_t x = saved.maximized ? saved.prev_x : saved.x;
      const std::int32_t y = saved.maximized ? saved.prev_y : saved.y;
      // A position on a display that is gone (or rearranged) would put the window out of reach.
      if (lies_on_any_monitor(app.available_monitors(), x, y, saved.width, saved.height)) {
        if (auto done = window.set_position({x, y}); !done)
          return done;
      }
    }
    if (has(flags, STATE_SIZE)) {
      if (auto done = window.set_size({saved.width, saved.height}); !done)
        return done;
    }
    if (has(flags, STATE_MAXIMIZED) && saved.maximized) {
      if (auto done = window.maximize(); !done)
        return done;
    }
    if (has(flags, STATE_FULLSCREEN)) {
      if (auto done = window.set_fullscreen(saved.fullscreen); !done)
        return done;
    }
    if (has(flags, STATE_VISIBLE) && saved.visible) {
      if (auto done = window.show(); !done)
        return done;
      if (auto done = window.set_focus(); !done)
        return done;
    }
    return {};
  }
  auto current = current_geometry(window, flags);
  if (!current)
    return std::unexpected(current.error());
  {
    std::lock_guard lock(store->cache_mutex);
    store->cache.insert_or_assign(label, *current);
  }
  if (has(flags, STATE_VISIBLE)) {
    if (auto done = window.show(); !done)
      return done;
    if (auto done = window.set_focus(); !done)
      return done;
  }
  return {};
}

std::unique_ptr<shell::Service> make_window_state_service(WindowStateSettings settings) {
  return std::make_unique<WindowStateService>(std::move(settings));
}

std::unique_ptr<shell::Service> make_window_state_service() {
  return make_window_state_service(WindowStateSettings{});
}

}  // namespace quorvane::services
