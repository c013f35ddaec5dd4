// When WebKitGTK's navigation events ask the navigation policy, in the program's process (the
// view's gate) and in the page's web process (the page's gate): sequences of the engine's events
// in the order the engine reports them, with the action each one gets and the URLs the window's
// policy is asked about (asking performs the policy's effects: the desktop's handlers, the
// redirect to "/manager", the retry). The real policy decides. That the real engine reports these
// events in these orders is what the end-to-end tests (tests/e2e/test_policy_*.py) show.
#include "shell/navigation_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "navigation/navigation.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using Action = NavigationAction;

// A fixed point well past the clock's epoch. Report steps pass T0 plus their offset to
// refused_by_extension, and every case here leaves that offset at zero.
const shell::GateClock::time_point T0 = shell::GateClock::time_point{} + 1000h;

const std::string SITE = "https://site.example/";
// LAB is also the page that every marked step and every Hop in run_page_cases names as its own.
const std::string LAB = SITE + "manager/lab";  // the page the links are clicked on
const std::string START = SITE + "start";
// PRICING is on the site but off its application paths, so the real policy refuses it at the top
// level, while START on the same site goes.
const std::string PRICING = SITE + "pricing?plan=pro";  // the site, off the application paths
const std::string OTHER = "https://other.example/elsewhere?a=1";
const std::string FRAMED = "https://other.example/framed";
// The first payment host: its pages go whatever the payment flag, and a load started there is
// where the bank may follow.
const std::string CHECKOUT =
    "https://" + std::string(navigation::PAYMENT_HOSTS[0]) + "/checkout?session=1";
// BANK is let through only while the window's payment flag is on, as the window_flag and copy
// cases show.
const std::string BANK = "https://bank.example/verify";
const std::string MAIL = "mailto:support@quorvane.co?subject=Hi";
const std::string TEL = "tel:+15551234567";
// Like mail and telephone, the retry scheme is decided only where the top-level load fails, never
// at a frame's request.
const std::string RETRY = "quorvane-retry:again";
const std::string FTP = "ftp://127.0.0.1/file.txt";
const std::string DEEP = "quorvane-desktop://callback?code=1";
// The page's gate sends a refused top-level request here. A load reported at this URI tells the
// window of no page, and its failure is just that refusal.
const std::string REFUSED = std::string(shell::REFUSED_URI);
// The IPv6 host's bracket never closes, so url::parse fails on this URL.
const std::string UNPARSABLE = "http://[::1";

