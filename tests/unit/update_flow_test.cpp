// The update flow on a minimal application handle: the background pass fills Pending from a real
// HTTPS server, the exit step verifies again and starts the installer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/stub_app.h"
#include "support/update_fixtures.h"
#include "updater/update_flow.h"

namespace quorvane {
namespace {

using nlohmann::json;

class UpdateFlow : public ::testing::Test {
 protected:
  // The keys, folders and server are built once and shared by every test in the suite.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    keys_ = new test::MinisignKeys(dir_->path());
    other_dir_ = new test::TempDir();
    other_keys_ = new test::MinisignKeys(other_dir_->path());
    server_ = new test::UpdateServer();
  }
  static void TearDownTestSuite() {
    // The server is deleted before the folders holding the files it serves.
    delete server_;
    delete keys_;
    delete other_keys_;
    delete dir_;
    delete other_dir_;
  }
  void SetUp() override {
    tmp_ = std::make_unique<test::TempDir>();
    // counter_ gives every test its own record path, so a file left by an earlier test cannot
    // satisfy wait_for.
    record_ = dir_->path() / ("args-" + std::to_string(counter_++));
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Serves a ZIP update holding a recording installer, signed by `signer`.
  void serve_update(const test::MinisignKeys& signer, const char* version = "1.4.0") {
    // The installer writes its arguments one per line to a .tmp file and then moves it into place,
    // so wait_for never reads a half-written record.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " +
                         test::shell_quote(record_.string() + ".tmp") + " && mv " +
                         test::shell_quote(record_.string() + ".tmp") + " " +
                         test::shell_quote(record_.string()) + "\n";
    auto zip = test::make_zip(dir_->path(),
                              json::array({{{"name", "Quorvane-setup.exe"}, {"text", script}}}));
    auto file = dir_->path() / "update.zip";
    test::write_file(file, std::string(zip.begin(), zip.end()));
    // The version goes into the signed trusted comment, and signer may differ from the key the
    // application is configured with.
    auto signature = signer.sign(file, std::string("timestamp:1\tversion:") + version);
    server_->set_routes(
        {{"/desktop/latest.json",
          {{"status", 200},
           {"body", json{{"version", version},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", server_->url("/update.zip")}, {"signature", signature}}}}}}
                        .dump()}}},
         {"/update.zip", {{"status", 200}, {"file", file.string()}}}});
  }

  config::AppConfig app_config(const std::string& pubkey) {
    config::AppConfig c;
    c.product_name = "Quorvane";
    c.version_text = "1.3.9";
    c.version = {1, 3, 9, "", ""};
    c.plugins.updater = {.endpoints = {server_->url("/desktop/latest.json")},
                         .pubkey = pubkey,
                         .windows = {.install_mode = config::InstallMode::Passive}};
    return c;
  }

  // Runs the update task once in app, with a Pending to keep what it finds; returns that Pending.
  static std::shared_ptr<updater::Pending> run_check(test::TasklessApp& app) {
    // A fresh Pending is registered before the pass, which then runs synchronously on the calling
    // thread.
    app.manage(std::make_shared<updater::Pending>());
    updater::run_update_pass(app.config(), app.try_state<updater::Pending>());
    return app.try_state<updater::Pending>();
  }

  static bool pending_full(const std::shared_ptr<updater::Pending>& p) {
    std::lock_guard lock(p->mutex);
    return p->content.has_value();
  }

  static test::TempDir* dir_;
  static test::TempDir* other_dir_;
  static test::MinisignKeys* keys_;
  static test::MinisignKeys* other_keys_;
  static test::UpdateServer* server_;
  static int counter_;
  std::unique_ptr<test::TempDir> tmp_;
  std::filesystem::path record_;
};
test::TempDir* UpdateFlow::dir_ = nullptr;
test::TempDir* UpdateFlow::other_dir_ = nullptr;
test::MinisignKeys* UpdateFlow::keys_ = nullptr;
test::MinisignKeys* UpdateFlow::other_keys_ = nullptr;
test::UpdateServer* UpdateFlow::server_ = nullptr;
int UpdateFlow::counter_ = 0;

std::string wait_for(const std::filesystem::path& file) {
  // Polls for up to 200 × 50 ms, about 10 s, then reads the file whether or not it appeared.
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return test::read_file_text(file);
}

TEST_F(UpdateFlow, FoundUpdateIsKeptAndStartedAtExitWithoutRelaunch) {
  serve_update(*keys_);
  test::TasklessApp app(app_config(keys_->pubkey_setting()));
  updater::start_update_check(app);
  auto pending = app.try_state<updater::Pending>();
  ASSERT_TRUE(pending);
  for (int i = 0; i < 400 && !pending_full(pending); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(pending_full(pending));
  {
    std::lock_guard lock(pending->mutex);
    EXPECT_EQ(pending->content->first.version, "1.4.0");
    EXPECT_TRUE(pending->content->first.relaunch_after_install);
  }
  // install_pending_on_exit ends the process, so it runs in a death-test child, which must exit
  // with code 0. The installer it starts writes the record read below.
  EXPECT_EXIT(updater::install_pending_on_exit(app), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(wait_for(record_), "/P\n/UPDATE\n");
}

TEST_F(UpdateFlow, NothingIsKeptOrStartedWhenAnythingFails) {
  struct Case {
    const char* name;
    bool other_signer;
    const char* version;
    const char* served_pubkey_override;
  } cases[] = {
      {"signed with another key", true, "1.4.0", nullptr},
      {"not newer", false, "1.3.9", nullptr},
      {"unusable key", false, "1.4.0", "bm90IGEga2V5"},
  };
  for (const auto& c : cases) {
    serve_update(c.other_signer ? *other_keys_ : *keys_, c.version);
    // served_pubkey_override, when set, replaces the configured key.
    test::TasklessApp app(
        app_config(c.served_pubkey_override ? c.served_pubkey_override : keys_->pubkey_setting()));
    EXPECT_FALSE(pending_full(run_check(app))) << c.name;
    updater::install_pending_on_exit(app);  // returns: nothing to install
  }
  // SetUp ran once for this test, so record_ is the same path for all three cases.
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(UpdateFlow, ExitVerifiesAgainAndTakesThePendingUpdate) {
  serve_update(*keys_);
  test::TasklessApp app(app_config(keys_->pubkey_setting()));
  auto pending = run_check(app);
  ASSERT_TRUE(pending_full(pending));
  {
    std::lock_guard lock(pending->mutex);
    // Flips one bit of the stored archive after the pass verified it. The exit step's second check
    // must refuse it, clear Pending and leave TMPDIR empty.
    pending->content->second.back() ^= 0x01;  // changed in memory after the first check
  }
  updater::install_pending_on_exit(app);  // returns: the second check refuses it
  EXPECT_FALSE(pending_full(pending));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_->path()));

  test::TasklessApp disabled(app_config(keys_->pubkey_setting()));
  // With no Pending registered, the exit step returns without doing anything.
  updater::install_pending_on_exit(disabled);  // no Pending registered: nothing happens
  EXPECT_FALSE(disabled.try_state<updater::Pending>());
}

TEST_F(UpdateFlow, AnExceptionDuringTheExitHandOffOnlyAbandonsTheUpdate) {
  serve_update(*keys_);
  test::TasklessApp app(app_config(keys_->pubkey_setting()));
  auto pending = run_check(app);
  ASSERT_TRUE(pending_full(pending));
  {
    // As a path that cannot be converted would throw on Windows, just before the start.
    std::lock_guard lock(pending->mutex);
    // The hook throws just before the installer would start. install_pending_on_exit must contain
    // the exception, clear Pending and start nothing.
    pending->content->first.on_before_exit = [] {
      throw std::filesystem::filesystem_error("cannot convert the name",
                                              std::make_error_code(std::errc::invalid_argument));
    };
  }
  EXPECT_NO_THROW(updater::install_pending_on_exit(app));
  EXPECT_FALSE(pending_full(pending));
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace quorvane
