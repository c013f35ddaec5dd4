// The compiled-in configuration: the values other parts rely on and the lookups they make.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "config/app_config.h"
#include "config/payment_hosts.h"

namespace quorvane::config {
namespace {

// The permission with this identifier ("service:name") in the catalogue; nullptr when there is
// none.
const Permission* find_permission(const AppConfig& config, std::string_view identifier) {
  // A linear scan that returns the first permission whose full identifier matches exactly.
  for (const auto& permission : config.permissions) {
    if (permission.identifier == identifier)
      return &permission;
  }
  return nullptr;
}

TEST(AppConfigValues, IdentityAndTheOneMainWindow) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "Quorvane");
  EXPECT_EQ(c.version_text, "0.1.0");
  EXPECT_EQ(c.version.to_string(), "0.1.0");
  EXPECT_EQ(c.identifier, "co.quorvane.desktop");
  EXPECT_EQ(c.package_name, "Quorvane");
  EXPECT_EQ(c.package_version.to_string(), "0.1.0");

  // The config must hold exactly one window, and a lookup finds it only by its exact,
  // case-sensitive label "main".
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
  // None of the size limits or positions may be set, so the window takes the platform's placement.
  EXPECT_FALSE(w->max_width || w->max_height || w->x || w->y);
  // These flags must be off, including create and visible, so the window is not created and shown
  // straight from the config.
  EXPECT_FALSE(w->create || w->visible || w->center || w->zoom_hotkeys_enabled || w->incognito);
  EXPECT_TRUE(w->resizable && w->decorations && w->focus && w->drag_drop_enabled);
}

// The window URL "manager" is relative. Resolved against the site URL, it keeps the site's origin
// and gets the path /manager.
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
  auto scheme = deep_link_scheme(c);
  ASSERT_TRUE(scheme);
  EXPECT_EQ(*scheme, "quorvane-desktop");
  EXPECT_EQ(c.plugins.deep_link.desktop.schemes, std::vector<std::string>{"quorvane-desktop"});

  // The updater reads its endpoint and public key from the build settings and installs in passive
  // mode with no extra installer arguments.
  const UpdaterSection& updater = c.plugins.updater;
  EXPECT_EQ(updater.endpoints, std::vector<std::string>{std::string(build::UPDATE_ENDPOINT)});
  EXPECT_EQ(updater.windows.install_mode, InstallMode::Passive);
  EXPECT_TRUE(updater.windows.installer_args.empty());
  EXPECT_EQ(updater.pubkey, std::string(build::UPDATE_PUBKEY));
  // Every other option keeps the service's default: https only, certificates and host names
  // checked, no signed-version requirement, no downgrades.
  EXPECT_EQ(updater, (UpdaterSection{.endpoints = updater.endpoints, .pubkey = updater.pubkey}));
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

// The config's payment host list must equal the build's list entry by entry. Each host must also
// survive a round trip through the URL parser unchanged, so a host written with capitals would
// fail the second check.
TEST(AppConfigValues, PaymentHostsAreTheBuildsInLowerCase) {
  ASSERT_EQ(PAYMENT_HOSTS.size(), build::PAYMENT_HOSTS.size());
  for (std::size_t i = 0; i < PAYMENT_HOSTS.size(); ++i) {
    EXPECT_EQ(PAYMENT_HOSTS[i], build::PAYMENT_HOSTS[i]);
    auto host = url::parse("https://" + std::string(PAYMENT_HOSTS[i]) + "/");
    ASSERT_TRUE(host) << PAYMENT_HOSTS[i];
    // Compared with a parsed URL's host exactly, so each must be written as the parser writes it.
    EXPECT_EQ(host->host(), PAYMENT_HOSTS[i]);
  }
}

// The config sets no content security policy, leaves the prototype-freezing, global API and asset
// protocol options off, and holds no capabilities or grants.
TEST(AppConfigValues, PageSecurityAndEmptyGrants) {
  const AppConfig c = build_app_config();
  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.freeze_prototype || c.with_global_api || c.asset_protocol);
  EXPECT_TRUE(c.capabilities.empty());
  EXPECT_TRUE(c.grants.empty());
}

// One allow and one deny are sampled per service. Each must name exactly its one command and carry
// the matching deny flag.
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
    const Permission* p = find_permission(c, k.identifier);
    ASSERT_NE(p, nullptr) << k.identifier;
    EXPECT_EQ(p->commands, std::vector<std::string>{k.command}) << k.identifier;
    EXPECT_EQ(p->deny, k.deny) << k.identifier;
  }
  // 4 + 3 + 4 + 3 commands, an allow and a deny each, plus the opener's URL scope.
  EXPECT_EQ(c.permissions.size(), 2u * 14u + 1u);

  // The URL scope permission names no commands. It carries only the allowed URL patterns, in
  // order.
  const Permission* urls = find_permission(c, "opener:allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands.empty());
  ASSERT_TRUE(urls->scope);
  EXPECT_EQ(urls->scope->allow_urls,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // The opener's defaults must come in exactly this order.
  EXPECT_EQ(c.permission_defaults.at("opener"),
            (std::vector<std::string>{"opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                      "opener:allow-default-urls"}));
  // Every default of every service must name a permission in the catalogue, so renaming one
  // without its default entry fails here.
  for (const auto& [service, defaults] : c.permission_defaults) {
    for (const auto& id : defaults)
      EXPECT_NE(find_permission(c, id), nullptr) << service << " default " << id;
  }
}

TEST(AppConfigValues, LookupsReportMalformedSections) {
  AppConfig c = build_app_config();
  // A frontend_dist that is not a URL makes site_url fail with its own message.
  c.frontend_dist = "dist";
  auto site = site_url(c);
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error().message, "build.frontendDist must be the site's URL");

  // A link of any listed scheme is recognised, but the program's own scheme is the first.
  c.plugins.deep_link.desktop.schemes = {"quorvane-beta", "quorvane-desktop"};
  // With several schemes listed, the lookup returns the first one.
  EXPECT_EQ(deep_link_scheme(c), "quorvane-beta");
  // With no schemes, the lookup fails rather than falling back to a built-in name.
  c.plugins.deep_link.desktop.schemes.clear();
  auto scheme = deep_link_scheme(c);
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().message,
            "The build's configuration must set the desktop schemes of the deep-link service");
}

// Two calls must build equal plugin sections, equal frontend_dist values and catalogues of the
// same size.
TEST(AppConfigValues, EveryCallGivesTheSameRecord) {
  const AppConfig a = build_app_config();
  const AppConfig b = build_app_config();
  EXPECT_EQ(a.plugins, b.plugins);
  EXPECT_EQ(a.frontend_dist, b.frontend_dist);
  EXPECT_EQ(a.permissions.size(), b.permissions.size());
}

}  // namespace
}  // namespace quorvane::config