// Records a test failure naming the text when it does not parse, so a mistyped constant shows up
// in the case that used it.
url::Url must_parse(const std::string& text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

// ---- The program's process ----------------------------------------------------------------

// One event of the view's engine. For load started and finished, Go means a page is told to the
// window and Nothing that none is.
struct ViewStep {
  // Each kind except Committed and WindowFlag is one ViewNavigationGate call whose returned action
  // is compared with want. Committed only calls load_committed, and WindowFlag only changes the
  // flag the policy reads.
  enum Kind {
    Ask,       // decide-policy, a new navigation in some frame
    AskHop,    // decide-policy, a redirect
    Response,  // decide-policy, the top-level document's response
    FrameResponse,
    Started,
    Redirected,
    Committed,
    Finished,
    Failed,
    CertificateFailed,
    Report,     // the web process reports a refusal
    WindowFlag  // the window's own payment flag changes (it follows the page loads)
  } kind;
  // Steps where the engine gives no URL keep nullopt, which run_view_cases passes on as an empty
  // EngineUrl.
  std::optional<std::string> url = std::nullopt;
  Action want = Action::Nothing;
  // Only Report steps read this field: it holds the URL a refused hop leaves, and empty text means
  // a first request.
  std::string from = "";
  // For a response, whether the engine can show the content; false, with Download expected, means
  // a file to save.
  bool showable = true;
  bool flag = false;
  shell::GateClock::duration at = 0s;
};
// The helpers fill the aggregate in field order, so each one sets just the fields its kind reads
// and leaves the rest at their defaults.
ViewStep ask(std::optional<std::string> url, Action want) {
  return {ViewStep::Ask, std::move(url), want};
}
ViewStep ask_hop(std::string url, Action want) {
  return {ViewStep::AskHop, std::move(url), want};
}
ViewStep response(std::string url, Action want, bool showable = true) {
  return {ViewStep::Response, std::move(url), want, "", showable};
}
ViewStep frame_response(std::string url, Action want, bool showable = true) {
  return {ViewStep::FrameResponse, std::move(url), want, "", showable};
}
// Defaults to Go because most started steps expect a page to be told to the window; only a load
// started at REFUSED expects Nothing.
ViewStep started(std::string page, Action want = Action::Go) {
  return {ViewStep::Started, std::move(page), want};
}
ViewStep redirected(std::string page, Action want) {
  return {ViewStep::Redirected, std::move(page), want};
}
ViewStep committed() {
  return {ViewStep::Committed};
}
ViewStep finished(std::string page, Action want = Action::Go) {
  return {ViewStep::Finished, std::move(page), want};
}
ViewStep failed(std::optional<std::string> url, Action want) {
  return {ViewStep::Failed, std::move(url), want};
}
ViewStep certificate_failed(std::string url, Action want) {
  return {ViewStep::CertificateFailed, std::move(url), want};
}
// from defaults to empty, which makes this a report of a first request rather than of a hop.
ViewStep report(std::string url, Action want, std::string from = "") {
  return {ViewStep::Report, std::move(url), want, std::move(from)};
}
// flag is set after construction because it comes after fields that a braced list would have to
// spell out.
ViewStep window_flag(bool on) {
  ViewStep s{ViewStep::WindowFlag};
  s.flag = on;
  return s;
}

struct ViewCase {
  const char* name;
  std::vector<ViewStep> steps;
  std::vector<std::string> asked;  // what the policy was asked about, in order
};

// Each case gets a new gate and a flag that starts off. The gate's callback records every URL it
// is asked about and answers with the real decide_navigation against SITE and the current flag, so
// asked is the exact sequence of questions.
void run_view_cases(const std::vector<ViewCase>& cases) {
  const url::Url site = must_parse(SITE);
  for (const auto& c : cases) {
    bool on_payment_page = false;
    std::vector<std::string> asked;
    ViewNavigationGate gate([&](const url::Url& u) {
      asked.push_back(u.href());
      return navigation::decide_navigation(u, site, on_payment_page).allow;
    });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const ViewStep& s = c.steps[i];
      const EngineUrl url = s.url ? EngineUrl(*s.url) : std::nullopt;
      std::optional<Action> got;
      // load_started and load_finished return the page to tell the window of, if any. told turns a
      // page into Go and no page into Nothing, so want can express both.
      auto told = [](const std::optional<url::Url>& page) {
        return page ? Action::Go : Action::Nothing;
      };
      switch (s.kind) {
        case ViewStep::Ask:
          got = gate.navigation_requested(url, RequestKind::New);
          break;
        case ViewStep::AskHop:
          got = gate.navigation_requested(url, RequestKind::Redirect);
          break;
        case ViewStep::Response:
          got = gate.response(url, true, s.showable);
          break;
        case ViewStep::FrameResponse:
          got = gate.response(url, false, s.showable);
          break;
        case ViewStep::Started:
          got = told(gate.load_started(url));
          break;
        case ViewStep::Redirected:
          got = gate.load_redirected(url);
          break;
        case ViewStep::Committed:
          gate.load_committed();
          break;
        case ViewStep::Finished:
          got = told(gate.load_finished(url));
          break;
        case ViewStep::Failed:
          got = gate.load_failed(url);
          break;
        case ViewStep::CertificateFailed:
          got = gate.certificate_failed(url);
          break;
        case ViewStep::Report:
          // Report steps always carry a URL. Their from text is passed as given, and their time is
          // T0 plus at.
          got = gate.refused_by_extension({*s.url, s.from}, T0 + s.at);
          break;
        case ViewStep::WindowFlag:
          on_payment_page = s.flag;
          break;
      }
      // Committed and WindowFlag leave got empty, so their want is never checked.
      if (got) {
        EXPECT_EQ(*got, s.want) << "Case: " << c.name << ", step " << i;
      }
    }
    EXPECT_EQ(asked, c.asked) << "Case: " << c.name;
  }
}

