// The fake engine is built from the SDK header's C-style vtables: every slot first points at one
// function that answers E_NOTIMPL, then the slots the glue uses get functions of their own. On
// x64 that is safe whatever a slot's signature, because a callee never reads arguments it does not
// declare.
#define CINTERFACE
#include <windows.h>

#include <WebView2.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fake_webview2/fake_webview2.h"

namespace quorvane::fake_webview2 {
namespace {

HRESULT STDMETHODCALLTYPE not_implemented(void*) {
  return E_NOTIMPL;
}

// The common head of every fake object; lpVtbl comes first, as COM requires.
struct Object {
  const void* lpVtbl = nullptr;
  LONG references = 1;
  std::vector<const IID*> interfaces;
  void (*destroy)(Object*) = nullptr;
};

template <class T>
T* make(const void* vtable, std::vector<const IID*> interfaces) {
  auto* object = new T();
  object->lpVtbl = vtable;
  object->interfaces = std::move(interfaces);
  object->destroy = [](Object* o) { delete static_cast<T*>(o); };
  return object;
}

HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (out == nullptr)
    return E_POINTER;
  bool found = IsEqualIID(iid, IID_IUnknown);
  for (const IID* known : self->interfaces)
    found = found || IsEqualIID(iid, *known);
  if (!found) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++self->references;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) {
  return static_cast<ULONG>(++self->references);
}
ULONG STDMETHODCALLTYPE release(Object* self) {
  const LONG left = --self->references;
  if (left == 0)
    self->destroy(self);
  return static_cast<ULONG>(left);
}

template <class Slot, class Function>
void set(Slot& slot, Function function) {
  void* pointer = reinterpret_cast<void*>(function);
  std::memcpy(&slot, &pointer, sizeof pointer);
}

// One vtable per interface type, every slot answering E_NOTIMPL until filled.
template <class Vtbl, class Fill>
const Vtbl* vtable(Fill fill) {
  static Vtbl table = [&] {
    Vtbl t;
    void* missing = reinterpret_cast<void*>(&not_implemented);
    auto* slots = reinterpret_cast<void**>(&t);
    for (size_t i = 0; i < sizeof t / sizeof(void*); ++i)
      std::memcpy(&slots[i], &missing, sizeof missing);
    set(t.QueryInterface, &query);
    set(t.AddRef, &add_ref);
    set(t.Release, &release);
    fill(t);
    return t;
  }();
  return &table;
}

HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

template <class Interface>
void add(Interface* handler) {
  handler->lpVtbl->AddRef(handler);
}
template <class Interface>
void drop(Interface* handler) {
  handler->lpVtbl->Release(handler);
}

// --- the engine's state -------------------------------------------------------------------------

struct DownloadOperation;

struct Engine {
  Options options;
  Records records;
  HWND tasks = nullptr;
  HWND view = nullptr;
  Object* webview = nullptr;
  Object* controller = nullptr;
  Object* settings = nullptr;
  // event name -> token -> handler (one reference each)
  std::map<std::string, std::map<INT64, IUnknown*>> handlers;
  INT64 next_token = 1;
  std::map<int, DownloadOperation*> downloads;
  int next_download = 1;
  UINT64 next_navigation = 1000;
};
Engine& engine() {
  static Engine e;
  return e;
}

constexpr UINT WM_FAKE_TASK = WM_APP + 77;

LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_FAKE_TASK) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Like the real engine, completions and loads arrive later, through the thread's message loop.
void post(std::function<void()> task) {
  Engine& e = engine();
  if (e.tasks == nullptr) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &task_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"Quorvane.FakeWebView2";
    RegisterClassExW(&c);
    e.tasks = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              c.hInstance, nullptr);
  }
  auto* owned = new std::function<void()>(std::move(task));
  if (!PostMessageW(e.tasks, WM_FAKE_TASK, 0, reinterpret_cast<LPARAM>(owned)))
    delete owned;
}

HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr)
    return E_POINTER;
  Engine& e = engine();
  handler->lpVtbl->AddRef(handler);
  token->value = e.next_token++;
  e.handlers[event][token->value] = handler;
  ++e.records.handlers;
  return S_OK;
}
HRESULT remove_handler(const char* event, EventRegistrationToken token) {
  Engine& e = engine();
  auto& list = e.handlers[event];
  auto it = list.find(token.value);
  if (it == list.end())
    return S_OK;
  IUnknown* handler = it->second;
  list.erase(it);
  --e.records.handlers;
  handler->lpVtbl->Release(handler);
  return S_OK;
}

// Calls every handler of event with (webview, args).
template <class Handler, class Sender, class Args>
void fire(const char* event, Sender* sender, Args* args) {
  std::vector<IUnknown*> current;
  for (auto& [token, handler] : engine().handlers[event]) {
    handler->lpVtbl->AddRef(handler);
    current.push_back(handler);
  }
  for (IUnknown* handler : current) {
    auto* typed = reinterpret_cast<Handler*>(handler);
    typed->lpVtbl->Invoke(typed, sender, args);
    handler->lpVtbl->Release(handler);
  }
}

ICoreWebView2* browser() {
  return reinterpret_cast<ICoreWebView2*>(engine().webview);
}

// --- event arguments ----------------------------------------------------------------------------

struct NavigationStartingArgs : Object {
  std::wstring uri;
  UINT64 id = 0;
  BOOL cancel = FALSE;
};
const void* navigation_starting_vtable() {
  using Self = NavigationStartingArgs;
  return vtable<ICoreWebView2NavigationStartingEventArgsVtbl>([](auto& t) {
    set(
        t.get_Uri, +[](Self* s, LPWSTR* out) { return co_string(s->uri, out); });
    set(
        t.get_NavigationId, +[](Self* s, UINT64* out) {
          *out = s->id;
          return S_OK;
        });
    set(
        t.get_IsUserInitiated, +[](Self*, BOOL* out) {
          *out = FALSE;
          return S_OK;
        });
    set(
        t.get_IsRedirected, +[](Self*, BOOL* out) {
          *out = FALSE;
          return S_OK;
        });
    set(
        t.put_Cancel, +[](Self* s, BOOL value) {
          s->cancel = value;
          return S_OK;
        });
    set(
        t.get_Cancel, +[](Self* s, BOOL* out) {
          *out = s->cancel;
          return S_OK;
        });
  });
}

struct NavigationIdArgs : Object {
  UINT64 id = 0;
  BOOL success = TRUE;
};
const void* navigation_completed_vtable() {
  using Self = NavigationIdArgs;
  return vtable<ICoreWebView2NavigationCompletedEventArgsVtbl>([](auto& t) {
    set(
        t.get_NavigationId, +[](Self* s, UINT64* out) {
          *out = s->id;
          return S_OK;
        });
    set(
        t.get_IsSuccess, +[](Self* s, BOOL* out) {
          *out = s->success;
          return S_OK;
        });
  });
}
const void* content_loading_vtable() {
  using Self = NavigationIdArgs;
  return vtable<ICoreWebView2ContentLoadingEventArgsVtbl>([](auto& t) {
    set(
        t.get_NavigationId, +[](Self* s, UINT64* out) {
          *out = s->id;
          return S_OK;
        });
    set(
        t.get_IsErrorPage, +[](Self*, BOOL* out) {
          *out = FALSE;
          return S_OK;
        });
  });
}

struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
  BOOL user_initiated = TRUE;
};
const void* new_window_vtable() {
  using Self = NewWindowArgs;
  return vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>([](auto& t) {
    set(
        t.get_Uri, +[](Self* s, LPWSTR* out) { return co_string(s->uri, out); });
    set(
        t.put_Handled, +[](Self* s, BOOL value) {
          s->handled = value;
          return S_OK;
        });
    set(
        t.get_Handled, +[](Self* s, BOOL* out) {
          *out = s->handled;
          return S_OK;
        });
    // ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated: TRUE for a user gesture
    // (a link with a target, a click's window.open); the runtime's pop-up blocker is off in a
    // WebView, so script requests without one arrive as well, FALSE.
    set(
        t.get_IsUserInitiated, +[](Self* s, BOOL* out) {
          *out = s->user_initiated;
          return S_OK;
        });
  });
}

// ICoreWebView2ProcessFailedEventArgs: the kind only (the later ProcessFailedEventArgs2 details
// are not read by the glue, so the fake does not offer them).
struct ProcessFailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
};
const void* process_failed_vtable() {
  using Self = ProcessFailedArgs;
  return vtable<ICoreWebView2ProcessFailedEventArgsVtbl>([](auto& t) {
    set(
        t.get_ProcessFailedKind, +[](Self* s, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
          *out = s->kind;
          return S_OK;
        });
  });
}

struct DownloadOperation : Object {
  std::wstring uri;
  std::wstring path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  std::map<INT64, ICoreWebView2StateChangedEventHandler*> changed;
  ~DownloadOperation() {
    for (auto& [token, handler] : changed)
      drop(handler);
  }
};
const void* download_operation_vtable() {
  using Self = DownloadOperation;
  return vtable<ICoreWebView2DownloadOperationVtbl>([](auto& t) {
    set(
        t.get_Uri, +[](Self* s, LPWSTR* out) { return co_string(s->uri, out); });
    set(
        t.get_ResultFilePath, +[](Self* s, LPWSTR* out) { return co_string(s->path, out); });
    set(
        t.get_State, +[](Self* s, COREWEBVIEW2_DOWNLOAD_STATE* out) {
          *out = s->state;
          return S_OK;
        });
    set(
        t.add_StateChanged, +[](Self* s, ICoreWebView2StateChangedEventHandler* handler,
                                EventRegistrationToken* token) {
          add(handler);
          token->value = engine().next_token++;
          s->changed[token->value] = handler;
          return S_OK;
        });
    set(
        t.remove_StateChanged, +[](Self* s, EventRegistrationToken token) {
          auto it = s->changed.find(token.value);
          if (it != s->changed.end()) {
            drop(it->second);
            s->changed.erase(it);
          }
          return S_OK;
        });
  });
}

struct DownloadStartingArgs : Object {
  DownloadOperation* operation = nullptr;
  std::wstring path;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  ~DownloadStartingArgs() { release(operation); }
};
const void* download_starting_vtable() {
  using Self = DownloadStartingArgs;
  return vtable<ICoreWebView2DownloadStartingEventArgsVtbl>([](auto& t) {
    set(
        t.get_DownloadOperation, +[](Self* s, Object** out) {
          add_ref(s->operation);
          *out = s->operation;
          return S_OK;
        });
    set(
        t.get_ResultFilePath, +[](Self* s, LPWSTR* out) { return co_string(s->path, out); });
    set(
        t.put_ResultFilePath, +[](Self* s, LPCWSTR value) {
          s->path = value != nullptr ? value : L"";
          return S_OK;
        });
    set(
        t.put_Cancel, +[](Self* s, BOOL value) {
          s->cancel = value;
          return S_OK;
        });
    set(
        t.get_Cancel, +[](Self* s, BOOL* out) {
          *out = s->cancel;
          return S_OK;
        });
    set(
        t.put_Handled, +[](Self* s, BOOL value) {
          s->handled = value;
          return S_OK;
        });
    set(
        t.get_Handled, +[](Self* s, BOOL* out) {
          *out = s->handled;
          return S_OK;
        });
  });
}

struct WebMessageArgs : Object {
  std::wstring source;
  std::wstring text;
};
const void* web_message_vtable() {
  using Self = WebMessageArgs;
  return vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>([](auto& t) {
    set(
        t.get_Source, +[](Self* s, LPWSTR* out) { return co_string(s->source, out); });
    set(
        t.TryGetWebMessageAsString, +[](Self* s, LPWSTR* out) { return co_string(s->text, out); });
  });
}

