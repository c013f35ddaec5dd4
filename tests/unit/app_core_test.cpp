// The application core against a scripted engine: the start-up order (engine prepared, services in
// registration order, engine started; a failure stops everything after it), the run sequence
// (set-up, Ready, the loop, ExitRequested, Exit; services before the program), the last window
// ending the application, windows by label with the shell's scripts, events on the main thread and
// the page-call bridge's wiring.
#include <gtest/gtest.h>

#include <deque>

#include "shell/app_core.h"
#include "support/fake_engine.h"

namespace quorvane {
namespace {

using Log = std::vector<std::string>;

// An engine that does what it is told and writes down what it was asked. Its windows are the fake
// shell's windows, logging into the same log.
struct Script {
  test::FakeEngine shell;  // only its log and its window type
  // Compared in step against the step's name when one is given, else against the whole entry, so
  // "create_window" fails every window whatever its label.
  std::string fail_at;     // "prepare", "start" or "create_window"
  // What post queued, run front to back by run_loop; a test may also run them by hand to see when
  // work actually happens.
  std::deque<std::function<void()>> tasks;
  // The ShellScripts of each create_window call that got past the failure check, in call order, so
  // tests can read what the core gave each window.
  std::vector<shell::ShellScripts> scripts;
  // Lends the shared log and the window maker: engine steps recorded by ScriptedEngine and the
  // fake windows' own calls land in this one log, in the order they happen.
  bool report_destruction = false;  // windows tell the core when they go, as GTK's do
  void record(std::string entry) { shell.record(std::move(entry)); }
};

// Engine whose every step is logged and can be made to fail through Script; windows come from the
// fake shell, and the loop is a plain queue drained on the calling thread.
class ScriptedEngine final : public shell::Engine {
 public:
  explicit ScriptedEngine(Script& script) : s_(script) {}
  Expected<void> prepare(shell::AppCore&) override { return step("prepare"); }
  Expected<void> start(shell::AppCore&) override { return step("start"); }
  Expected<std::shared_ptr<shell::EngineWindow>> create_window(
      shell::AppCore& core, shell::WindowBuildRequest request,
      shell::ShellScripts scripts) override {
    // The log entry carries the label, such as "create_window:main", while the match uses the bare
    // name; on failure it returns before any scripts are stored or a window is made.
    if (auto r = step("create_window:" + request.config.label, "create_window"); !r)
      return std::unexpected(r.error());
    s_.scripts.push_back(std::move(scripts));
    auto window = s_.shell.make_window(std::move(request));
    // The label is copied into the callback; core is captured by reference, so destruction is
    // reported to the AppCore that asked for the window.
    if (s_.report_destruction)
      window->on_destroyed = [&core, label = window->label()] { core.window_destroyed(label); };
    return window;
  }
  std::vector<shell::Monitor> monitors() const override { return {}; }
  void post(std::function<void()> task) override { s_.tasks.push_back(std::move(task)); }
  // Runs queued tasks until quit_loop is called or nothing is left; tasks posted while running go
  // to the back and are run in the same pass, so an empty queue ends the loop instead of blocking.
  void run_loop() override {
    s_.record("loop");
    while (!quit_ && !s_.tasks.empty()) {
      auto task = std::move(s_.tasks.front());
      s_.tasks.pop_front();
      task();
    }
    s_.record("loop ends");
  }
  // Only sets the flag and records the code: tasks still queued stay in the queue, and the loop
  // stops before the next one.
  void quit_loop(int code) override {
    s_.record("quit:" + std::to_string(code));
    quit_ = true;
  }

 private:
  // The entry is logged before the check, so a failing step still shows in the log; with fail_at
  // "prepare", step("prepare") logs "prepare" and returns a Platform error with the message
  // "prepare failed".
  Expected<void> step(const std::string& entry, std::string_view name = {}) {
    s_.record(entry);
    if (s_.fail_at == (name.empty() ? entry : name))
      return fail(ErrorKind::Platform, entry + " failed");
    return {};
  }
  Script& s_;
  bool quit_ = false;
};

// Indexes by the enum's value, so the names must stay in the declaration order of RunEventKind.
const char* kind_name(shell::RunEventKind kind) {
  static constexpr const char* NAMES[] = {"Ready", "ExitRequested", "Exit", "WindowEvent", "Other"};
  return NAMES[static_cast<int>(kind)];
}

class NamedService final : public shell::Service {
 public:
  NamedService(Script& s, std::string name, bool fails = false)
      : s_(s), name_(std::move(name)), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Expected<void> initialize(shell::App&) override {
    s_.record("init:" + name_);
    // The error's message is the one the start-up test expects when a service ends the start.
    if (fails_)
      return fail(ErrorKind::Platform, name_ + " ended the start");
    return {};
  }
  void on_window_created(shell::App&, shell::Window& window) override {
    s_.record("window_created:" + name_ + ":" + window.label());
  }
  void on_run_event(shell::App&, const shell::RunEvent& event) override {
    if (event.kind != shell::RunEventKind::WindowEvent)
      s_.record(name_ + ":" + kind_name(event.kind));
  }
  std::vector<std::string> page_scripts() const override { return {"/* " + name_ + " */"}; }

