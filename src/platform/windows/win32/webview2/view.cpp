// The WebView2 glue: one ICoreWebView2 in a window's client area, with the window's page scripts,
// navigation, page-load, new-window and download hooks and the page-call bridge. The only product
// code that includes WebView2.h.
//
// Every WebView2 object is used on the main thread only, where the engine also calls its
// handlers. The handlers hold weak references: once the window has dropped its view, a late
// completion or event finds nothing and does nothing.
#include <wrl/client.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include "platform/windows/win32/engine.h"
#include "platform/windows/win32/webview2/com.h"
#include "platform/windows/win_text.h"
#include "shell/app_core.h"
#include "shell/bridge_protocol.h"

namespace quorvane::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using webview2::make_handler;

// The loader's and the runtime's answer when no runtime is installed.
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

Error engine_error(const char* what, HRESULT result) {
  return Error{result == NO_RUNTIME ? RUNTIME_MISSING : ErrorKind::Platform,
               std::string(what) + ": " + windows::hresult_text(result)};
}

// Takes a string that the engine allocated.
std::string take(LPWSTR text) {
  if (text == nullptr)
    return {};
  std::string result = windows::narrow(text);
  CoTaskMemFree(text);
  return result;
}

// AddScriptToExecuteOnDocumentCreated runs a script in every frame; the page scripts belong to
// the top-level document only. window and top cannot be redefined by the page, and the scripts
// run before any of the page's own.
std::string top_level_only(const std::string& source) {
  return "if (window === window.top) {\n" + source + "\n}";
}