TEST(ViewNavigationGate, DecidesAtTheRequestOnlyWhatCannotActBeyondTheWindow) {
  // Web links, mail, telephone and retry go on undecided at the request because the request may be
  // a frame's. Other schemes are asked about at once, and a URL decided at the request is not
  // asked about again at its response.
  run_view_cases({
      {"a web link goes on undecided: the request may be a frame's",
       {ask(OTHER, Action::Go), ask(PRICING, Action::Go)},
       {}},
      {"so do mail, telephone and the retry: a frame's own navigation never acts",
       {ask(MAIL, Action::Go), ask(TEL, Action::Go), ask(RETRY, Action::Go)},
       {}},
      {"an embedded frame of another origin loads, its response undecided",
       {ask(FRAMED, Action::Go), frame_response(FRAMED, Action::Go)},
       {}},
      {"every other scheme is decided at the request, in every frame",
       {ask(FTP, Action::Refuse), ask(DEEP, Action::Refuse), ask("about:blank", Action::Go),
        ask("data:text/html,hi", Action::Go), ask_hop(FTP, Action::Refuse)},
       {FTP, DEEP, "about:blank", "data:text/html,hi", FTP}},
      {"and not asked again at its response",
       {ask("data:text/html,hi", Action::Go), response("data:text/html,hi", Action::Go)},
       {"data:text/html,hi"}},
      {"a URL that is missing or does not parse is refused unasked",
       {ask(std::nullopt, Action::Refuse), ask(UNPARSABLE, Action::Refuse),
        failed(UNPARSABLE, Action::Refuse)},
       {}},
      {"what the engine cannot show is saved, in a frame without asking",
       {frame_response(FRAMED + ".zip", Action::Download, false),
        response(START + "/report.pdf", Action::Download, false)},
       {START + "/report.pdf"}},
  });
}

// Without the web process's extension (or where its copy of the flag lets a URL through), the
// window decides where the engine names the top-level load: its response, each redirect hop and a
// failure. The policy is asked once per refused URL.
TEST(ViewNavigationGate, DecidesTheTopLevelLoadWhereTheEngineNamesIt) {
  // A refusal is remembered for the load under way: a later failure or engine hop for the same URL
  // is refused without a second question. Only a new ask starts over, which is why OTHER is asked
  // about twice in the third case.
  run_view_cases({
      {"an application page stays",
       {ask(START, Action::Go), started(LAB), response(START, Action::Go), committed(),
        finished(START)},
       {START}},
      {"a link outside is refused at its response, and its failure is the same refusal",
       {ask(OTHER, Action::Go), started(LAB), response(OTHER, Action::Refuse),
        failed(OTHER, Action::Refuse), finished(LAB)},
       {OTHER}},
      {"the same link again is a new navigation, asked again",
       {ask(OTHER, Action::Go), started(LAB), response(OTHER, Action::Refuse),
        failed(OTHER, Action::Refuse), ask(OTHER, Action::Go), started(LAB),
        response(OTHER, Action::Refuse)},
       {OTHER, OTHER}},
      {"the site's root is refused (the policy redirects to /manager)",
       {ask(SITE + "?ref=mail", Action::Go), started(LAB),
        response(SITE + "?ref=mail", Action::Refuse)},
       {SITE + "?ref=mail"}},
      {"a refused redirect hop stops the load; the hop's end is the same refusal",
       {ask(SITE + "manager/redirect-out", Action::Go), started(LAB),
        redirected(OTHER, Action::Refuse), failed(OTHER, Action::Refuse)},
       {OTHER}},
      {"every hop is decided on its own",
       {ask(SITE + "manager/redirect", Action::Go), started(LAB), redirected(START, Action::Go),
        redirected(OTHER, Action::Refuse)},
       {START, OTHER}},
      {"the engine's own decide-policy for a hop does not forget the refusal",
       {ask(OTHER, Action::Go), started(LAB), response(OTHER, Action::Refuse),
        ask_hop(OTHER, Action::Go), failed(OTHER, Action::Refuse)},
       {OTHER}},
      {"mail, telephone and the retry fail in the top-level document and are decided there",
       {ask(MAIL, Action::Go), started(LAB), failed(MAIL, Action::Refuse), ask(TEL, Action::Go),
        started(LAB), failed(TEL, Action::Refuse), ask(RETRY, Action::Go), started(LAB),
        failed(RETRY, Action::Refuse)},
       {MAIL, TEL, RETRY}},
      {"an allowed page that cannot be reached gets the engine's error page",
       {ask(START, Action::Go), started(LAB), failed(START, Action::Go)},
       {START}},
      {"a failure without a URL keeps the page", {failed(std::nullopt, Action::Refuse)}, {}},
      {"a refused page with a bad certificate keeps the page",
       {ask(OTHER, Action::Go), started(LAB), certificate_failed(OTHER, Action::Refuse)},
       {OTHER}},
      {"on the payment provider's pages the bank stays; back on the site it is refused",
       {window_flag(true), ask(BANK, Action::Go), started(CHECKOUT), response(BANK, Action::Go),
        window_flag(false), ask(BANK, Action::Go), started(LAB), response(BANK, Action::Refuse)},
       {BANK, BANK}},
  });
}

