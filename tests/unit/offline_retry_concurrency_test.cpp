// The policy's effects through the fake shell: the root's redirect and the retries come back to
// the main thread as posted tasks, never inline, and retries run on threads of their own. Also run
// under ThreadSanitizer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/site_check.h"
#include "config/app_config.h"
#include "navigation/navigation.h"
#include "navigation/shared.h"
#include "offline/offline.h"
#include "support/fake_engine.h"

namespace quorvane {
namespace {

// A loopback port that accepts connections while open.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&in), length);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length);
    port_ = ntohs(in.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class PolicyWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Background checks may still be finishing when a test ends and its application goes: they
    // hold no reference to it.
    config = config::build_app_config();
    app = &shell->make_app(config);
    site = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    shared = std::make_shared<navigation::Shared>(*url::parse(site));
    app->manage(shared);
    ASSERT_TRUE(app::build_main_window(*app, *config.find_window("main"), shared));
    window = shell->window("main");
  }

  // Runs posted tasks until `count` navigations reached the window, or ten seconds pass.
  void wait_navigations(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (navigations().size() < count && std::chrono::steady_clock::now() < end) {
      shell->run_tasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(navigations().size(), count);
  }
  std::vector<std::string> navigations() const { return shell->log_matching("window.navigate "); }
  bool navigate(const std::string& text) {
    return window->request().hooks.navigation(*url::parse(text));
  }

  Listener listener;
  std::shared_ptr<test::FakeEngine> shell = std::make_shared<test::FakeEngine>();
  config::AppConfig config;
  test::FakeApp* app = nullptr;
  std::string site;
  std::shared_ptr<navigation::Shared> shared;
  std::shared_ptr<test::FakeWindow> window;
};

TEST_F(PolicyWiring, RootRedirectIsPostedNotPerformedInsideTheHook) {
  EXPECT_FALSE(navigate(site + "?ref=mail"));
  EXPECT_TRUE(navigations().empty());
  wait_navigations(1);
  EXPECT_EQ(navigations()[0], "window.navigate " + site + "manager:main");
  EXPECT_EQ(window->loaded().back().href(), site + "manager");
}

TEST_F(PolicyWiring, TwoQuickRetriesAreTwoIndependentTestsEachPostingItsNavigation) {
  window->request().hooks.page_load(*url::parse(site + "manager?view=list#x"),
                                    shell::PageLoadKind::Finished);
  EXPECT_FALSE(navigate("quorvane-retry:again"));
  EXPECT_FALSE(navigate("quorvane-retry:again"));
  wait_navigations(2);
  for (const std::string& entry : navigations())
    EXPECT_EQ(entry, "window.navigate " + site + "manager?view=list#x:main");

  // Down: the offline page comes back.
  listener.close();
  EXPECT_FALSE(navigate("quorvane-retry:again"));
  wait_navigations(3);
  EXPECT_EQ(window->loaded().back(), offline::offline_page_url());
}

TEST_F(PolicyWiring, RetryWithoutASitePageGoesToManagerAndStartCheckOnlyActsWhenDown) {
  EXPECT_FALSE(navigate("quorvane-retry:"));
  wait_navigations(1);
  EXPECT_EQ(window->loaded().back().href(), site + "manager");

  app::check_site_at_start(*app);  // reachable: nothing to do
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shell->run_tasks();
  EXPECT_EQ(navigations().size(), 1u);

  listener.close();
  app::check_site_at_start(*app);
  wait_navigations(2);
  EXPECT_EQ(window->loaded().back(), offline::offline_page_url());
}

TEST_F(PolicyWiring, ReloadingTheOfflinePageRetriesButTheProgramsOwnLoadsOfItDoNot) {
  const url::Url offline = offline::offline_page_url();
  auto show = [&](const url::Url& page) {
    window->request().hooks.page_load(page, shell::PageLoadKind::Started);
    window->request().hooks.page_load(page, shell::PageLoadKind::Finished);
  };
  // The program's load of the offline page goes ahead like any other.
  app::navigate_main_window(*app, offline);
  ASSERT_EQ(window->loaded().back(), offline);
  show(offline);

  // The site answers: the reload stays where it is and the retry goes to "/manager".
  EXPECT_FALSE(navigate(offline.href()));
  wait_navigations(2);
  EXPECT_EQ(window->loaded().back().href(), site + "manager");
  show(window->loaded().back());

  // From a site page, going to the offline page (back through the history) only shows it.
  EXPECT_TRUE(navigate(offline.href()));
  show(offline);

  // Down: the retry loads the offline page again; that load is the program's, not one more
  // reload, so nothing loops.
  listener.close();
  EXPECT_FALSE(navigate(offline.href()));
  wait_navigations(3);
  EXPECT_EQ(window->loaded().back(), offline);
  show(offline);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shell->run_tasks();
  EXPECT_EQ(navigations().size(), 3u);
  // Every reload is one more test.
  EXPECT_FALSE(navigate(offline.href()));
  wait_navigations(4);
  EXPECT_EQ(window->loaded().back(), offline);
}

TEST_F(PolicyWiring, ChecksStillRunningWhenTheApplicationEndsNavigateNothing) {
  // Down: each check ends in a navigation to the offline page, unless the application is gone.
  listener.close();
  app::check_site_at_start(*app);
  EXPECT_FALSE(navigate("quorvane-retry:"));
  EXPECT_FALSE(navigate("quorvane-retry:"));
  shell->end_app();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shell->run_tasks();
  EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace quorvane
