// The update service as run_app registers it: its settings are checked when the program starts.

#include <gtest/gtest.h>

#include "app/app.h"
#include "config/app_config.h"
#include "support/fake_engine.h"
#include "updater/service.h"

namespace quorvane {
namespace {

// Keeps every other setting as build_app_config made it and replaces only the updater section.
config::AppConfig config_with_updater(config::UpdaterSection section) {
  auto config = config::build_app_config();
  config.plugins.updater = std::move(section);
  return config;
}

TEST(UpdaterServiceDeathTest, AnInsecureEndpointEndsTheStartUp) {
  auto config = config_with_updater(
      {.endpoints = {"http://updates.example/latest.json"}, .pubkey = "RWQkey"});
  // EXPECT_DEATH runs start-up in a child process and matches its error output as a regular
  // expression, which is why the final period is escaped.
  EXPECT_DEATH(app::run_app_with(std::make_shared<test::FakeEngine>()->builder(), config),
               "Quorvane failed to start: invalid configuration of the `updater` plugin entry: "
               "The configured updater endpoint must use a secure protocol like `https`\\.");
}

TEST(UpdaterService, RegistersUnderItsNameWithValidSettings) {
  auto service =
      updater::make_updater_service({.endpoints = {"https://updates.example/latest.json"},
                                     .pubkey = "RWQkey",
                                     .windows = {.install_mode = config::InstallMode::Passive}});
  // ASSERT stops the test here, so the dereference below never touches an error result.
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_EQ((*service)->name(), "updater");
  // A single unparsable endpoint among valid ones is enough to refuse the whole section.
  auto refused = updater::make_updater_service(
      {.endpoints = {"https://updates.example/latest.json", "not a url"}, .pubkey = "RWQkey"});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace quorvane