// The web process stops what it refuses and reports it; the window acts on a report of the load
// under way (RefusalGate's own table says which), asking the policy with its own state.
TEST(ViewNavigationGate, ActsOnTheWebProcesssReports) {
  // A report is acted on only for the load under way, and only before it commits, finishes or
  // fails. A URL the window has already refused gets Nothing. A BANK refusal while the window's
  // flag is on gets LoadAgain once, and again only after a page finishes.
  run_view_cases({
      {"a link the web process refused is decided once; its refused request keeps the page",
       {ask(OTHER, Action::Go), started(LAB), report(OTHER, Action::Refuse),
        failed(REFUSED, Action::Refuse), finished(LAB)},
       {OTHER}},
      {"a refused request is no page to tell the window of",
       {ask(OTHER, Action::Go), started(REFUSED, Action::Nothing), report(OTHER, Action::Refuse),
        failed(REFUSED, Action::Refuse), finished(REFUSED, Action::Nothing)},
       {OTHER}},
      {"a refused redirect hop, named by the URL it leaves",
       {ask(SITE + "manager/redirect-out", Action::Go), started(LAB),
        report(OTHER, Action::Refuse, SITE + "manager/redirect-out")},
       {OTHER}},
      {"a refused hop after a redirect the engine told of, named by where that took the load",
       {ask(SITE + "manager/redirect", Action::Go), started(LAB), redirected(START, Action::Go),
        report(OTHER, Action::Refuse, START)},
       {START, OTHER}},
      {"a report of a URL the window refused already is not asked again",
       {ask(OTHER, Action::Go), started(LAB), response(OTHER, Action::Refuse),
        report(OTHER, Action::Nothing)},
       {OTHER}},
      {"a report about another load than the one under way is not acted on",
       {ask(START, Action::Go), started(LAB), report(OTHER, Action::Nothing),
        report(SITE, Action::Nothing), report(RETRY, Action::Nothing)},
       {}},
      {"a report once a page arrived, or after the load finished or failed, is not acted on",
       {ask(OTHER, Action::Go), started(LAB), committed(), report(OTHER, Action::Nothing),
        ask(OTHER, Action::Go), started(LAB), finished(LAB), report(OTHER, Action::Nothing),
        ask(OTHER, Action::Go), started(LAB), failed(REFUSED, Action::Refuse),
        report(OTHER, Action::Nothing)},
       {}},
      {"refused on a stale payment flag: loaded again, once, until a page finishes",
       {window_flag(true), ask(BANK, Action::Go), started(CHECKOUT),
        report(BANK, Action::LoadAgain), failed(REFUSED, Action::Refuse),
        // The web process has not heard of the flag yet: the window does not load it again.
        ask(BANK, Action::Go), started(CHECKOUT), report(BANK, Action::Nothing),
        failed(REFUSED, Action::Refuse), finished(CHECKOUT),
        // A page finished loading: the next such refusal is loaded again.
        ask(BANK, Action::Go), started(CHECKOUT), report(BANK, Action::LoadAgain)},
       {BANK, BANK, BANK}},
  });
}

// ---- The page's web process -----------------------------------------------------------------