// Opaque origins (the offline page is a data URL) are never the same origin, so for them the
// document's address itself has to match.
bool same_document_origin(const url::Url& sender, const url::Url& current) {
  const auto a = sender.origin();
  const auto b = current.origin();
  if (a.is_opaque() && b.is_opaque())
    return sender.serialize(url::ExcludeFragment::Yes) ==
           current.serialize(url::ExcludeFragment::Yes);
  return a.same_origin(b);
}

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(EngineHost host) : host_(std::move(host)) {}

  Expected<void> start(const WebView2EntryPoints& engine) {
    entry_points_ = engine;
    if (engine.create_environment == nullptr || engine.available_version == nullptr)
      return fail(RUNTIME_MISSING, "the WebView2 loader is missing");
    LPWSTR version = nullptr;
    HRESULT result = engine.available_version(nullptr, &version);
    const bool installed = SUCCEEDED(result) && version != nullptr && *version != L'\0';
    CoTaskMemFree(version);
    if (!installed)
      return std::unexpected(
          engine_error("no WebView2 Runtime", FAILED(result) ? result : NO_RUNTIME));

    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new webview2::EnvironmentOptions());
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> created;
    created.Attach(make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak = weak_from_this()](HRESULT status, ICoreWebView2Environment* environment) {
          if (auto self = weak.lock())
            self->environment_created(status, environment);
          return S_OK;
        }));
    result = engine.create_environment(nullptr, host_.user_data_folder.c_str(), options.Get(),
                                       created.Get());
    if (FAILED(result))
      return std::unexpected(engine_error("cannot start WebView2", result));
    return {};
  }

  void shutdown() {
    closed_ = true;
    if (webview_) {
      for (auto& [remove, token] : subscriptions_)
        remove(token);
    }
    subscriptions_.clear();
    downloads_.clear();
    // Requests still waiting for the user are refused; the page never hangs on them.
    while (!permission_queue_.empty())
      settle_first_permission(shell::Answer::Block);
    if (controller_)
      controller_->Close();
    controller_.Reset();
    webview_.Reset();
  }

  void navigate(const url::Url& url) {
    if (closed_)
      return;
    if (!ready_) {
      waiting_.push_back(url);
      return;
    }
    webview_->Navigate(windows::widen(url.href()).c_str());
  }

  void set_bounds(RECT bounds) {
    bounds_ = bounds;
    if (controller_)
      controller_->put_Bounds(bounds);
  }
  void parent_moved() {
    if (controller_)
      controller_->NotifyParentWindowPositionChanged();
  }
  void focus() {
    // Asked before the view exists (the window takes the keyboard at start-up): the focus moves
    // in once it does, so the keyboard and a screen reader reach the page without a click.
    if (!controller_) {
      focus_wanted_ = true;
      return;
    }
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // A hidden view stops rendering and tells the page so; its bounds stay as they were.
  void set_visible(bool visible) {
    visible_ = visible;
    if (controller_)
      controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

 private:
  void fail_later(Error error) {
    if (closed_ || failed_)
      return;
    failed_ = true;
    if (host_.failed)
      host_.failed(std::move(error));
  }

  void environment_created(HRESULT status, ICoreWebView2Environment* environment) {
    if (closed_)
      return;
    if (FAILED(status) || environment == nullptr)
      return fail_later(engine_error("cannot start WebView2", FAILED(status) ? status : E_FAIL));
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> created;
    created.Attach(make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* controller) {
          if (auto self = weak.lock())
            self->controller_created(result, controller);
          else if (controller != nullptr)
            controller->Close();  // the window went away while the engine was starting
          return S_OK;
        }));
    HRESULT result = environment->CreateCoreWebView2Controller(host_.parent, created.Get());
    if (FAILED(result))
      fail_later(engine_error("cannot create the WebView2 view", result));
  }

  void controller_created(HRESULT status, ICoreWebView2Controller* controller) {
    if (closed_) {
      // The window went away while the engine was starting.
      if (controller != nullptr)
        controller->Close();
      return;
    }
    if (FAILED(status) || controller == nullptr)
      return fail_later(
          engine_error("cannot create the WebView2 view", FAILED(status) ? status : E_FAIL));
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_)
      return fail_later(Error{ErrorKind::Platform, "the WebView2 view has no browser"});
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    apply_settings();
    subscribe();
    register_scripts();
    if (focus_wanted_) {
      focus_wanted_ = false;
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(&settings)) || !settings)
      return;
    settings->put_AreDevToolsEnabled(host_.dev_tools ? TRUE : FALSE);
    settings->put_IsZoomControlEnabled(host_.zoom_keys ? TRUE : FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
    // The engine's own shortcuts (reload, back and forward, find, print) stay on; turning them off
    // would also take the zoom keys away.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings.As(&settings3)))
      settings3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
    // A two-finger swipe would go back and forth in history behind the navigation policy's back.
    ComPtr<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(settings.As(&settings6)))
      settings6->put_IsSwipeNavigationEnabled(FALSE);
  }

  template <class Handler, class Add, class Remove, class Body>
  void on(Add add, Remove remove, Body body) {
    ComPtr<Handler> handler;
    handler.Attach(make_handler<Handler>(std::move(body)));
    EventRegistrationToken token{};
    if (SUCCEEDED(add(handler.Get(), &token)))
      subscriptions_.emplace_back(std::move(remove), token);
  }

  void subscribe() {
    auto weak = weak_from_this();
    ICoreWebView2* view = webview_.Get();
    on<ICoreWebView2NavigationStartingEventHandler>(
        [view](auto* h, auto* t) { return view->add_NavigationStarting(h, t); },
        [view](EventRegistrationToken t) { view->remove_NavigationStarting(t); },
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto self = weak.lock())
            self->navigation_starting(args);
          return S_OK;
        });
    on<ICoreWebView2NavigationCompletedEventHandler>(
        [view](auto* h, auto* t) { return view->add_NavigationCompleted(h, t); },
        [view](EventRegistrationToken t) { view->remove_NavigationCompleted(t); },
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          if (auto self = weak.lock())
            self->navigation_completed(args);
          return S_OK;
        });
    on<ICoreWebView2ContentLoadingEventHandler>(
        [view](auto* h, auto* t) { return view->add_ContentLoading(h, t); },
        [view](EventRegistrationToken t) { view->remove_ContentLoading(t); },
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
          // A new top-level document replaces the old one: answers meant for the old one are
          // dropped from now on.
          if (auto self = weak.lock())
            ++self->document_;
          return S_OK;
        });
    on<ICoreWebView2NewWindowRequestedEventHandler>(
        [view](auto* h, auto* t) { return view->add_NewWindowRequested(h, t); },
        [view](EventRegistrationToken t) { view->remove_NewWindowRequested(t); },
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          if (auto self = weak.lock())
            self->new_window_requested(args);
          else
            args->put_Handled(TRUE);
          return S_OK;
        });
    on<ICoreWebView2WebMessageReceivedEventHandler>(
        [view](auto* h, auto* t) { return view->add_WebMessageReceived(h, t); },
        [view](EventRegistrationToken t) { view->remove_WebMessageReceived(t); },
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          if (auto self = weak.lock())
            self->web_message_received(args);
          return S_OK;
        });
    subscribe_process_failed();
    ComPtr<ICoreWebView2_4> view4;
    if (SUCCEEDED(webview_.As(&view4))) {
      ICoreWebView2_4* v4 = view4.Get();
      on<ICoreWebView2DownloadStartingEventHandler>(
          [v4](auto* h, auto* t) { return v4->add_DownloadStarting(h, t); },
          [view4](EventRegistrationToken t) { view4->remove_DownloadStarting(t); },
          [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            if (auto self = weak.lock())
              self->download_starting(args);
            return S_OK;
          });
    }
    subscribe_external_schemes();
    subscribe_permissions();
  }

  void subscribe_permissions() {
    auto weak = weak_from_this();
    ICoreWebView2* view = webview_.Get();
    on<ICoreWebView2PermissionRequestedEventHandler>(
        [view](auto* h, auto* t) { return view->add_PermissionRequested(h, t); },
        [view](EventRegistrationToken t) { view->remove_PermissionRequested(t); },
        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          if (auto self = weak.lock())
            self->permission_requested(args);
          else
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
          return S_OK;
        });
  }

  // A link to a scheme that Windows has an application for would get the runtime's own "open
  // this app?" prompt. Top-level links to such schemes have already been decided by the
  // navigation hook (which hands the ones it allows to the system); a frame's scheme link does
  // nothing, as on the other engine. So the runtime never launches anything itself.
  void subscribe_external_schemes() {
    ComPtr<ICoreWebView2_18> view18;
    if (FAILED(webview_.As(&view18)))
      return;
    ICoreWebView2_18* v18 = view18.Get();
    on<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        [v18](auto* h, auto* t) { return v18->add_LaunchingExternalUriScheme(h, t); },
        [view18](EventRegistrationToken t) { view18->remove_LaunchingExternalUriScheme(t); },
        [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          args->put_Cancel(TRUE);
          return S_OK;
        });
  }

  void register_scripts() {
    if (host_.page_scripts.empty())
      return become_ready();
    scripts_left_ = host_.page_scripts.size();
    for (const auto& source : host_.page_scripts) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> added;
      added.Attach(make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [weak = weak_from_this()](HRESULT result, LPCWSTR) {
            if (auto self = weak.lock())
              self->script_added(result);
            return S_OK;
          }));
      HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(
          windows::widen(top_level_only(source)).c_str(), added.Get());
      if (FAILED(result))
        return fail_later(engine_error("cannot add a page script", result));
    }
  }

  void script_added(HRESULT result) {
    if (closed_ || failed_)
      return;
    // A page without the program's scripts (the marker, the bridge) must never be shown.
    if (FAILED(result))
      return fail_later(engine_error("cannot add a page script", result));
    if (--scripts_left_ == 0)
      become_ready();
  }

  void become_ready() {
    ready_ = true;
    auto waiting = std::move(waiting_);
    for (const auto& url : waiting)
      navigate(url);
  }

  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string text = take(raw);
    UINT64 id = 0;
    args->get_NavigationId(&id);
    auto parsed = shell::engine_url(text);
    const bool allow = shell::navigation_allowed(host_.hooks, parsed);
    // A redirect fires this again with the same id; each hop is decided on its own, and the last
    // hop is the page the navigation shows if it completes.
    const bool first = !navigations_.contains(id);
    auto& navigation = navigations_[id];
    navigation.allowed = allow;
    navigation.page = parsed;
    if (!allow) {
      args->put_Cancel(TRUE);
      return;
    }
    if (first && host_.hooks.page_load)
      host_.hooks.page_load(*parsed, shell::PageLoadKind::Started);
  }

  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    auto it = navigations_.find(id);
    if (it == navigations_.end())
      return;
    const Navigation navigation = std::move(it->second);
    navigations_.erase(it);
    // Cancelled, superseded by a newer navigation, failed or turned into a download: each
    // completes unsuccessfully and showed no page of its own. The page that is showing then
    // belongs to another navigation, which reports itself.
    BOOL success = FALSE;
    if (FAILED(args->get_IsSuccess(&success)))
      success = FALSE;
    if (!navigation.allowed || !success || !navigation.page || !host_.hooks.page_load)
      return;
    host_.hooks.page_load(*navigation.page, shell::PageLoadKind::Finished);
  }

  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    auto parsed = shell::engine_url(take(raw));
    // No window of the engine's own ever opens unless the hook allows it.
    bool handled = true;
    if (parsed && host_.hooks.new_window)
      handled =
          host_.hooks.new_window({*parsed, user_initiated(args)}) == shell::NewWindowResponse::Deny;
    args->put_Handled(handled ? TRUE : FALSE);
  }

  void download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation)
      return;
    LPWSTR raw = nullptr;
    operation->get_Uri(&raw);
    const std::string url_text = take(raw);
    raw = nullptr;
    args->get_ResultFilePath(&raw);
    std::filesystem::path destination(raw != nullptr ? std::wstring(raw) : std::wstring());
    CoTaskMemFree(raw);
    const std::filesystem::path proposed = destination;
    if (host_.hooks.download && host_.window != nullptr) {
      shell::DownloadEvent event;
      event.kind = shell::DownloadEvent::Kind::Requested;
      event.url = url_text;
      event.destination = &destination;
      if (!host_.hooks.download(*host_.window, event)) {
        args->put_Cancel(TRUE);
        return;
      }
    }
    if (destination != proposed)
      args->put_ResultFilePath(destination.c_str());

    // The engine keeps its own progress display; the end of the download comes from the
    // operation's state.
    const std::uint64_t key = next_download_++;
    ComPtr<ICoreWebView2StateChangedEventHandler> changed;
    changed.Attach(make_handler<ICoreWebView2StateChangedEventHandler>(
        [weak = weak_from_this(), key, url_text](ICoreWebView2DownloadOperation* sender,
                                                 IUnknown*) {
          if (auto self = weak.lock())
            self->download_state_changed(key, url_text, sender);
          return S_OK;
        }));
    EventRegistrationToken token{};
    if (SUCCEEDED(operation->add_StateChanged(changed.Get(), &token)))
      downloads_.emplace(key, Download{operation, token});
  }

  void download_state_changed(std::uint64_t key, const std::string& url_text,
                              ICoreWebView2DownloadOperation* operation) {
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (operation == nullptr || FAILED(operation->get_State(&state)) ||
        state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
      return;
    // Paused (by the user in the engine's download list, or by a dropped connection it can pick
    // up again) is an interruption that can resume: the download has not ended.
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
      BOOL can_resume = FALSE;
      if (SUCCEEDED(operation->get_CanResume(&can_resume)) && can_resume)
        return;
    }
    auto it = downloads_.find(key);
    if (it == downloads_.end())
      return;  // already reported
    Download done = std::move(it->second);
    downloads_.erase(it);
    done.operation->remove_StateChanged(done.token);
    if (!host_.hooks.download || host_.window == nullptr)
      return;
    LPWSTR raw = nullptr;
    operation->get_ResultFilePath(&raw);
    shell::DownloadEvent event;
    event.kind = shell::DownloadEvent::Kind::Finished;
    event.url = url_text;
    if (raw != nullptr && *raw != L'\0')
      event.path = std::filesystem::path(std::wstring(raw));
    CoTaskMemFree(raw);
    event.success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
    host_.hooks.download(*host_.window, event);
  }

  static std::optional<shell::Feature> feature_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
        return shell::Feature::Notifications;
      case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
        return shell::Feature::Geolocation;
      case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
        return shell::Feature::Camera;
      case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
        return shell::Feature::Microphone;
      case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
        return shell::Feature::ClipboardRead;
      default:
        return std::nullopt;  // refused, as the other engine refuses what it is not asked about
    }
  }

  static COREWEBVIEW2_PERMISSION_STATE state_for(shell::Answer answer) {
    return answer == shell::Answer::Allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                          : COREWEBVIEW2_PERMISSION_STATE_DENY;
  }

  void permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    std::optional<url::Origin> origin;
    LPWSTR raw = nullptr;
    if (SUCCEEDED(args->get_Uri(&raw))) {
      if (auto requester = url::parse(take(raw)))
        origin = requester->origin();
    }
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    auto feature = SUCCEEDED(args->get_PermissionKind(&kind)) ? feature_of(kind) : std::nullopt;
    // Never the runtime's own prompt (the DEFAULT state): every request is answered here.
    if (!feature || !host_.permissions || !host_.site ||
        !shell::is_site_origin(host_.site, origin)) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    if (auto answer = host_.permissions->find(*host_.site, *feature)) {
      args->put_State(state_for(*answer));
      return;
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    if (!host_.ask_permission || FAILED(args->GetDeferral(&deferral)) || !deferral) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    // Asked one at a time, in the order they came, after the engine's event has returned.
    permission_queue_.push_back(PendingPermission{args, deferral, *feature});
    if (permission_queue_.size() == 1 && !asking_)
      ask_permission_later();
  }

  void ask_permission_later() {
    auto ask = [weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->ask_next_permission();
    };
    if (host_.post)
      host_.post(std::move(ask));
    else
      ask();
  }

  void ask_next_permission() {
    while (!closed_ && !asking_ && !permission_queue_.empty()) {
      const shell::Feature feature = permission_queue_.front().feature;
      // An earlier prompt may have answered this one too.
      if (auto answer = host_.permissions->find(*host_.site, feature)) {
        settle_first_permission(*answer);
        continue;
      }
      asking_ = true;
      auto answered = std::make_shared<bool>(false);
      host_.ask_permission(
          shell::permission_prompt_text(*host_.site, {feature}),
          [weak = weak_from_this(), answered](std::optional<shell::Answer> answer) {
            if (*answered)
              return;
            *answered = true;
            if (auto self = weak.lock())
              self->permission_answered(answer);
          });
      return;
    }
  }

  void permission_answered(std::optional<shell::Answer> answer) {
    asking_ = false;
    if (closed_ || permission_queue_.empty())
      return;
    if (answer)
      host_.permissions->remember(*host_.site, permission_queue_.front().feature, *answer);
    settle_first_permission(answer.value_or(shell::Answer::Block));
    ask_next_permission();
  }

  void settle_first_permission(shell::Answer answer) {
    PendingPermission first = std::move(permission_queue_.front());
    permission_queue_.pop_front();
    first.args->put_State(state_for(answer));
    first.deferral->Complete();
  }

  void web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!host_.invoke || !webview_)
      return;
    // Only the top-level document's messages arrive here (a frame's go to the frame); the sender
    // must still be the document the window shows now, not one it is leaving.
    LPWSTR raw = nullptr;
    args->get_Source(&raw);
    const std::string sender = take(raw);
    raw = nullptr;
    webview_->get_Source(&raw);
    const std::string current = take(raw);
    auto sender_url = url::parse(sender);
    auto current_url = url::parse(current);
    if (!sender_url || !current_url || !same_document_origin(*sender_url, *current_url))
      return;
    raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)))
      return;  // not text: not the bridge's
    const std::string text = take(raw);
    auto request = shell::parse_bridge_message(text, host_.window_label);
    if (!request)
      return;
    // The page says which document it is; the engine knows.
    request->page_url = sender;
    auto answered = std::make_shared<bool>(false);
    host_.invoke(*request, [weak = weak_from_this(), document = document_, answered,
                            request = *request](shell::InvokeResponse response) {
      if (*answered)
        return;  // one answer per call
      *answered = true;
      auto self = weak.lock();
      if (!self || self->closed_ || !self->webview_ || self->document_ != document)
        return;
      const std::string reply = shell::encode_bridge_reply(request, response);
      self->webview_->PostWebMessageAsString(windows::widen(reply).c_str());
    });
  }

  // --- the engine's processes ------------------------------------------------------------------
  // What each kind of failure means, and what is left to the app, is in "Process-related events in
  // WebView2" and ICoreWebView2ProcessFailedEventArgs / COREWEBVIEW2_PROCESS_FAILED_KIND.

  void subscribe_process_failed() {
    ICoreWebView2* view = webview_.Get();
    on<ICoreWebView2ProcessFailedEventHandler>(
        [view](auto* h, auto* t) { return view->add_ProcessFailed(h, t); },
        [view](EventRegistrationToken t) { view->remove_ProcessFailed(t); },
        [weak = weak_from_this()](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
            return S_OK;
          auto self = weak.lock();
          if (!self || !self->host_.post)
            return S_OK;
          // The closed view takes no more loads: they wait for the one made next.
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
            self->ready_ = false;
          // Not inside the engine's event: a rebuild that finds no runtime shows a dialog.
          self->host_.post([weak, kind] {
            if (auto later = weak.lock())
              later->process_failed(kind);
          });
          return S_OK;
        });
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (closed_ || failed_)
      return;
    std::optional<shell::PageProcessFailure> failure;
    switch (kind) {
      // The page's renderer ended: the engine shows its error page in a fresh one.
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        failure = shell::PageProcessFailure::Exited;
        break;
      // Raised again every few seconds while the page stays hung; navigating away recovers.
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        failure = shell::PageProcessFailure::Unresponsive;
        break;
      // The view is closed for good and has to be made again, the page with it.
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        rebuild_view();
        if (failed_)
          return;
        failure = shell::PageProcessFailure::Exited;
        break;
      // A frame's own renderer (the top-level document goes on; the frame shows an error), and the
      // helper processes the engine starts again by itself (GPU, utility, sandbox helper).
      default:
        return;
    }
    // Answers to the page that was lost never reach the one loaded next.
    ++document_;
    if (host_.page_process_failed)
      host_.page_process_failed(*failure);
  }

  // Everything of the closed view goes; the environment, controller, settings, page scripts and
  // event handlers are made again as at the start, and loads wait until they are.
  void rebuild_view() {
    for (auto& [remove, token] : subscriptions_)
      remove(token);
    subscriptions_.clear();
    downloads_.clear();
    navigations_.clear();
    controller_.Reset();
    webview_.Reset();
    ready_ = false;
    scripts_left_ = 0;
    if (auto started = start(entry_points_); !started)
      fail_later(started.error());
  }

  static bool user_initiated(ICoreWebView2NewWindowRequestedEventArgs* args) {
    BOOL user = FALSE;
    return SUCCEEDED(args->get_IsUserInitiated(&user)) && user != FALSE;
  }

  struct Download {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
  };
  struct PendingPermission {
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    shell::Feature feature;
  };

  EngineHost host_;
  WebView2EntryPoints entry_points_;  // kept to make the view again
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::vector<std::pair<std::function<void(EventRegistrationToken)>, EventRegistrationToken>>
      subscriptions_;
  std::map<std::uint64_t, Download> downloads_;
  std::deque<PendingPermission> permission_queue_;
  bool asking_ = false;  // a permission prompt is up
  std::uint64_t next_download_ = 0;
  struct Navigation {
    bool allowed = false;          // every hop so far went ahead
    std::optional<url::Url> page;  // its latest hop
  };
  std::map<UINT64, Navigation> navigations_;
  std::vector<url::Url> waiting_;
  std::size_t scripts_left_ = 0;
  std::uint64_t document_ = 0;
  RECT bounds_{};
  bool visible_ = true;
  bool focus_wanted_ = false;
  bool ready_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

class WebView2View final : public EngineView {
 public:
  explicit WebView2View(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~WebView2View() override { core_->shutdown(); }
  void navigate(const url::Url& url) override { core_->navigate(url); }
  void set_bounds(RECT bounds) override { core_->set_bounds(bounds); }
  void parent_moved() override { core_->parent_moved(); }
  void focus() override { core_->focus(); }
  void set_visible(bool visible) override { core_->set_visible(visible); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

Expected<std::unique_ptr<EngineView>> create_webview2_view(const WebView2EntryPoints& engine,
                                                           EngineHost host) {
  RECT bounds{};
  GetClientRect(host.parent, &bounds);
  auto core = std::make_shared<Core>(std::move(host));
  core->set_bounds(bounds);
  if (auto started = core->start(engine); !started) {
    core->shutdown();
    return std::unexpected(started.error());
  }
  return std::unique_ptr<EngineView>(std::make_unique<WebView2View>(std::move(core)));
}

}  // namespace quorvane::win32
