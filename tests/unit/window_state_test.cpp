/*
 * Tests the window-state file format and the service that keeps it up to date. The format tests
 * fix the exact JSON text, check that the whole file is rejected for any bad entry, and accept the
 * extreme integer values. The fixture gives every test its own config folder through
 * XDG_CONFIG_HOME, and each start() stands for a new process with a new app and service. Fake
 * windows fire their geometry events at once, so the service sees moves and resizes the way a
 * window manager reports them. The usual order is start(), open_window(), restore_state, changes
 * to geometry, then close_and_exit, after which saved() reads the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"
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

// The exact text serialize_window_states writes for one entry, with two-space indents, this member
// order and no trailing newline. Its values follow WindowState's field order: width, height, x, y,
// prev_x, prev_y, maximized, visible, decorated, fullscreen.
constexpr const char* SAMPLE = R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": 160,
    "y": 90,
    "prev_x": 140,
    "prev_y": 80,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Two monitors side by side: left at 0,0 is 1920x1080, right at x 1920 is 2560x1440. The desktop
// therefore spans x 0..4480, and only the right monitor reaches y 1440.
class TestApp final : public test::StubApp {
 public:
  TestApp() {
    config_.identifier = "co.quorvane.desktop";
    monitors = {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2560, 1440}, 1.0}};
  }
};

// Returns the whole file as raw bytes; a file that cannot be opened reads as empty.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can lay down files before any service exists.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(WindowStateFile, ReadsAndWritesTheSampleByteForByte) {
  auto states = parse_window_states(SAMPLE);
  ASSERT_TRUE(states.has_value()) << states.error().message;
  EXPECT_EQ(states->at("main"),
            (WindowState{1280, 800, 160, 90, 140, 80, false, true, true, false}));
  EXPECT_EQ(serialize_window_states(*states), SAMPLE);

  EXPECT_EQ(serialize_window_states({}), "{}");
  auto empty = parse_window_states("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  WindowStateMap two{{"main", {}},
                     {"a \"quoted\" label", {1, 2, -3, -4, -5, -6, true, false, false, true}}};
  auto text = serialize_window_states(two);
  // Map order puts the quoted label before "main", so the first "  },\n" must be the one followed
  // by "main", which also shows the escaped quotes sort and round-trip as text.
  EXPECT_EQ(text.find("  },\n  \"main\": {\n"), text.find("  },\n"));
  EXPECT_EQ(text.back(), '}');
  auto back = parse_window_states(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, two);
}

TEST(WindowStateFile, RejectsTheWholeFileOnAnyError) {
  // Replaces the first occurrence of from in SAMPLE, so each case breaks exactly one thing in an
  // otherwise valid file.
  auto with = [](std::string_view from, std::string_view to) {
    std::string text = SAMPLE;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // width must fit an unsigned 32-bit integer and x and y a signed one; decimals, strings, nulls
  // and numbers for booleans are all rejected. "other" is an empty object missing every field, and
  // it makes the whole file fail, not only that entry. Every top-level member must be a window
  // entry, so "version" is rejected.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"syntax error", with("\"x\": 160,", "\"x\": 160")},
      {"missing field", with("\"prev_y\": 80,\n", "")},
      {"negative width", with("1280", "-1")},
      {"width over 2^32-1", with("1280", "4294967296")},
      {"x over 2^31-1", with("160", "2147483648")},
      {"y under -2^31", with("90", "-2147483649")},
      {"fractional width", with("1280", "1280.0")},
      {"width as text", with("1280", "\"1280\"")},
      {"boolean as number", with("\"maximized\": false", "\"maximized\": 0")},
      {"null field", with("\"visible\": true", "\"visible\": null")},
      {"entry not an object", R"({"main": [1280, 800]})"},
      {"a top-level member that is no window", with("{\n", "{\n  \"version\": 3,\n")},
      {"top level not an object", "[]"},
      {"trailing text", std::string(SAMPLE) + " {}"},
      {"a NUL byte and junk after the object", std::string(SAMPLE) + std::string("\0junk", 5)},
      {"a NUL byte alone after the object", std::string(SAMPLE) + std::string(1, '\0')},
      {"empty file", ""},
      {"invalid UTF-8 in a label", with("\"main\"", "\"ma\xFFin\"")},
      {"one good and one bad entry", with("{\n  \"main\"", "{\n  \"other\": {},\n  \"main\"")},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(parse_window_states(c.text).has_value()) << "Case: " << c.name;
}

// The 32-bit extremes 4294967295 and -2147483648 are accepted. The replacement of length zero
// inserts a "monitor" member before "visible"; unknown members inside an entry are ignored, unlike
// unknown members at the top level.
TEST(WindowStateFile, AcceptsExtremesAndIgnoresUnknownMembers) {
  std::string text = SAMPLE;
  text.replace(text.find("1280"), 4, "4294967295");
  text.replace(text.find("160"), 3, "-2147483648");
  text.replace(text.find("\"visible\""), 0, "\"monitor\": {\"name\": \"DP-1\"},\n    ");
  auto states = parse_window_states(text);
  ASSERT_TRUE(states.has_value()) << states.error().message;
  EXPECT_EQ(states->size(), 1u);
  EXPECT_EQ(states->at("main").width, 4294967295u);
  EXPECT_EQ(states->at("main").x, -2147483648);
}

class WindowStateServiceTest : public ::testing::Test {
 protected:
  // The root is named from the random seed and the test name, so tests do not share files.
  // Redirecting XDG_CONFIG_HOME makes the service's file land at
  // root/identifier/.window-state.json.
  void SetUp() override {
    root_ =
        fs::temp_directory_path() /
        ("window-state-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    file_ = root_ / "co.quorvane.desktop" / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Starts the service as the program does: loaded before any window, "main" not restored on
  // creation.
  void start() {
    // A new process: a new application with a new service.
    app_ = std::make_unique<TestApp>();
    service_ = make_window_state_service();
    // initialize must succeed even when the file is unreadable, as
    // DefaultOrUnreadableStateCountsAsNone shows.
    ASSERT_TRUE(service_->initialize(*app_).has_value());
  }
  // A window that behaves like a real one where it matters here: geometry changes raise their
  // move and resize events at once, on the calling thread, as a window manager's answer would.
  test::FakeWindow& open_window(const std::string& label = "main") {
    auto window = std::make_shared<test::FakeWindow>(label);
    // 10,20 is the place that is saved when nothing moves the window. maximized_geometry is where
    // the fake window goes when it is maximised.
    window->position = {10, 20};
    window->geometry_events = true;
    window->maximized_geometry = {{0, 0}, {1920, 1050}};
    app_->add_window(window);
    // The window is added to the app before the service is told about it.
    service_->on_window_created(*app_, *window);
    return *window;
  }
  // CloseRequested fires while the window is still registered, then the window is removed and Exit
  // is sent, so the exit save can only use what the service recorded at close.
  void close_and_exit(test::FakeWindow& window) {
    WindowEvent close;
    close.kind = WindowEventKind::CloseRequested;
    window.fire(close);
    app_->remove_window(window.label());
    shell::RunEvent exit;
    exit.kind = shell::RunEventKind::Exit;
    service_->on_run_event(*app_, exit);
  }
  // Parses the file and returns the label's entry. An unparsable file is a test failure and yields
  // a default WindowState; a missing label throws from at().
  WindowState saved(const std::string& label = "main") {
    auto states = parse_window_states(read_text(file_));
    EXPECT_TRUE(states.has_value()) << read_text(file_);
    return states ? states->at(label) : WindowState{};
  }

  fs::path root_, file_;
  std::unique_ptr<TestApp> app_;
  std::unique_ptr<shell::Service> service_;
};

// No file exists, so restoring applies nothing. After moving from 10,20 to 300,200 the entry holds
// 300,200 with prev 10,20 and the new size 1400x900.
TEST_F(WindowStateServiceTest, FirstRunRecordsTheWindowAndWritesOneEntryAtExit) {
  start();
  auto& window = open_window();
  EXPECT_TRUE(window.operations.empty()) << "main is not restored on creation";
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  EXPECT_TRUE(window.operations.empty()) << "nothing to apply on a first run";
  window.move_to({300, 200});
  window.resize_to({1400, 900});
  close_and_exit(window);
  EXPECT_EQ(saved(), (WindowState{1400, 900, 300, 200, 10, 20, false, true, true, false}));
  // Only the finished file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
            1);
}

// pending_move is delivered while a window query runs, so the service must not hold its lock
// across queries, or this event would be lost or deadlock.
TEST_F(WindowStateServiceTest, AnEventDeliveredInsideAWindowQueryIsRecorded) {
  // A query that runs the window's own event handlers must find the cache unlocked, when the
  // window is closed, when it is saved, and when it is restored.
  start();
  auto& window = open_window();
  window.pending_move = PhysicalPosition{300, 200};
  close_and_exit(window);
  EXPECT_EQ(saved().x, 300);

  auto& second = open_window("second");
  second.pending_move = PhysicalPosition{40, 50};
  ASSERT_TRUE(save_window_state(*app_, STATE_KEPT).has_value());
  EXPECT_EQ(saved("second").x, 40);
  EXPECT_EQ(saved("second").y, 50);
}

// The truncated temporary uses a fixed number. The user files include names that only resemble a
// temporary's: other lengths, upper-case hex, an "x" prefix or an ".old" suffix. All must survive,
// and width 1280 shows that the old complete file was loaded, not the leftover.
TEST_F(WindowStateServiceTest, ASaveCutShortEarlierLeavesNothingBehindTheNext) {
  // What a crash in the middle of an earlier save leaves: the old file and a temporary one.
  write_text(file_, SAMPLE);
  const std::string leftover = os::replacement_temporary_name(".window-state.json", 0x0123abcd);
  write_text(file_.parent_path() / leftover, "{\"main\": {\"wid");
  // The user's own files beside it, some only a character away from a temporary's name.
  const std::string mark = ".window-state.json.quorvane-tmp-";
  const std::vector<std::string> users = {
      ".window-state.json.backup", ".window-state.json.keep",  ".window-state.json.a1B2c3",
      mark + "0123456789abcde",    mark + "0123456789abcdef0", mark + "0123456789ABCDEF",
      "x" + leftover.substr(1),    leftover + ".old",
  };
  for (const auto& name : users)
    write_text(file_.parent_path() / name, "not ours");
  start();
  auto& window = open_window();
  close_and_exit(window);
  EXPECT_EQ(saved().width, 1280u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file_.parent_path()))
    names.push_back(entry.path().filename().string());
  std::vector<std::string> expected = users;
  expected.push_back(".window-state.json");
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Each case writes its own file and restarts. In "only the bottom-right corner on", top-left
// -1270,-790 plus 1280x800 puts the bottom-right corner at 10,10 on the left monitor. x 4480 is
// exactly the right edge of the desktop (1920+2560), so that window stays at 10,20. A maximised
// entry is placed at prev 2000,100, which lies on the right monitor.
TEST_F(WindowStateServiceTest, RestoresPositionOnlyWhenACornerLiesOnAMonitor) {
  struct Case {
    const char* name;
    WindowState state;
    bool positioned;
    PhysicalPosition expected_position;
  } cases[] = {
      {"inside the left monitor",
       {1280, 800, 160, 90, 140, 80, false, true, true, false},
       true,
       {160, 90}},
      {"only the bottom-right corner on",
       {1280, 800, -1270, -790, 0, 0, false, true, true, false},
       true,
       {-1270, -790}},
      {"top-left exactly at the right edge",
       {800, 600, 4480, 0, 0, 0, false, true, true, false},
       false,
       {10, 20}},
      {"right of every monitor",
       {800, 600, 5000, 100, 0, 0, false, true, true, false},
       false,
       {10, 20}},
      {"below every monitor", {800, 600, 0, 1440, 0, 0, false, true, true, false}, false, {10, 20}},
      {"maximised: the normal place is prev_x, prev_y",
       {1000, 700, -5000, -5000, 2000, 100, true, true, true, false},
       true,
       {2000, 100}},
  };
  for (const auto& c : cases) {
    write_text(file_, serialize_window_states({{"main", c.state}}));
    start();
    auto& window = open_window();
    ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value()) << c.name;
    // A maximised window ends at maximized_geometry's origin, 0,0, whatever position was restored
    // first.
    const PhysicalPosition expected_position =
        c.state.maximized ? PhysicalPosition{0, 0} : c.expected_position;
    EXPECT_EQ(window.position, expected_position) << "Case: " << c.name;
    // Operations must come in this order: decorations, position only when a corner is on a
    // monitor, size, maximise when saved, then fullscreen off.
    std::vector<std::string> expected = {"decorations on"};
    if (c.positioned)
      expected.push_back("set_position " + std::to_string(c.expected_position.x) + "," +
                         std::to_string(c.expected_position.y));
    expected.push_back("set_size " + std::to_string(c.state.width) + "x" +
                       std::to_string(c.state.height));
    if (c.state.maximized)
      expected.push_back("maximize");
    expected.push_back("fullscreen off");
    EXPECT_EQ(window.operations, expected) << "Case: " << c.name;
    if (!c.state.maximized) {
      EXPECT_EQ(window.inner, (PhysicalSize{c.state.width, c.state.height})) << "Case: " << c.name;
    }
    // The restore's own moves and resizes are not recorded.
    close_and_exit(window);
    // prev_x and prev_y are unchanged after closing, which shows the restore's own moves were not
    // recorded; this is checked only for the non-maximised cases.
    if (!c.state.maximized) {
      auto after = saved();
      EXPECT_EQ(after.prev_x, c.state.prev_x) << "Case: " << c.name;
      EXPECT_EQ(after.prev_y, c.state.prev_y) << "Case: " << c.name;
    }
  }
}

TEST_F(WindowStateServiceTest, EventsDuringARestoreAreIgnored) {
  write_text(file_, SAMPLE);
  start();
  auto& window = open_window();
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  window.fail_next.set_position = true;  // nothing more moves; only recorded events could change x
  shell::RunEvent exit;
  exit.kind = shell::RunEventKind::Exit;
  // Removing the window first makes the exit save write the cache as the restore's events left it,
  // so an entry equal to SAMPLE means none of them were recorded.
  app_->remove_window("main");  // the cache alone, as the events left it
  service_->on_run_event(*app_, exit);
  EXPECT_EQ(saved(), parse_window_states(SAMPLE)->at("main"));
}

TEST_F(WindowStateServiceTest, MaximisedWindowReturnsToItsLastNormalPlace) {
  start();
  auto& window = open_window();
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  window.move_to({400, 300});
  window.resize_to({1100, 700});
  // Some window managers pass through another place on the way to maximised.
  window.maximized = true;
  // This move happens while maximized is already true, so it must not replace the normal place
  // 400,300.
  window.move_to({-1, -1});
  ASSERT_TRUE(window.maximize().has_value());
  close_and_exit(window);
  auto state = saved();
  EXPECT_TRUE(state.maximized);
  EXPECT_EQ((PhysicalPosition{state.prev_x, state.prev_y}), (PhysicalPosition{400, 300}));
  EXPECT_EQ((PhysicalSize{state.width, state.height}), (PhysicalSize{1100, 700}));

  start();
  auto& again = open_window();
  ASSERT_TRUE(restore_state(*app_, again, STATE_KEPT).has_value());
  EXPECT_TRUE(again.maximized);
  // Restoring again sets the normal place and size first, then maximises.
  EXPECT_EQ(again.operations,
            (std::vector<std::string>{"decorations on", "set_position 400,300", "set_size 1100x700",
                                      "maximize", "fullscreen off"}));
}

TEST_F(WindowStateServiceTest, MinimiseThenExitKeepsThePreMinimiseGeometry) {
  start();
  auto& window = open_window();
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  window.move_to({500, 250});
  window.resize_to({1000, 640});
  // Some systems park a minimised window far away and shrink it.
  window.minimized = true;
  window.move_to({-32000, -32000});
  window.resize_to({160, 28});
  shell::RunEvent exit;
  exit.kind = shell::RunEventKind::Exit;
  // Positions and sizes reported while minimised (-32000,-32000 and 160x28) are ignored, so the
  // last normal geometry is saved.
  service_->on_run_event(*app_, exit);  // the window still exists: refreshed from it at exit
  auto state = saved();
  EXPECT_EQ((PhysicalPosition{state.x, state.y}), (PhysicalPosition{500, 250}));
  EXPECT_EQ((PhysicalSize{state.width, state.height}), (PhysicalSize{1000, 640}));
}

TEST_F(WindowStateServiceTest, OtherLabelsSurviveSavesUnchanged) {
  const WindowState other{640, 480, -100, 50, 7, 8, false, true, false, true};
  write_text(file_, serialize_window_states(
                        {{"main", {1280, 800, 160, 90, 140, 80, false, true, true, false}},
                         {"settings", other}}));
  start();
  auto& window = open_window();
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  window.move_to({0, 0});
  close_and_exit(window);
  // The service rewrites "main" but copies "settings", which it never opened, unchanged.
  EXPECT_EQ(saved("settings"), other);
  EXPECT_EQ(saved().x, 0);
}

// An all-default entry, a bad field and non-JSON text all count as no saved state. The file is
// left unchanged until the next save, which writes the window's own 1280x800 at 10,20 with prev
// 0,0.
TEST_F(WindowStateServiceTest, DefaultOrUnreadableStateCountsAsNone) {
  for (std::string text : {serialize_window_states({{"main", WindowState{}}}),
                           std::string("{\"main\": {\"width\": -1}}"), std::string("garbage")}) {
    write_text(file_, text);
    start();
    EXPECT_EQ(read_text(file_), text) << "a bad file is left alone until the next save";
    auto& window = open_window();
    ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
    EXPECT_TRUE(window.operations.empty()) << "Case: " << text;
    close_and_exit(window);
    EXPECT_EQ(saved(), (WindowState{1280, 800, 10, 20, 0, 0, false, true, true, false}))
        << "Case: " << text;
  }
}

TEST_F(WindowStateServiceTest, FirstFailingOperationEndsTheRestore) {
  write_text(file_, SAMPLE);
  start();
  auto& window = open_window();
  window.fail_next.set_position = true;
  auto result = restore_state(*app_, window, STATE_KEPT);
  ASSERT_FALSE(result.has_value());
  // The refused move was the last thing asked of the window.
  EXPECT_EQ(window.operations, (std::vector<std::string>{"decorations on", "set_position 160,90"}));
}

TEST_F(WindowStateServiceTest, UnwritableFolderLosesOnlyThisSave) {
  // A file at the folder's path makes the folder impossible to create. Restoring still succeeds,
  // and only the save reports an error.
  write_text(root_ / "co.quorvane.desktop", "a file where the folder should be");
  start();
  auto& window = open_window();
  ASSERT_TRUE(restore_state(*app_, window, STATE_KEPT).has_value());
  EXPECT_FALSE(save_window_state(*app_, STATE_KEPT).has_value());
}

}  // namespace
}  // namespace quorvane::services
