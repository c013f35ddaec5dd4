// The compiled-in configuration: the values other parts rely on and the lookups they make.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "config/app_config.h"

namespace quorvane::config {
namespace {

TEST(AppConfigValues, IdentityAndTheOneMainWindow) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "Quorvane");
  EXPECT_EQ(c.version_text, "0.1.0");
  EXPECT_EQ(c.version.to_string(), "0.1.0");
  EXPECT_EQ(c.identifier, "co.quorvane.desktop");
  EXPECT_EQ(c.package_name, "Quorvane");
  EXPECT_EQ(c.package_version.to_string(), "0.1.0");

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig* w = c.find_window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.find_window("Main"), nullptr);
  EXPECT_EQ(c.find_window(""), nullptr);
  EXPECT_EQ(w->url, "manager");
  EXPECT_EQ(w->title, "Quorvane");
  EXPECT_EQ(std::make_pair(w->width, w->height), std::make_pair(1280.0, 800.0));
  EXPECT_EQ(w->min_width, 960);
  EXPECT_EQ(w->min_height, 640);
  EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
  EXPECT_FALSE(w->create || w->visible || w->center || w->zoom_hotkeys_enabled || w->incognito);
  EXPECT_TRUE(w->resizable && w->decorations && w->focus && w->drag_drop_enabled);
}

TEST(AppConfigValues, StartPageResolvesAgainstTheSiteUrl) {
  const AppConfig c = build_app_config();
  auto site = site_url(c);
  ASSERT_TRUE(site);
  EXPECT_EQ(site->path(), "/");
  EXPECT_EQ(site->serialize(), build::SITE_URL);
  auto start = url::parse(c.find_window("main")->url, *site);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->origin().serialize(), site->origin().serialize());
  EXPECT_EQ(start->path(), "/manager");
}

TEST(AppConfigValues, ServiceSections) {
  const AppConfig c = build_app_config();
  ASSERT_EQ(c.plugins.size(), 2u);
  auto scheme = deep_link_scheme(c);
  ASSERT_TRUE(scheme);
  EXPECT_EQ(*scheme, "quorvane-desktop");
  EXPECT_EQ(c.plugins.at("deep-link"),
            nlohmann::json::parse(R"({"desktop":{"schemes":["quorvane-desktop"]}})"));

  const auto& updater = c.plugins.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({std::string(build::UPDATE_ENDPOINT)}));
  EXPECT_EQ(updater.at("windows"), nlohmann::json::parse(R"({"installMode":"passive"})"));
  EXPECT_EQ(updater_pubkey(c), std::string(build::UPDATE_PUBKEY));
  // The endpoint is the site's origin with /desktop/latest.json.
  auto endpoint = url::parse(build::UPDATE_ENDPOINT);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->origin().serialize(), site_url(c)->origin().serialize());
  EXPECT_EQ(endpoint->path(), "/desktop/latest.json");
  // A key, when the build carries one, has the Minisign public-key form's length.
  if (!build::UPDATE_PUBKEY.empty()) {
    EXPECT_EQ(build::UPDATE_PUBKEY.size(), 152u);
  }
}

TEST(AppConfigValues, PageSecurityAndEmptyGrants) {
  const AppConfig c = build_app_config();
  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.freeze_prototype || c.with_global_api || c.asset_protocol);
  EXPECT_TRUE(c.capabilities.empty());
  EXPECT_TRUE(c.grants.empty());
}

TEST(PermissionCatalogue, EveryServiceCommandHasAnAllowAndADeny) {
  const AppConfig c = build_app_config();
  struct Case {
    const char* identifier;
    const char* command;
    bool deny;
  } cases[] = {
      {"deep-link:allow-get-current", "get_current", false},
      {"deep-link:deny-unregister", "unregister", true},
      {"opener:allow-open-url", "open_url", false},
      {"opener:deny-reveal-item-in-dir", "reveal_item_in_dir", true},
      {"updater:allow-download-and-install", "download_and_install", false},
      {"updater:deny-check", "check", true},
      {"window-state:allow-save-window-state", "save_window_state", false},
      {"window-state:deny-filename", "filename", true},
  };
  for (const auto& k : cases) {
    const Permission* p = c.find_permission(k.identifier);
    ASSERT_NE(p, nullptr) << k.identifier;
    EXPECT_EQ(p->commands, std::vector<std::string>{k.command}) << k.identifier;
    EXPECT_EQ(p->deny, k.deny) << k.identifier;
  }
  // 4 + 3 + 4 + 3 commands, an allow and a deny each, plus the opener's URL scope.
  EXPECT_EQ(c.permissions.size(), 2u * 14u + 1u);

  const Permission* urls = c.find_permission("opener:allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands.empty());
  ASSERT_TRUE(urls->scope);
  EXPECT_EQ(
      urls->scope->dump(),
      R"({"allow":[{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}]})");

  EXPECT_EQ(c.permission_defaults.at("opener"),
            (std::vector<std::string>{"opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                      "opener:allow-default-urls"}));
  for (const auto& [service, defaults] : c.permission_defaults) {
    for (const auto& id : defaults)
      EXPECT_NE(c.find_permission(id), nullptr) << service << " default " << id;
  }
}

TEST(AppConfigValues, LookupsReportMalformedSections) {
  AppConfig c = build_app_config();
  c.frontend_dist = "dist";
  auto site = site_url(c);
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error().message, "build.frontendDist must be the site's URL");

  c.plugins["deep-link"] = nlohmann::json::parse(R"({"desktop":{"schemes":"quorvane-desktop"}})");
  EXPECT_FALSE(deep_link_scheme(c));
  c.plugins["updater"] = "not an object";
  EXPECT_FALSE(updater_pubkey(c));
}

TEST(AppConfigValues, EveryCallGivesTheSameRecord) {
  const AppConfig a = build_app_config();
  const AppConfig b = build_app_config();
  EXPECT_EQ(a.plugins, b.plugins);
  EXPECT_EQ(a.frontend_dist, b.frontend_dist);
  EXPECT_EQ(a.permissions.size(), b.permissions.size());
}

}  // namespace
}  // namespace quorvane::config