 private:
  Script& s_;
  std::string name_;
  bool fails_;
};

// Services are registered in the order named; only the one whose name equals failing_service
// fails, and the default empty name matches none of the names used here; the handler may be null.
std::unique_ptr<shell::AppCore> make_core(Script& s, std::vector<std::string> services,
                                          std::string failing_service = {},
                                          shell::InvokeHandler handler = nullptr) {
  std::vector<std::unique_ptr<shell::Service>> list;
  for (auto& name : services) {
    const bool fails = name == failing_service;
    list.push_back(std::make_unique<NamedService>(s, std::move(name), fails));
  }
  return std::make_unique<shell::AppCore>(config::AppConfig{}, std::make_unique<ScriptedEngine>(s),
                                          std::move(list), std::move(handler));
}

// A request with the given label, a fixed start URL and one page script of its own.
shell::WindowBuildRequest window_request(const std::string& label) {
  shell::WindowBuildRequest request;
  request.config.label = label;
  request.start_url = *url::parse("https://site.example/manager");
  request.page_scripts = {"/* own */"};
  return request;
}

TEST(AppCore, StartsTheEngineOnlyAfterEveryServiceAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::string fail_at;          // an engine step
    std::string failing_service;  // or a service
    Log log;
    std::string error;
  } cases[] = {
      {"all well", "", "", {"prepare", "init:single-instance", "init:deep-link", "start"}, ""},
      // A second instance hands over and ends in the first service: the display is never opened.
      {"first service ends the start",
       "",
       "single-instance",
       {"prepare", "init:single-instance"},
       "single-instance ended the start"},
      {"engine cannot prepare", "prepare", "", {"prepare"}, "prepare failed"},
      {"engine cannot start",
       "start",
       "",
       {"prepare", "init:single-instance", "init:deep-link", "start"},
       "start failed"},
  };
  // Each case gets a new Script and core, so logs and failures never carry over between cases.
  for (const auto& c : cases) {
    Script s;
    s.fail_at = c.fail_at;
    auto core = make_core(s, {"single-instance", "deep-link"}, c.failing_service);
    auto r = core->initialize();
    EXPECT_EQ(s.shell.log(), c.log) << "Case: " << c.name;
    EXPECT_EQ(r ? "" : r.error().message, c.error) << "Case: " << c.name;
    // The invoke key is checked only once start-up succeeded; it must be 32 characters long.
    if (r) {
      EXPECT_EQ(core->invoke_key().size(), 32u) << "Case: " << c.name;
    }
  }
}

TEST(AppCore, RunsSetupThenReadyThenTheLoopAndEndsWhenTheLastWindowCloses) {
  Script s;
  auto core = make_core(s, {"a", "b"});
  ASSERT_TRUE(core->initialize());
  std::shared_ptr<shell::Window> window;
  // Set-up runs inside the loop (after "loop" in the log) and builds the only window, then posts
  // its closing, so the loop has work left after set-up returns.
  auto setup = [&](shell::App& app) -> Expected<void> {
    s.record("setup");
    auto built = app.build_window(window_request("main"));
    if (!built)
      return std::unexpected(built.error());
    window = *built;
    // Something later in the loop closes it, as the user would.
    app.post_task([&] { core->window_destroyed("main"); });
    return {};
  };
  // The program's callback sees each run event after every service has seen it.
  const int code = core->run(setup, [&](shell::App&, const shell::RunEvent& event) {
    s.record(std::string("program:") + kind_name(event.kind));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.shell.log(), (Log{
                               "prepare",
                               "init:a",
                               "init:b",
                               "start",
                               "loop",
                               "setup",
                               "create_window:main",
                               "window_created:a:main",
                               "window_created:b:main",
                               "a:Ready",
                               "b:Ready",
                               "program:Ready",
                               "a:ExitRequested",
                               "b:ExitRequested",
                               "program:ExitRequested",
                               "quit:0",
                               "loop ends",
                               "a:Exit",
                               "b:Exit",
                               "program:Exit",
                           }));
  // The start page loads only after every service has seen the window.
  ASSERT_TRUE(window);
  // Exactly one load of the start page.
  EXPECT_EQ(static_cast<test::FakeWindow&>(*window).loaded().size(), 1u);
  // Once its destruction is reported, the window can no longer be found by its label.
  EXPECT_EQ(core->get_window("main"), nullptr);
}

TEST(AppCore, ExitKeepsTheLastCodeButAsksTheServicesOnlyOnce) {
  Script s;
  auto core = make_core(s, {"a"});
  ASSERT_TRUE(core->initialize());
  int requested = 0;
  const int code = core->run(
      [&](shell::App& app) -> Expected<void> {
        // Both exits happen in one task: the first asks the services and the program with code 3,
        // and the second only replaces the code.
        app.post_task([&app] {
          app.exit(3);
          app.exit(5);
        });
        return {};
      },
      [&](shell::App&, const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::ExitRequested) {
          ++requested;
          EXPECT_EQ(event.exit_code, 3);
        }
      });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(requested, 1);
}

TEST(AppCore, ASetupErrorEndsTheProcessWithTheShellsMessage) {
  // The message is a regular expression matched against the dying process's output.
  EXPECT_DEATH(
      {
        Script s;
        auto core = make_core(s, {});
        if (core->initialize())
          core->run([](shell::App&) -> Expected<void> { return fail(ErrorKind::Io, "no window"); },
                    nullptr);
      },
      "Failed to setup app: no window");
}

TEST(AppCore, WindowsByLabelGetTheServicesScriptsAndTheBridgeClient) {
  Script s;
  auto core = make_core(s, {"a", "b"});
  ASSERT_TRUE(core->initialize());
  ASSERT_TRUE(core->build_window(window_request("main")));
  ASSERT_EQ(s.scripts.size(), 1u);
  // One script per service, in registration order.
  EXPECT_EQ(s.scripts[0].services, (Log{"/* a */", "/* b */"}));
  // The bridge client is built with this core's invoke key inside it.
  EXPECT_NE(s.scripts[0].bridge_client.find(core->invoke_key()), std::string::npos);
  ASSERT_NE(core->get_window("main"), nullptr);
  EXPECT_EQ(core->get_window("other"), nullptr);

  // Labels are unique: a second window labelled "main" is refused with this message.
  auto again = core->build_window(window_request("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window labelled \"main\" already exists");
  // An engine that cannot make the window leaves no trace of it.
  s.fail_at = "create_window";
  // A failed creation leaves no window by that label, and no service hears of it.
  auto failed = core->build_window(window_request("second"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(core->get_window("second"), nullptr);
  EXPECT_EQ(s.shell.log_matching("window_created:"),
            (Log{"window_created:a:main", "window_created:b:main"}));
}

TEST(AppCore, WindowsStillOpenWhenTheApplicationEndsGoQuietly) {
  Script s;
  s.report_destruction = true;
  auto core = make_core(s, {"a"});
  ASSERT_TRUE(core->initialize());
  ASSERT_TRUE(core->build_window(window_request("main")));
  ASSERT_TRUE(core->build_window(window_request("second")));
  // Destroying the core destroys the open windows, whose destruction reports reach
  // window_destroyed too late to start an exit.
  core.reset();
  // Closing them this late ends nothing: the application is already gone.
  EXPECT_TRUE(s.shell.log_matching("a:ExitRequested").empty());
  EXPECT_TRUE(s.shell.log_matching("quit:").empty());
}

TEST(AppCore, EventsReachTheirListenersOnlyThroughTheMainThreadsQueue) {
  Script s;
  auto core = make_core(s, {});
  ASSERT_TRUE(core->initialize());
  Log heard;
  core->listen("deep-link", [&](const std::string& payload) { heard.push_back("1:" + payload); });
  core->listen("deep-link", [&](const std::string& payload) { heard.push_back("2:" + payload); });
  // Emitting only queues work: nothing is heard until the queued tasks run, and no listener for an
  // event queues nothing beyond what the count shows.
  core->emit("deep-link", "x");
  core->emit("nobody-listens", "y");
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(s.tasks.size(), 2u);
  for (auto& task : s.tasks)
    task();
  // Listeners of one event hear it in the order they were added.
  EXPECT_EQ(heard, (Log{"1:x", "2:x"}));
}

TEST(AppCore, BridgeMessagesReachTheHandlerAndAreAnsweredAtMostOnce) {
  Script s;
  std::vector<shell::InvokeRequest> calls;
  shell::InvokeResponder kept;
  auto core = make_core(
      s, {}, {},
      [&](shell::App&, const shell::InvokeRequest& request, shell::InvokeResponder respond) {
        calls.push_back(request);
        kept = respond;
        respond({false, "Command x not found"});
      });
  ASSERT_TRUE(core->initialize());
  Log replies;
  auto send = [&](std::string reply) { replies.push_back(std::move(reply)); };

  // Text that is not JSON, and a request lacking the call's fields, are dropped without reaching
  // the handler or getting a reply.
  core->bridge_message("main", "not json", send);
  core->bridge_message("main", R"({"url":"https://site.example/","request":"{}"})", send);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(replies.empty());

  core->bridge_message(
      "main",
      R"({"url":"https://site.example/","request":"{\"cmd\":\"x\",\"key\":\"k\",\"callback\":1,\"error\":2}"})",
      send);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_EQ(calls[0].page_url, "https://site.example/");
  kept({true, 1});  // a second answer to the same call goes nowhere
  ASSERT_EQ(replies.size(), 1u);
  // A failed answer is sent to the "error" id of the request (2), with the handler's message as
  // payload.
  EXPECT_EQ(nlohmann::json::parse(replies[0]),
            (nlohmann::json{{"id", 2}, {"payload", "Command x not found"}}));
}

// The page's process is gone: the calls still waiting are refused at once with an error reply, and
// the handler's late answers go nowhere (never to the page loaded next). Calls of other windows,
// and calls the handler dropped on purpose, are left as they are; the hook is told after.
TEST(AppCore, LostPageProcessRefusesPendingCallsOnceThenTellsTheHook) {
  Script s;
  std::vector<shell::InvokeResponder> held;
  auto core = make_core(
      s, {}, {},
      [&](shell::App&, const shell::InvokeRequest& request, shell::InvokeResponder respond) {
        if (request.command != "dropped")
          held.push_back(std::move(respond));
      });
  ASSERT_TRUE(core->initialize());
  // Builds a bridge message whose error id is callback + 1, so refused replies can be told from
  // answers.
  auto message = [](const char* cmd, int callback) {
    nlohmann::json request{
        {"cmd", cmd}, {"key", "k"}, {"callback", callback}, {"error", callback + 1}};
    return nlohmann::json{{"url", "https://site.example/"}, {"request", request.dump()}}.dump();
  };
  Log replies;
  auto send = [&](const char* window) {
    return [&replies, window](std::string reply) {
      replies.push_back(std::string(window) + " " + reply);
    };
  };
  // held gets callbacks 10, 30 and 40 in that order; the "dropped" call is never kept by the
  // handler.
  core->bridge_message("main", message("slow", 10), send("main"));
  core->bridge_message("main", message("dropped", 20), send("main"));
  core->bridge_message("main", message("slow", 30), send("main"));
  core->bridge_message("other", message("slow", 40), send("other"));
  ASSERT_EQ(held.size(), 3u);
  // A successful answer goes to the callback id, giving id 30 with payload 1.
  held[1]({true, 1});  // answered before the loss: not refused again

  Log told;
  core->page_process_failed(
      "main",
      [&](shell::PageProcessFailure f) {
        told.push_back(f == shell::PageProcessFailure::Exited ? "exited" : "unresponsive");
        told.push_back(std::to_string(replies.size()) + " replies by then");
      },
      shell::PageProcessFailure::Exited);
  // The payload every refused call gets.
  const std::string refused =
      R"("payload":"The page's process ended before the call was answered")";
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"(main {"id":30,"payload":1})");
  // Only callback 10 was still waiting on "main", so its error id 11 gets the refusal; the dropped
  // call 20 gets nothing.
  EXPECT_EQ(replies[1], "main {\"id\":11," + refused + "}");
  // The hook ran after the refusal had been sent.
  EXPECT_EQ(told, (Log{"exited", "2 replies by then"}));

  held[0]({true, 2});  // too late: the call was refused
  // A second loss with nothing left waiting sends nothing, and a null hook is accepted.
  core->page_process_failed("main", nullptr, shell::PageProcessFailure::Unresponsive);
  EXPECT_EQ(replies.size(), 2u);
  held[2]({true, 3});  // another window's call is answered as ever
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2], R"(other {"id":40,"payload":3})");
}

// Without a handler even a well-formed call gets no reply, not even an error.
TEST(AppCore, BridgeMessagesWithoutAHandlerAreDropped) {
  Script s;
  auto core = make_core(s, {});
  ASSERT_TRUE(core->initialize());
  bool replied = false;
  core->bridge_message(
      "main",
      R"({"url":"https://site.example/","request":"{\"cmd\":\"x\",\"key\":\"k\",\"callback\":1,\"error\":2}"})",
      [&](std::string) { replied = true; });
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace quorvane