// One request of the page, or a change the web process is told of. A request's report, when it
// has one, names its own URL and, for a hop, the URL the hop leaves.
struct PageStep {
  // Changed, Copy and NoInputs only change the gate's state or the inputs in run_page_cases; First
  // and Hop build a request whose verdict is checked.
  enum Kind {
    First,    // a first request (not a redirect)
    Hop,      // a redirect hop
    Changed,  // the page's URL changed
    Copy,     // the program sends the payment flag
    NoInputs  // the program has sent nothing valid
  } kind;
  std::optional<std::string> url = std::nullopt;
  // For First, the URL the page names as its own. For Hop, the URL the hop leaves; the page is
  // then always LAB.
  std::string page_or_from = "";
  // The Sec-Fetch-Dest value, such as "document" or "iframe"; nullopt means the engine did not
  // mark the request.
  std::optional<std::string> destination = std::nullopt;
  RequestAction want = RequestAction::Send;
  // Whether the verdict must carry a report to the program; when it does, the report's URL and
  // from are checked as well.
  bool reported = false;
  bool flag = false;
};
// A request WebKit marks with its Sec-Fetch-Dest (https and loopback URLs).
PageStep marked(std::optional<std::string> url, std::string destination, RequestAction want,
                bool reported) {
  // The page is LAB, which none of the marked URLs in these cases equals.
  return {PageStep::First, std::move(url), LAB, std::move(destination), want, reported};
}
// An unmarked first request, while the page names page as its own URL.
PageStep first(std::string url, std::string page, RequestAction want, bool reported) {
  return {PageStep::First, std::move(url), std::move(page), std::nullopt, want, reported};
}
PageStep hop(std::string url, std::string from, RequestAction want, bool reported,
             std::optional<std::string> destination = std::nullopt) {
  // destination defaults to nullopt, an unmarked hop, which the gate judges by the start it names.
  return {PageStep::Hop, std::move(url), std::move(from), std::move(destination), want, reported};
}
PageStep changed() {
  return {PageStep::Changed};
}
PageStep copy(bool on_payment_page) {
  PageStep s{PageStep::Copy};
  s.flag = on_payment_page;
  return s;
}
PageStep no_inputs() {
  return {PageStep::NoInputs};
}

// A refused first request is sent to REFUSED, while a refused hop or a marked request without a
// URL is cancelled.
constexpr auto SEND = RequestAction::Send;
constexpr auto CANCEL = RequestAction::Cancel;
constexpr auto REFUSE = RequestAction::SendToRefused;

struct PageCase {
  const char* name;
  std::vector<PageStep> steps;
};

void run_page_cases(const std::vector<PageCase>& cases) {
  for (const auto& c : cases) {
    // Every case starts with the site and the flag off. NoInputs empties this optional, the state
    // before the program has sent anything valid.
    std::optional<NavigationInputs> inputs = NavigationInputs{must_parse(SITE), false};
    PageRequestGate gate;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const PageStep& s = c.steps[i];
      if (s.kind == PageStep::Changed) {
        gate.page_changed();
        continue;
      }
      if (s.kind == PageStep::Copy) {
        inputs->on_payment_page = s.flag;
        continue;
      }
      if (s.kind == PageStep::NoInputs) {
        inputs.reset();
        continue;
      }
      const bool is_hop = s.kind == PageStep::Hop;
      // Designated initializers fill the request. A hop's page is LAB, and its redirected_from
      // views s.page_or_from, which lives as long as the case.
      PageRequest request{
          .url = s.url ? EngineUrl(*s.url) : std::nullopt,
          .page = is_hop ? EngineUrl(LAB) : EngineUrl(s.page_or_from),
          .destination = s.destination ? EngineUrl(*s.destination) : std::nullopt,
          .kind = is_hop ? RequestKind::Redirect : RequestKind::New,
          .redirected_from = is_hop ? std::string_view(s.page_or_from) : std::string_view()};
      const RequestVerdict verdict = gate.request(request, inputs);
      EXPECT_EQ(verdict.action, s.want) << "Case: " << c.name << ", step " << i;
      // ASSERT_EQ returns from run_page_cases when the report's presence differs, before a missing
      // report could be read.
      ASSERT_EQ(verdict.report.has_value(), s.reported) << "Case: " << c.name << ", step " << i;
      if (verdict.report) {
        // A report names the request's own URL and, for a hop, also the URL the hop left; for a
        // first request, from is empty.
        EXPECT_EQ(verdict.report->url, *s.url) << "Case: " << c.name << ", step " << i;
        EXPECT_EQ(verdict.report->from, is_hop ? s.page_or_from : "")
            << "Case: " << c.name << ", step " << i;
      }
    }
  }
}

