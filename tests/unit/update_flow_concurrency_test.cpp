// Pending between the update thread and the exit step: the program may quit while the background
// pass is still downloading. The exit step must then find nothing and return, the application may
// go away, and the pass must finish on its own copies without touching it. Also run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/stub_app.h"
#include "support/update_fixtures.h"
#include "updater/update_flow.h"

namespace quorvane {
namespace {

using nlohmann::json;

bool pending_full(const std::shared_ptr<updater::Pending>& pending) {
  std::lock_guard lock(pending->mutex);
  return pending->content.has_value();
}

TEST(PendingUnderExit, ExitDuringTheDownloadFindsNothingAndThePassOutlivesTheApplication) {
  test::TempDir dir;
  test::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  test::MinisignKeys keys(dir.path());
  test::UpdateServer server;

  const auto record = dir.path() / "installer-ran";
  const std::string script = "#!/bin/sh\ntouch " + test::shell_quote(record.string()) + "\n";
  auto zip =
      test::make_zip(dir.path(), json::array({{{"name", "Quorvane-setup.exe"}, {"text", script}}}));
  const auto file = dir.path() / "update.zip";
  test::write_file(file, std::string(zip.begin(), zip.end()));
  const auto signature = keys.sign(file, "timestamp:1\tversion:1.4.0");
  // The archive trickles in, so the exit step comes while its body is still arriving.
  server.set_routes(
      {{"/latest.json",
        {{"status", 200},
         {"body",
          json{{"version", "1.4.0"},
               {"platforms",
                {{"linux-x86_64", {{"url", server.url("/update.zip")}, {"signature", signature}}}}}}
              .dump()}}},
       {"/update.zip", {{"status", 200}, {"file", file.string()}, {"chunk", 8}, {"delay", 0.05}}}});

  config::AppConfig config;
  config.product_name = "Quorvane";
  config.version_text = "1.3.9";
  config.version = {1, 3, 9, "", ""};
  config.plugins.updater = {.endpoints = {server.url("/latest.json")},
                            .pubkey = keys.pubkey_setting(),
                            .windows = {.install_mode = config::InstallMode::Passive}};

  std::shared_ptr<updater::Pending> pending;
  {
    auto app = std::make_unique<test::TasklessApp>(config);
    updater::start_update_check(*app);
    pending = app->try_state<updater::Pending>();
    ASSERT_TRUE(pending);
    // Wait until the download has begun, then quit.
    for (int i = 0; i < 400 && server.requests().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(server.requests().size(), 2u);
    updater::install_pending_on_exit(*app);  // returns: nothing is ready yet
    EXPECT_FALSE(pending_full(pending));
  }  // the application is gone; the pass goes on with its own copies

  for (int i = 0; i < 800 && !pending_full(pending); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(pending_full(pending));
  EXPECT_FALSE(std::filesystem::exists(record));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace quorvane
