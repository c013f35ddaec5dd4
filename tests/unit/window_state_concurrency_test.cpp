// The window-state cache while windows are restored: a tracked window keeps reporting moves and
// resizes from another thread while new windows are restored (raising their own events on the
// restoring thread) and the state is saved. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/window_state.h"
#include "support/fake_window.h"
#include "support/stub_app.h"

namespace quorvane::services {
namespace {

namespace fs = std::filesystem;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::WindowEvent;
using shell::WindowEventKind;

// A window whose geometry the window manager (any thread) may change; every change raises its
// event on the thread that made it, as a real window manager's answer would.
std::shared_ptr<test::FakeWindow> threaded_window(std::string label) {
  auto window = std::make_shared<test::FakeWindow>(std::move(label));
  window->inner = {800, 600};
  window->geometry_events = true;
  return window;
}

class ThreadedApp final : public test::StubApp {
 public:
  ThreadedApp() {
    config_.identifier = "co.quorvane.desktop";
    monitors = {{"only", {0, 0}, {3840, 2160}, 1.0}};
  }
};

TEST(WindowStateUnderEvents, RestoresIgnoreTheirOwnEventsWhileAnotherWindowKeepsMoving) {
  const fs::path root =
      fs::temp_directory_path() / ("ws-concurrency-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  auto file = window_state_file("co.quorvane.desktop");
  ASSERT_TRUE(file);

  // Saved places for the windows that will be restored later.
  constexpr int RESTORED = 40;
  WindowStateMap saved;
  for (int i = 0; i < RESTORED; ++i)
    saved["w" + std::to_string(i)] =
        WindowState{640u + i, 480u + i, 100 + i, 50 + i, 90 + i, 40 + i, false, true, true, false};
  fs::create_directories(file->parent_path());
  std::ofstream(*file, std::ios::binary) << serialize_window_states(saved);

  WindowStateSettings settings;
  settings.not_restored_on_create.clear();
  auto service = make_window_state_service(settings);
  ThreadedApp app;
  ASSERT_TRUE(service->initialize(app));

  auto moving = threaded_window("moving");
  app.add_window(moving);
  service->on_window_created(app, *moving);

  std::atomic<bool> done{false};
  std::thread window_manager([&] {
    for (std::int32_t i = 1; !done.load(); ++i) {
      (void)moving->set_position({i % 1000, i % 700});
      (void)moving->set_size({400u + i % 300, 300u + i % 200});
    }
  });
  for (int i = 0; i < RESTORED; ++i) {
    auto window = threaded_window("w" + std::to_string(i));
    app.add_window(window);
    service->on_window_created(app, *window);
    if (i % 8 == 0) {
      ASSERT_TRUE(save_window_state(app, settings.flags));
    }
  }
  done = true;
  window_manager.join();
  ASSERT_TRUE(save_window_state(app, settings.flags));

  std::ifstream in(*file, std::ios::binary);
  auto written = parse_window_states(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(written) << written.error().message;
  // The restored windows were put back where they were, not where their restore passed through.
  for (const auto& [label, state] : saved) {
    ASSERT_TRUE(written->contains(label)) << label;
    EXPECT_EQ(written->at(label).width, state.width) << label;
    EXPECT_EQ(written->at(label).x, state.x) << label;
    EXPECT_EQ(written->at(label).prev_x, state.prev_x) << label;
  }
  // The moving window's entry is the place the window was in when the state was saved.
  ASSERT_TRUE(written->contains("moving"));
  const auto size = moving->inner_size();
  const auto position = moving->outer_position();
  EXPECT_EQ(written->at("moving").width, size->width);
  EXPECT_EQ(written->at("moving").x, position->x);
  fs::remove_all(root);
}

}  // namespace
}  // namespace quorvane::services