// --- settings, browser, controller, environment -------------------------------------------------

const void* settings_vtable() {
  return vtable<ICoreWebView2Settings6Vtbl>([](auto& t) {
    set(
        t.put_AreDevToolsEnabled, +[](Object*, BOOL v) {
          engine().records.dev_tools = v != FALSE;
          return S_OK;
        });
    set(
        t.put_IsZoomControlEnabled, +[](Object*, BOOL v) {
          engine().records.zoom_control = v != FALSE;
          return S_OK;
        });
    set(
        t.put_IsWebMessageEnabled, +[](Object*, BOOL v) {
          engine().records.web_messages = v != FALSE;
          return S_OK;
        });
    set(
        t.put_IsScriptEnabled, +[](Object*, BOOL) { return S_OK; });
    set(
        t.put_AreBrowserAcceleratorKeysEnabled, +[](Object*, BOOL v) {
          engine().records.accelerator_keys = v != FALSE;
          return S_OK;
        });
    set(
        t.put_IsSwipeNavigationEnabled, +[](Object*, BOOL v) {
          engine().records.swipe = v != FALSE;
          return S_OK;
        });
  });
}

#define FAKE_EVENT(Name)                                                       \
  set(                                                                         \
      t.add_##Name, +[](Object*, IUnknown* h, EventRegistrationToken* token) { \
        return add_handler(#Name, h, token);                                   \
      });                                                                      \
  set(                                                                         \
      t.remove_##Name,                                                         \
      +[](Object*, EventRegistrationToken token) { return remove_handler(#Name, token); })

const void* browser_vtable() {
  return vtable<ICoreWebView2_4Vtbl>([](auto& t) {
    set(
        t.get_Settings, +[](Object*, Object** out) {
          Engine& e = engine();
          if (e.settings == nullptr)
            e.settings = make<Object>(settings_vtable(),
                                      {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                       &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                       &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
          add_ref(e.settings);
          *out = e.settings;
          return S_OK;
        });
    set(
        t.Navigate, +[](Object* self, LPCWSTR uri) {
          Engine& e = engine();
          // "Process-related events in WebView2": after the browser process exits the WebView is
          // closed, and its methods fail with ERROR_INVALID_STATE.
          if (self != e.webview)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
          std::wstring target = uri != nullptr ? uri : L"";
          e.records.navigations.push_back(target);
          e.records.completed_at_navigate.push_back(e.records.scripts_completed);
          if (e.options.auto_load)
            post([target] { load(target); });
          return S_OK;
        });
    set(
        t.AddScriptToExecuteOnDocumentCreated,
        +[](Object*, LPCWSTR script,
            ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
          Engine& e = engine();
          e.records.scripts.push_back(script != nullptr ? script : L"");
          const std::wstring id = L"script-" + std::to_wstring(e.records.scripts.size());
          if (handler != nullptr) {
            add(handler);
            post([handler, id] {
              ++engine().records.scripts_completed;
              handler->lpVtbl->Invoke(handler, engine().options.script_status, id.c_str());
              drop(handler);
            });
          }
          return S_OK;
        });
    set(
        t.PostWebMessageAsString, +[](Object*, LPCWSTR text) {
          engine().records.posted.push_back(text != nullptr ? text : L"");
          return S_OK;
        });
    set(
        t.get_Source,
        +[](Object*, LPWSTR* out) { return co_string(engine().records.source, out); });
    FAKE_EVENT(NavigationStarting);
    FAKE_EVENT(NavigationCompleted);
    FAKE_EVENT(ContentLoading);
    FAKE_EVENT(FrameNavigationStarting);
    FAKE_EVENT(NewWindowRequested);
    FAKE_EVENT(WebMessageReceived);
    FAKE_EVENT(SourceChanged);
    FAKE_EVENT(DownloadStarting);
    FAKE_EVENT(ProcessFailed);
  });
}

const void* controller_vtable() {
  return vtable<ICoreWebView2ControllerVtbl>([](auto& t) {
    set(
        t.put_IsVisible, +[](Object*, BOOL v) {
          engine().records.visible = v != FALSE;
          return S_OK;
        });
    set(
        t.get_Bounds, +[](Object*, RECT* out) {
          *out = engine().records.bounds;
          return S_OK;
        });
    set(
        t.put_Bounds, +[](Object*, RECT bounds) {
          Engine& e = engine();
          e.records.bounds = bounds;
          if (e.view != nullptr)
            MoveWindow(e.view, bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
          return S_OK;
        });
    set(
        t.MoveFocus, +[](Object*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; });
    set(
        t.NotifyParentWindowPositionChanged, +[](Object*) {
          ++engine().records.parent_moved;
          return S_OK;
        });
    set(
        t.Close, +[](Object*) {
          Engine& e = engine();
          e.records.closed = true;
          if (e.view != nullptr && IsWindow(e.view))
            DestroyWindow(e.view);
          e.view = nullptr;
          return S_OK;
        });
    set(
        t.get_CoreWebView2, +[](Object*, Object** out) {
          Engine& e = engine();
          if (e.webview == nullptr)
            return E_FAIL;
          add_ref(e.webview);
          *out = e.webview;
          return S_OK;
        });
  });
}

const void* environment_vtable() {
  return vtable<ICoreWebView2EnvironmentVtbl>([](auto& t) {
    set(
        t.CreateCoreWebView2Controller,
        +[](Object*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
          if (h == nullptr)
            return E_POINTER;
          engine().records.controller_requested = true;
          add(h);
          post([parent, h] {
            Engine& e = engine();
            const HRESULT status = e.options.controller_status;
            if (FAILED(status)) {
              h->lpVtbl->Invoke(h, status, nullptr);
              drop(h);
              return;
            }
            RECT client{};
            GetClientRect(parent, &client);
            e.view = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0,
                                     client.right, client.bottom, parent, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
            // A view made again after the browser process exited replaces the closed one.
            for (Object** old : {&e.webview, &e.controller, &e.settings}) {
              if (*old != nullptr)
                release(*old);
              *old = nullptr;
            }
            e.webview =
                make<Object>(browser_vtable(), {&IID_ICoreWebView2, &IID_ICoreWebView2_2,
                                                &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
            e.controller = make<Object>(controller_vtable(), {&IID_ICoreWebView2Controller});
            e.records.controller = true;
            ++e.records.controllers;
            h->lpVtbl->Invoke(h, S_OK, reinterpret_cast<ICoreWebView2Controller*>(e.controller));
            drop(h);
          });
          return S_OK;
        });
  });
}

HRESULT STDMETHODCALLTYPE
create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine& e = engine();
  ++e.records.environments;
  e.records.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  if (options != nullptr) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &version)) &&
        version != nullptr) {
      e.records.target_version = version;
      CoTaskMemFree(version);
    }
  }
  // The real loader answers a missing runtime here and never calls the handler.
  if (FAILED(e.options.environment_result))
    return e.options.environment_result;
  if (handler == nullptr)
    return E_POINTER;
  add(handler);
  post([handler] {
    const HRESULT status = engine().options.environment_status;
    Object* environment = SUCCEEDED(status)
                              ? make<Object>(environment_vtable(), {&IID_ICoreWebView2Environment})
                              : nullptr;
    handler->lpVtbl->Invoke(handler, status,
                            reinterpret_cast<ICoreWebView2Environment*>(environment));
    if (environment != nullptr)
      release(environment);
    drop(handler);
  });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE available_version(PCWSTR, LPWSTR* version) {
  if (version == nullptr)
    return E_POINTER;
  if (!engine().options.runtime_installed) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return co_string(L"156.0.4314.35", version);
}

}  // namespace

void reset(Options options) {
  Engine& e = engine();
  for (auto& [event, list] : e.handlers) {
    for (auto& [token, handler] : list)
      handler->lpVtbl->Release(handler);
  }
  e.handlers.clear();
  for (auto& [id, operation] : e.downloads)
    release(operation);
  e.downloads.clear();
  for (Object** object : {&e.webview, &e.controller, &e.settings}) {
    if (*object != nullptr)
      release(*object);
    *object = nullptr;
  }
  if (e.view != nullptr && IsWindow(e.view))
    DestroyWindow(e.view);
  e.view = nullptr;
  e.records = Records{};
  e.options = options;
}

win32_shell::WebView2EntryPoints entry_points() {
  win32_shell::WebView2EntryPoints points;
  points.create_environment = &create_environment;
  points.available_version = &available_version;
  return points;
}

const Records& records() {
  return engine().records;
}

HWND view_window() {
  return engine().view;
}

bool navigation_starting(const std::wstring& uri, std::uint64_t id) {
  auto* args = make<NavigationStartingArgs>(navigation_starting_vtable(),
                                            {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  args->id = id;
  fire<ICoreWebView2NavigationStartingEventHandler>(
      "NavigationStarting", browser(),
      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  const bool cancelled = args->cancel != FALSE;
  release(args);
  return cancelled;
}

bool frame_navigation_starting(const std::wstring& uri) {
  auto* args = make<NavigationStartingArgs>(navigation_starting_vtable(),
                                            {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  args->id = engine().next_navigation++;
  fire<ICoreWebView2NavigationStartingEventHandler>(
      "FrameNavigationStarting", browser(),
      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  const bool cancelled = args->cancel != FALSE;
  release(args);
  return cancelled;
}

void content_loading(std::uint64_t id) {
  auto* args =
      make<NavigationIdArgs>(content_loading_vtable(), {&IID_ICoreWebView2ContentLoadingEventArgs});
  args->id = id;
  fire<ICoreWebView2ContentLoadingEventHandler>(
      "ContentLoading", browser(), reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(args));
  release(args);
}

void navigation_completed(std::uint64_t id, bool success) {
  auto* args = make<NavigationIdArgs>(navigation_completed_vtable(),
                                      {&IID_ICoreWebView2NavigationCompletedEventArgs});
  args->id = id;
  args->success = success ? TRUE : FALSE;
  fire<ICoreWebView2NavigationCompletedEventHandler>(
      "NavigationCompleted", browser(),
      reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
  release(args);
}

bool load(const std::wstring& uri) {
  Engine& e = engine();
  if (e.webview == nullptr)
    return false;
  const UINT64 id = e.next_navigation++;
  const bool cancelled = navigation_starting(uri, id);
  if (!cancelled) {
    e.records.source = uri;
    if (e.view != nullptr)
      SetWindowTextW(e.view, uri.c_str());
    content_loading(id);
  }
  navigation_completed(id, !cancelled);
  return !cancelled;
}

bool new_window_requested(const std::wstring& uri, bool user_initiated) {
  auto* args =
      make<NewWindowArgs>(new_window_vtable(), {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  args->uri = uri;
  args->user_initiated = user_initiated ? TRUE : FALSE;
  fire<ICoreWebView2NewWindowRequestedEventHandler>(
      "NewWindowRequested", browser(),
      reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  const bool handled = args->handled != FALSE;
  release(args);
  return handled;
}

DownloadStart download_starting(const std::wstring& uri, const std::wstring& proposed_path) {
  Engine& e = engine();
  auto* operation =
      make<DownloadOperation>(download_operation_vtable(), {&IID_ICoreWebView2DownloadOperation});
  operation->uri = uri;
  operation->path = proposed_path;
  auto* args = make<DownloadStartingArgs>(download_starting_vtable(),
                                          {&IID_ICoreWebView2DownloadStartingEventArgs});
  add_ref(operation);
  args->operation = operation;
  args->path = proposed_path;
  fire<ICoreWebView2DownloadStartingEventHandler>(
      "DownloadStarting", browser(),
      reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
  DownloadStart result;
  result.cancelled = args->cancel != FALSE;
  result.path = args->path;
  release(args);
  operation->path = result.path;
  if (result.cancelled) {
    release(operation);
    return result;
  }
  result.id = e.next_download++;
  e.downloads[result.id] = operation;
  return result;
}

void download_finished(int id, bool success, std::optional<std::wstring> reported_path) {
  Engine& e = engine();
  auto it = e.downloads.find(id);
  if (it == e.downloads.end())
    return;
  DownloadOperation* operation = it->second;
  e.downloads.erase(it);
  operation->state =
      success ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
  if (reported_path)
    operation->path = *reported_path;
  std::vector<ICoreWebView2StateChangedEventHandler*> current;
  for (auto& [token, handler] : operation->changed) {
    add(handler);
    current.push_back(handler);
  }
  for (auto* handler : current) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2DownloadOperation*>(operation),
                            nullptr);
    drop(handler);
  }
  release(operation);
}

void process_failed(ProcessFailure kind, bool runtime_gone) {
  Engine& e = engine();
  // COREWEBVIEW2_PROCESS_FAILED_KIND, one value per failure the reference describes.
  COREWEBVIEW2_PROCESS_FAILED_KIND value = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  switch (kind) {
    case ProcessFailure::BrowserExited:
      value = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      break;
    case ProcessFailure::RenderExited:
      value = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
      break;
    case ProcessFailure::RenderUnresponsive:
      value = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
      break;
    case ProcessFailure::FrameRenderExited:
      value = COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
      break;
    case ProcessFailure::GpuExited:
      value = COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
      break;
  }
  Object* webview = e.webview;
  if (webview == nullptr)
    return;
  add_ref(webview);
  if (kind == ProcessFailure::BrowserExited) {
    // "Process-related events in WebView2": the WebView moves to the closed state by itself; its
    // window goes, and the app has to make a new one. Its handlers stay registered on the old
    // object until removed; the event is raised on it once more.
    if (e.view != nullptr && IsWindow(e.view))
      DestroyWindow(e.view);
    e.view = nullptr;
    e.records.source.clear();
    if (runtime_gone) {
      e.options.runtime_installed = false;
      e.options.environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
  } else if (kind == ProcessFailure::RenderExited) {
    // A fresh renderer shows the engine's error page; the document the page had is gone.
    e.records.source = L"about:blank";
    if (e.view != nullptr)
      SetWindowTextW(e.view, e.records.source.c_str());
  }
  auto* args =
      make<ProcessFailedArgs>(process_failed_vtable(), {&IID_ICoreWebView2ProcessFailedEventArgs});
  args->kind = value;
  fire<ICoreWebView2ProcessFailedEventHandler>(
      "ProcessFailed", reinterpret_cast<ICoreWebView2*>(webview),
      reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  release(args);
  if (kind == ProcessFailure::BrowserExited && e.webview == webview) {
    // Closed for good: the next controller replaces it; until then there is no view.
    release(e.webview);
    e.webview = nullptr;
  }
  release(webview);
}

void web_message(const std::wstring& source, const std::wstring& text) {
  auto* args =
      make<WebMessageArgs>(web_message_vtable(), {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  args->source = source;
  args->text = text;
  fire<ICoreWebView2WebMessageReceivedEventHandler>(
      "WebMessageReceived", browser(),
      reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
}

}  // namespace quorvane::fake_webview2

// Whatever links the fake engine runs with it: the test flavour of the program and the tests.
namespace quorvane::win32_shell {
WebView2EntryPoints webview2_entry_points() {
  return fake_webview2::entry_points();
}
}  // namespace quorvane::win32_shell
