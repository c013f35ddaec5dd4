// Shared under concurrent use: the window's hooks on the main thread and the retry threads read
// and write it at the same time. Built with ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "navigation/shared.h"

namespace quorvane {
namespace {

url::Url parsed(const char* text) {
  return *url::parse(text);
}

TEST(SharedState, StartsEmpty) {
  navigation::Shared shared(parsed("https://app.quorvane.co/"));
  EXPECT_EQ(shared.site_url.serialize(), "https://app.quorvane.co/");
  EXPECT_FALSE(shared.last_site_url_copy());
  EXPECT_FALSE(shared.on_payment_page.load());
  EXPECT_FALSE(shared.remove_download_target("https://app.quorvane.co/f.pdf"));
}

TEST(SharedState, ReadersSeeTheOldOrTheNewLastPageNeverAMixture) {
  navigation::Shared shared(parsed("https://app.quorvane.co/"));
  // Different lengths in every part, so a torn copy could not pass for either.
  const url::Url a = parsed("https://app.quorvane.co/manager?tab=projects#top");
  const url::Url b = parsed("https://app.quorvane.co/callback?code=a-much-longer-code-value&x=1");
  const std::string a_text = a.serialize(), b_text = b.serialize();

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i)
      shared.replace_last_site_url(i % 2 ? b : a);
    stop = true;
  });
  std::atomic<int> bad{0}, seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        if (auto copy = shared.last_site_url_copy()) {
          std::string text = copy->serialize();
          if (text != a_text && text != b_text)
            ++bad;
          ++seen;
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(shared.last_site_url_copy()->serialize(), b_text);
}

TEST(SharedState, DownloadTargetsAndPaymentFlagUnderContention) {
  navigation::Shared shared(parsed("https://app.quorvane.co/"));
  std::vector<std::thread> threads;
  std::atomic<int> removed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = "https://app.quorvane.co/file-" + std::to_string(i % 50);
        shared.insert_download_target(key, "/tmp/file-" + std::to_string(t));
        if (shared.remove_download_target(key))
          ++removed;
        shared.on_payment_page.exchange(i % 2 == 0);
        (void)shared.on_payment_page.load();
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // Every insert is followed by a removal of the same key, so nothing may be left behind.
  EXPECT_GT(removed.load(), 0);
  for (int i = 0; i < 50; ++i)
    EXPECT_FALSE(
        shared.remove_download_target("https://app.quorvane.co/file-" + std::to_string(i)));
}

}  // namespace
}  // namespace quorvane