TEST(PageRequestGate, DecidesTheTopLevelDocumentsRequestsOnly) {
  // A host the engine sends no Sec-Fetch-Dest to: plain http, not loopback.
  const std::string A = "http://192.0.2.10/a?token=1";
  const std::string B = "http://192.0.2.10/b?token=2";
  // U carries credentials, which, like a fragment, do not make a request for the page's URL count
  // as a different one.
  const std::string U = "http://user:pw@192.0.2.10/u?token=4";
  // PLAIN_FRAME is never the URL the page names, so an unmarked first request for it is a frame's.
  const std::string PLAIN_FRAME = "http://192.0.2.10/frame";
  // Plain http keeps the bank's requests unmarked, so the gate must recognise the document's
  // request by the page's URL.
  const std::string PLAIN_BANK = "http://bank.example/verify";
  // As these cases show, an unmarked first request is the document's when its URL matches the
  // page's, ignoring fragment and credentials but not query. One that goes is remembered until
  // page_changed, while a refused one is decided again each time. A hop is the document's when it
  // leaves the last top-level request, or a hop let through after it.
  run_page_cases({
      {"the engine marks the top-level document's request",
       {marked(OTHER, "document", REFUSE, true)}},
      {"and a frame's, which goes", {marked(OTHER, "iframe", SEND, false)}},
      {"and the page's other requests, which go", {marked(OTHER, "image", SEND, false)}},
      {"a marked request without a URL is cancelled",
       {marked(std::nullopt, "document", CANCEL, false)}},
      {"unmarked: the first request for the URL the page names is the document's",
       {first(A, A, REFUSE, true)}},
      {"unmarked: a frame's request is not for the page's URL",
       {first(PLAIN_FRAME, LAB, SEND, false)}},
      {"the fragment and the credentials of the link do not tell them apart",
       {first(A + "#part", A, REFUSE, true), first(A, A + "#part", REFUSE, true),
        first(U, "http://192.0.2.10/u?token=4", REFUSE, true)}},
      {"the query does", {first("http://192.0.2.10/a?token=2", A, SEND, false)}},
      {"a refused link clicked again, the page still naming it, is refused again",
       {first(A, A, REFUSE, true), first(A, A, REFUSE, true), first(A, A, REFUSE, true)}},
      {"links one after another, each refused every time",
       {first(B, B, REFUSE, true), changed(), first(A, A, REFUSE, true), changed(),
        first(B, B, REFUSE, true), changed(), first(A, A, REFUSE, true),
        first(A, A, REFUSE, true)}},
      {"a later request of a document for its own URL is no navigation",
       {copy(true), first(PLAIN_BANK, PLAIN_BANK, SEND, false), copy(false),
        first(PLAIN_BANK, PLAIN_BANK, SEND, false)}},
      {"a new load of the page's URL is decided again",
       {copy(true), first(PLAIN_BANK, PLAIN_BANK, SEND, false), changed(), copy(false),
        first(PLAIN_BANK, PLAIN_BANK, REFUSE, true)}},
      {"a hop leaving the last top-level request is the document's: refused, cancelled",
       {marked(SITE + "manager/redirect-plain", "document", SEND, false),
        hop(A, SITE + "manager/redirect-plain", CANCEL, true)}},
      {"each hop it lets go is the next one's start",
       {marked(SITE + "manager/redirect", "document", SEND, false),
        hop(START, SITE + "manager/redirect", SEND, false), hop(B, START, CANCEL, true)}},
      {"a hop of another request (a frame's) goes", {hop(A, PLAIN_FRAME, SEND, false)}},
      {"a hop the engine names no start for goes", {hop(A, "", SEND, false)}},
      {"a marked hop is decided by its mark",
       {hop(OTHER, FRAMED, CANCEL, true, "document"), hop(OTHER, LAB, SEND, false, "iframe")}},
  });
}

TEST(PageRequestGate, DecidesWithTheProgramsCopyOfTheInputs) {
  // The gate decides on the program's copy of the inputs. Without a copy, every request goes and
  // none is reported, and the payment flag changes the verdict only for the bank, never for the
  // payment provider's pages.
  run_page_cases({
      {"until the program sends its inputs, everything goes and nothing is reported",
       {no_inputs(), marked(OTHER, "document", SEND, false),
        marked(SITE, "document", SEND, false)}},
      {"application pages go", {marked(START, "document", SEND, false)}},
      {"the site's root, other pages of the site and other sites are refused",
       {marked(SITE, "document", REFUSE, true), marked(PRICING, "document", REFUSE, true),
        marked(OTHER, "document", REFUSE, true)}},
      {"so is what does not parse, the page naming it or the engine marking it",
       {first(UNPARSABLE, UNPARSABLE, REFUSE, true), marked(UNPARSABLE, "document", REFUSE, true)}},
      {"the payment provider's pages go on any copy of the flag",
       {marked(CHECKOUT, "document", SEND, false), copy(true),
        marked(CHECKOUT, "document", SEND, false)}},
      {"on a payment page the bank goes, the window deciding at its response",
       {copy(true), marked(BANK, "document", SEND, false), copy(false),
        marked(BANK, "document", REFUSE, true)}},
  });
}

}  // namespace
}  // namespace quorvane::shell
