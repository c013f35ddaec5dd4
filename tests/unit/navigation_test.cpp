// The navigation policy as a table: what stays in the window, what goes to the desktop's default
// handler, what is redirected, retried or silently refused.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "navigation/navigation.h"
#include "navigation/shared.h"

namespace quorvane {
namespace {

url::Url must_parse(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << "does not parse: " << text;
  return parsed ? *parsed : *url::parse("about:blank");
}

const std::string PAY = std::string(navigation::PAYMENT_HOSTS[0]);
const std::string SITE = "https://site.example/";

enum class Outcome { Stays, External, Redirect, Retry, Silent };
struct Case {
  std::string url;
  Outcome outcome;
  std::string external = {};  // the exact text handed to the default handler, when External
};

void expect_decision(const Case& c, const navigation::Shared& shared) {
  const navigation::NavigationDecision d = navigation::decide_navigation(must_parse(c.url), shared);
  SCOPED_TRACE("Case: " + c.url);
  EXPECT_EQ(d.allow, c.outcome == Outcome::Stays);
  EXPECT_EQ(d.effects.start_retry, c.outcome == Outcome::Retry);
  if (c.outcome == Outcome::Redirect) {
    ASSERT_TRUE(d.effects.redirect);
    // The site's own scheme, host and port, the manager path, no query or fragment.
    EXPECT_EQ(d.effects.redirect->href(), shared.site_url.href() + "manager");
  } else {
    EXPECT_FALSE(d.effects.redirect);
  }
  if (c.outcome == Outcome::External) {
    ASSERT_TRUE(d.effects.open_externally);
    EXPECT_EQ(*d.effects.open_externally, c.external.empty() ? c.url : c.external);
  } else {
    EXPECT_FALSE(d.effects.open_externally);
  }
}

TEST(DecideNavigation, OrdinaryRules) {
  navigation::Shared shared(must_parse(SITE));
  const Case cases[] = {
      // The site's root never shows: it lands on /manager, without the query.
      {SITE, Outcome::Redirect},
      {SITE + "?ref=mail", Outcome::Redirect},
      {SITE + "#top", Outcome::Redirect},
      {"https://site.example", Outcome::Redirect},
      // Application paths, and the path followed by "/" or ".".
      {SITE + "manager", Outcome::Stays},
      {SITE + "manager/", Outcome::Stays},
      {SITE + "manager/projects/7?tab=2#x", Outcome::Stays},
      {SITE + "manager.data", Outcome::Stays},
      {SITE + "sign-in", Outcome::Stays},
      {SITE + "sign-in/", Outcome::Stays},
      {SITE + "signout", Outcome::Stays},
      {SITE + "callback?code=1", Outcome::Stays},
      {SITE + "start", Outcome::Stays},
      {SITE + "join", Outcome::Stays},
      {SITE + "desktop-callback", Outcome::Stays},
      // Other paths of the site go to the browser exactly as written.
      {SITE + "signin", Outcome::External},
      {SITE + "managers", Outcome::External},
      {SITE + "Manager", Outcome::External},
      {SITE + "join-us", Outcome::External},
      {SITE + "pricing?plan=pro&x=%20#faq", Outcome::External},
      // Other web, mail and telephone URLs.
      {"https://elsewhere.example/a?b#c", Outcome::External},
      {"mailto:someone@example.com?subject=Hi", Outcome::External},
      {"tel:+44-20-1234-5678", Outcome::External},
      // Payment pages stay only over https, on any port and path.
      {"https://" + PAY + "/c/pay/cs_test", Outcome::Stays},
      {"https://" + PAY + ":8443/c/pay", Outcome::Stays},
      {"http://" + PAY + "/c/pay", Outcome::External},
      // Internal schemes.
      {"about:blank", Outcome::Stays},
      {"about:srcdoc", Outcome::Stays},
      {"data:text/html,hi", Outcome::Stays},
      {"blob:https://site.example/0b5c9a3e-1111-2222-3333-444455556666", Outcome::Stays},
      {"quorvane-retry:again", Outcome::Retry},
      {"quorvane-retry:", Outcome::Retry},
      {"QUORVANE-RETRY:AGAIN", Outcome::Retry},
      // Everything else is refused without a trace.
      {"quorvane-desktop://callback?code=1", Outcome::Silent},
      {"ftp://files.example/x", Outcome::Silent},
      {"file:///etc/passwd", Outcome::Silent},
      {"javascript:alert(1)", Outcome::Silent},
      {"ws://site.example/manager", Outcome::Silent},
  };
  for (const Case& c : cases)
    expect_decision(c, shared);
}

TEST(DecideNavigation, AdversarialUrls) {
  navigation::Shared shared(must_parse(SITE));
  const Case cases[] = {
      // The site's name as userinfo: the host is the other one.
      {"https://site.example@evil.example/manager", Outcome::External},
      {"https://site.example:443@evil.example/", Outcome::External},
      // Case, default port, backslashes, tabs and newlines all normalise to the site's page.
      {"HTTPS://SITE.EXAMPLE/manager", Outcome::Stays},
      {"https://site.example:443/manager", Outcome::Stays},
      {"https:\\\\site.example\\manager", Outcome::Stays},
      {"https://site.ex\tample/man\nager", Outcome::Stays},
      {"https://site.example:443/", Outcome::Redirect},
      // Another port or plain http is another origin.
      {"https://site.example:8443/manager", Outcome::External},
      {"http://site.example/manager", Outcome::External},
      // Percent-encoding is not decoded for the comparison; dot segments are resolved first.
      {"https://site.example/%6Danager", Outcome::External},
      {"https://site.example/manager/../x", Outcome::External, SITE + "x"},
      {"https://site.example/manager/%2E%2E/x", Outcome::External, SITE + "x"},
      // Look-alike and near-miss hosts.
      {"https://s\xD1\x96te.example/manager", Outcome::External,
       "https://xn--ste-jhd.example/manager"},
      {"https://site.example./manager", Outcome::External},
      {"https://site.example.evil.example/manager", Outcome::External},
      {"https://evil.example/site.example/manager", Outcome::External},
      // A payment host as userinfo or as a subdomain of something else is not a payment page.
      {"https://" + PAY + "@evil.example/", Outcome::External},
  };
  for (const Case& c : cases)
    expect_decision(c, shared);
}

TEST(DecideNavigation, WhileOnAPaymentPageEveryWebUrlStays) {
  navigation::Shared shared(must_parse(SITE));
  shared.on_payment_page = true;
  const Case cases[] = {
      {"https://bank.example/3ds/verify", Outcome::Stays},
      {"http://bank.example/", Outcome::Stays},
      {SITE, Outcome::Stays},  // the root included: no redirect
      {SITE + "pricing", Outcome::Stays},
      // The rule is for web URLs only; the others keep their own rules.
      {"mailto:billing@example.com", Outcome::External},
      {"quorvane-desktop://callback", Outcome::Silent},
      {"quorvane-retry:again", Outcome::Retry},
      {"data:text/plain,x", Outcome::Stays},
  };
  for (const Case& c : cases)
    expect_decision(c, shared);
}

TEST(DecideNavigation, SiteWithExplicitPort) {
  navigation::Shared shared(must_parse("http://127.0.0.1:3000/"));
  const Case cases[] = {
      {"http://127.0.0.1:3000/manager", Outcome::Stays},
      {"http://127.0.0.1:3000/?q=1", Outcome::Redirect},
      {"http://127.0.0.1/manager", Outcome::External},
      {"http://localhost:3000/manager", Outcome::External},
  };
  for (const Case& c : cases)
    expect_decision(c, shared);
}

TEST(RecordPageLoad, FollowsTheWindowThroughASequenceOfLoads) {
  navigation::Shared shared(must_parse(SITE));
  struct Step {
    std::string url;
    bool on_payment_page;
    std::optional<std::string> last_site_url;
  };
  const Step steps[] = {
      {SITE + "manager?view=list#row-3", false, SITE + "manager?view=list#row-3"},
      {"https://" + PAY + "/c/pay/cs_1", true, SITE + "manager?view=list#row-3"},
      {"https://" + PAY + ":8443/c/pay/cs_1", true, SITE + "manager?view=list#row-3"},
      // Any other page brings the flag down: the bank's page, the offline page, the site again.
      {"https://bank.example/3ds", false, SITE + "manager?view=list#row-3"},
      {"https://" + PAY + "/c/pay/cs_1", true, SITE + "manager?view=list#row-3"},
      {SITE + "pricing?from=pay", false, SITE + "pricing?from=pay"},
      {"data:text/html;charset=utf-8,%3Ch1%3E", false, SITE + "pricing?from=pay"},
      {"about:blank", false, SITE + "pricing?from=pay"},
      // The site's host over http or on another port is not the site.
      {"http://site.example/manager", false, SITE + "pricing?from=pay"},
      {"https://site.example:8443/manager", false, SITE + "pricing?from=pay"},
      {"http://" + PAY + "/c/pay", false, SITE + "pricing?from=pay"},
      {SITE, false, SITE},
  };
  EXPECT_FALSE(shared.on_payment_page.load());
  EXPECT_FALSE(shared.last_site_url_copy());
  for (const Step& s : steps) {
    SCOPED_TRACE("After: " + s.url);
    navigation::record_page_load(must_parse(s.url), shell::PageLoadKind::Finished, shared);
    EXPECT_EQ(shared.on_payment_page.load(), s.on_payment_page);
    const auto last = shared.last_site_url_copy();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->href(), *s.last_site_url);
  }
  // Started and finished notifications count alike.
  navigation::record_page_load(must_parse("https://" + PAY + "/"), shell::PageLoadKind::Started,
                               shared);
  EXPECT_TRUE(shared.on_payment_page.load());
}

TEST(NewWindow, WebMailAndTelephoneGoToTheDesktopWhateverTheOrigin) {
  const struct {
    std::string url;
    std::optional<std::string> external;
  } cases[] = {
      {SITE + "manager?x=1", SITE + "manager?x=1"},
      {"https://elsewhere.example/#f", "https://elsewhere.example/#f"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"tel:123", "tel:123"},
      {"about:blank", std::nullopt},
      {"ftp://files.example/", std::nullopt},
      {"quorvane-desktop://callback", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation::new_window_external_url(must_parse(c.url)), c.external)
        << "Case: " << c.url;
}

// An engine that cannot tell a frame's navigation from the top-level document's at the request
// decides there only the URLs flagged false here; whatever may reach the desktop's handlers, the
// retry or a redirect must be flagged, so that it waits until the load is known to be the
// top-level document's.
TEST(DecisionMayActBeyondWindow, EveryUrlWhoseDecisionActsIsFlagged) {
  const struct {
    std::string url;
    bool acts_beyond_window;
  } cases[] = {
      {SITE, true},
      {SITE + "manager", true},
      {SITE + "pricing", true},
      {"https://" + PAY + "/checkout", true},
      {"http://elsewhere.example/", true},
      {"mailto:x@y.example?attach=/home/u/.ssh/id_rsa", true},
      {"tel:+15550000000", true},
      {"quorvane-retry:again", true},
      {"quorvane-retry://x", true},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,x", false},
      {"blob:https://site.example/0d2c", false},
      {"quorvane-desktop://callback?code=1", false},
      {"file:///etc/passwd", false},
      {"ftp://files.example/", false},
      {"javascript:alert(1)", false},
  };
  for (bool on_payment_page : {false, true}) {
    navigation::Shared shared(must_parse(SITE));
    shared.on_payment_page.store(on_payment_page);
    for (const auto& c : cases) {
      SCOPED_TRACE("Case: " + c.url + (on_payment_page ? " (on a payment page)" : ""));
      const url::Url u = must_parse(c.url);
      EXPECT_EQ(shell::decision_may_act_beyond_window(u), c.acts_beyond_window);
      const navigation::NavigationEffects e = navigation::decide_navigation(u, shared).effects;
      if (e.redirect || e.open_externally || e.start_retry) {
        EXPECT_TRUE(shell::decision_may_act_beyond_window(u));
      }
    }
  }
}

// A web process decides a top-level request with a copy of the payment flag that may be stale.
TEST(DecideNavigationAtRequest, NeverAllowsWhatTheFreshFlagCouldRefuse) {
  using enum shell::RequestDecision;
  const url::Url site = must_parse(SITE);
  const struct {
    std::string url;
    shell::RequestDecision with_copy_down, with_copy_up;
  } cases[] = {
      {SITE + "manager?x=1", Allow, Allow},
      {"https://" + PAY + ":8443/checkout", Allow, Allow},
      {"data:text/html,x", Allow, Allow},
      {"about:blank", Allow, Allow},
      // What only the payment rule lets through waits for the window's own flag.
      {SITE + "pricing", Refuse, Defer},
      {SITE, Refuse, Defer},
      {"http://bank.example/3ds", Refuse, Defer},
      {"http://" + PAY + "/checkout", Refuse, Defer},
      // The flag never lets these stay, so the copy's age does not matter.
      {"mailto:x@y.example", Refuse, Refuse},
      {"tel:+15550000000", Refuse, Refuse},
      {"quorvane-retry:again", Refuse, Refuse},
      {"quorvane-desktop://callback?code=1", Refuse, Refuse},
      {"file:///etc/passwd", Refuse, Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Case: " + c.url);
    const url::Url u = must_parse(c.url);
    EXPECT_EQ(shell::decide_navigation_at_request(u, site, false), c.with_copy_down);
    EXPECT_EQ(shell::decide_navigation_at_request(u, site, true), c.with_copy_up);
    // Whatever the copy says, an allowed request is one the window allows on either flag.
    for (bool copy : {false, true}) {
      if (shell::decide_navigation_at_request(u, site, copy) != Allow)
        continue;
      for (bool fresh : {false, true})
        EXPECT_TRUE(navigation::decide_navigation(u, site, fresh).allow)
            << "copy " << copy << " fresh " << fresh;
    }
  }
}

}  // namespace
}  // namespace quorvane
