// Handing URLs and files to the desktop, against a private D-Bus session and handlers registered
// the way the desktop registers them (XDG .desktop files and mimeapps.list in a scratch HOME).

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A missing file yields an empty string, which opened_lines reads as no lines.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One scratch HOME and one private session bus for the whole file: GIO reads both once.
class DesktopEnvironment : public ::testing::Environment {
 public:
  static inline fs::path root;
  static inline fs::path opened;  // the recording handler appends each argument here
  static inline pid_t bus_pid = 0;

  void SetUp() override {
    // The process id in the name keeps parallel runs of the test binary apart.
    root = fs::temp_directory_path() / ("quorvane-opener-" + std::to_string(::getpid()));
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    opened = root / "opened.txt";
    const fs::path recorder = root / "record.sh";
    // The handler script appends its first argument, one per line, to opened.txt.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    // %u hands the entry a single URL or file. MimeType registers the recorder both for the mailto
    // scheme and for folders.
    std::ofstream(root / "data/applications/quorvane-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec="
        << recorder.string() << " %u\nMimeType=x-scheme-handler/mailto;inode/directory;\n";
    // This list makes the recorder the default for both types. Together with the XDG variables set
    // next, including XDG_DATA_DIRS pointing at a folder never created, only these scratch files
    // decide which handlers exist.
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/mailto=quorvane-test-recorder.desktop\n"
           "inode/directory=quorvane-test-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "nowhere").c_str(), 1);

    // With --fork the daemon backgrounds itself and prints its address, then its pid, each on its
    // own line, which are read below in that order.
    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(bus, nullptr);
    char address[512] = {0};
    char pid[64] = {0};
    const bool read = std::fgets(address, sizeof address, bus) && std::fgets(pid, sizeof pid, bus);
    ::pclose(bus);
    ASSERT_TRUE(read) << "dbus-daemon did not start";
    std::string text = address;
    // The trailing newline is stripped before the address is exported.
    text.erase(text.find_last_not_of("\r\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    // The pid is kept because the forked daemon outlives pclose, and TearDown must stop it.
    bus_pid = static_cast<pid_t>(std::stol(pid));
  }
  void TearDown() override {
    if (bus_pid > 0)
      ::kill(bus_pid, SIGTERM);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Registering during static initialization makes gtest run SetUp before the first test and
// TearDown after the last.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Runs the default main context until done() or the time is up.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // All pending GLib events are drained without blocking, then the loop sleeps 10 ms. done() is
  // checked once more after the deadline, so a success in the last pass still counts.
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<std::string> opened_lines() {
  std::vector<std::string> lines;
  std::istringstream in(read_file(DesktopEnvironment::opened));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(OpenWithDefaultHandler, HandsTheCompleteUrlToTheSchemesHandler) {
  // Removing the old record means only what this test causes gets read.
  fs::remove(DesktopEnvironment::opened);
  // The query, the percent escapes and the fragment must all reach the handler unchanged.
  const std::string url = "mailto:support@quorvane.co?subject=Hi%20there&body=a#b";
  ASSERT_TRUE(os::open_with_default_handler(url));
  // The handler runs as a separate process, so the test polls for its output.
  ASSERT_TRUE(spin_until([] { return !opened_lines().empty(); }));
  EXPECT_EQ(opened_lines(), std::vector<std::string>{url});
}

TEST(OpenWithDefaultHandler, SchemeWithoutHandlerIsAnError) {
  EXPECT_FALSE(os::open_with_default_handler("nohandler-scheme:anything"));
  // The explicit length 10 keeps the embedded NUL in the string, and the call is expected to fail
  // because of it.
  EXPECT_FALSE(os::open_with_default_handler(std::string("mailto:a\0b", 10)));
}

// A file manager on the bus: records what ShowItems was asked to show.
struct FakeFileManager {
  // This stays empty until ShowItems arrives and then holds the URI list that came with it.
  std::optional<std::vector<std::string>> shown;
  // These ids, from owning the name and registering the object, are needed for cleanup at the end
  // of the test.
  guint owner = 0;
  guint object = 0;
};

// Every method call gets an empty reply. Only ShowItems records anything, and only its first
// argument, the string array; the second string is ignored.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* fm = static_cast<FakeFileManager*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    gsize count = 0;
    const gchar** items = g_variant_get_strv(uris, &count);
    fm->shown.emplace(items, items + count);
    // g_variant_get_strv returns an array whose strings belong to the variant, so only the array
    // is freed, after the strings were copied into the vector.
    g_free(items);
    g_variant_unref(uris);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

TEST(RevealInFileManager, AsksTheFileManagerToShowTheFileSelected) {
  const char* xml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  FakeFileManager fm;
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  fm.object = g_dbus_connection_register_object(
      bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, &fm, nullptr, nullptr);
  fm.owner =
      g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  // The 300 ms spin lets the bus finish granting the name before reveal looks for a file manager.
  spin_until([] { return false; }, std::chrono::milliseconds(300));  // let the name settle

  const fs::path folder = DesktopEnvironment::root / "Down loads";
  fs::create_directories(folder);
  // The space, the non-ASCII bytes and the '#' in the path test URI escaping.
  const fs::path file = folder / "r\xC3\xA9port #1.txt";
  std::ofstream(file) << "x";
  fs::remove(DesktopEnvironment::opened);
  ASSERT_TRUE(os::reveal_in_file_manager(file));
  ASSERT_TRUE(spin_until([&] { return fm.shown.has_value(); }));
  gchar* expected = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(*fm.shown, std::vector<std::string>{expected});
  // This pins the escapes: the space becomes %20 and '#' becomes %23.
  EXPECT_NE(std::string(expected).find("Down%20loads/r%C3%A9port%20%231.txt"), std::string::npos);
  g_free(expected);
  EXPECT_TRUE(opened_lines().empty()) << "the folder was opened as well";

  // Giving up the name and object leaves no file manager for the next test. The final spin flushes
  // these calls before the connection is released.
  g_bus_unown_name(fm.owner);
  g_dbus_connection_unregister_object(bus, fm.object);
  g_dbus_node_info_unref(info);
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  g_object_unref(bus);
}

TEST(RevealInFileManager, WithoutAFileManagerOpensTheFolder) {
  const fs::path folder = DesktopEnvironment::root / "plain";
  fs::create_directories(folder);
  fs::remove(DesktopEnvironment::opened);
  // No file manager owns the name now, so reveal falls back to opening the folder. file.txt itself
  // is never created.
  ASSERT_TRUE(os::reveal_in_file_manager(folder / "file.txt"));
  ASSERT_TRUE(spin_until([] { return !opened_lines().empty(); }));
  // The desktop may hand a handler a local folder as a file URI or as its path.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  const auto lines = opened_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0] == uri || lines[0] == folder.string()) << lines[0];
  g_free(uri);
}

}  // namespace
}  // namespace quorvane
