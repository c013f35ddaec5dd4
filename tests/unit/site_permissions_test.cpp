// Site permissions: what the remembered-answers file yields, what remembering writes, and the
// prompt's words.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/site_permissions.h"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;

// Dereferences the parse result, so text must be a URL that parses.
url::Origin origin(const std::string& text) {
  return url::parse(text)->origin();
}

class SitePermissionsFile : public ::testing::Test {
 protected:
  // The random seed and test name keep runs and tests from sharing a folder.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("quorvane-permissions-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    file_ = folder_ / SITE_PERMISSIONS_FILE_NAME;
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Replaces the whole file. The temporary stream flushes and closes at the end of the statement.
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  fs::path folder_;
  fs::path file_;
};

// Answers come out only for the exact origin with a known string value. Wrong types, another port,
// unparsable keys, truncated JSON, an empty file and a file of over 300 KiB all yield nothing.
TEST_F(SitePermissionsFile, KeepsOnlyWellFormedAnswersOfKnownFeatures) {
  const auto site = origin("https://app.example/");
  const struct {
    std::string text;
    std::optional<Answer> notifications;
  } cases[] = {
      {R"({"origins": {"https://app.example": {"notifications": "allow"}}})", Answer::Allow},
      // The key is read as a URL and stands for its origin.
      {R"({"origins": {"https://app.example/some/page?x": {"notifications": "block"}}})",
       Answer::Block},
      {R"({"origins": {"https://app.example": {"notifications": "maybe"}}})", std::nullopt},
      {R"({"origins": {"https://app.example": {"notifications": true}}})", std::nullopt},
      {R"({"origins": {"https://app.example": ["notifications"]}})", std::nullopt},
      {R"({"origins": {"https://app.example:8443": {"notifications": "allow"}}})", std::nullopt},
      {R"({"origins": {"not a url": {"notifications": "allow"}}})", std::nullopt},
      {R"({"origins": []})", std::nullopt},
      {R"({"origins": {"https://app.example": {"notifications": "allow"})", std::nullopt},
      {"", std::nullopt},
      {R"({"origins": {"https://app.example": {"notifications": "allow", "pad": ")" +
           std::string(300 * 1024, 'x') + R"("}}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Case: " + c.text.substr(0, 90));
    write(c.text);
    // A fresh store per case reads the file that was just written.
    PermissionStore store(file_);
    EXPECT_EQ(store.find(site, Feature::Notifications), c.notifications);
  }
  // Unknown features beside known ones are skipped, the known ones kept.
  write(R"({"origins": {"https://app.example": {"midi": "allow", "camera": "block"}}})");
  PermissionStore store(file_);
  EXPECT_EQ(store.find(site, Feature::Camera), Answer::Block);
}

TEST_F(SitePermissionsFile, RememberedAnswersSurviveARestartAndCombinePerRequest) {
  const auto site = origin("https://app.example/");
  {
    // This store is destroyed at the end of the block, so the next store can only see answers that
    // remember wrote to the file.
    PermissionStore store(file_);
    store.remember(site, Feature::Camera, Answer::Allow);
    store.remember(site, Feature::Geolocation, Answer::Block);
    // A request for camera and microphone waits for the microphone's answer.
    EXPECT_EQ(store.combined(site, {Feature::Camera, Feature::Microphone}), std::nullopt);
  }
  PermissionStore store(file_);
  EXPECT_EQ(store.find(site, Feature::Camera), Answer::Allow);
  EXPECT_EQ(store.find(site, Feature::Geolocation), Answer::Block);
  EXPECT_EQ(store.find(origin("https://other.example/"), Feature::Camera), std::nullopt);
  store.remember(site, Feature::Microphone, Answer::Allow);
  // As these cases show, a request is Allow when every feature is allowed, Block when any feature
  // is blocked, and unanswered while any feature has no answer.
  EXPECT_EQ(store.combined(site, {Feature::Camera, Feature::Microphone}), Answer::Allow);
  EXPECT_EQ(store.combined(site, {Feature::Camera, Feature::Geolocation}), Answer::Block);

  // Without a file the answers last for the run only.
  PermissionStore in_memory(std::nullopt);
  in_memory.remember(site, Feature::Notifications, Answer::Allow);
  EXPECT_EQ(in_memory.find(site, Feature::Notifications), Answer::Allow);
}

TEST(SitePermissions, PromptNamesTheSiteAndWhatItWants) {
  EXPECT_EQ(permission_prompt_text(origin("https://app.example/"), {Feature::Notifications}),
            "app.example wants to show notifications");
  // A non-default port appears in the site name, and two features are joined with "and".
  EXPECT_EQ(permission_prompt_text(origin("https://app.example:8443/"),
                                   {Feature::Camera, Feature::Microphone}),
            "app.example:8443 wants to use your camera and microphone");
  EXPECT_EQ(permission_prompt_text(origin("https://app.example/"), {Feature::ClipboardRead}),
            "app.example wants to see text and images copied to the clipboard");

  const std::optional<url::Origin> site = origin("https://app.example/");
  // Scheme, host and port must all match, and either side being std::nullopt never matches.
  EXPECT_TRUE(is_site_origin(site, origin("https://app.example/other")));
  EXPECT_FALSE(is_site_origin(site, origin("https://app.example:8443/")));
  EXPECT_FALSE(is_site_origin(site, origin("http://app.example/")));
  EXPECT_FALSE(is_site_origin(std::nullopt, origin("https://app.example/")));
  EXPECT_FALSE(is_site_origin(site, std::nullopt));

  // What an engine reports as text: no text and text that does not parse never count as the site.
  EXPECT_TRUE(is_site_origin(site, origin_of("https://APP.example/x?y#z")));
  EXPECT_EQ(origin_of(nullptr), std::nullopt);
  // A port above 65535 makes origin_of yield std::nullopt.
  EXPECT_EQ(origin_of("https://app.example:99999/"), std::nullopt);
  EXPECT_FALSE(is_site_origin(site, origin_of("")));
}

}  // namespace
}  // namespace quorvane::shell
