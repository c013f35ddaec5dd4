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

// Each vtable slot the glue does not use points here, so calling an unfilled method returns
// E_NOTIMPL instead of jumping through a null or garbage pointer. It reads only the object
// pointer, whatever arguments the real slot declares.
HRESULT STDMETHODCALLTYPE not_implemented(void*) {
  return E_NOTIMPL;
}

// The common head of every fake object; lpVtbl comes first, as COM requires.
struct Object {
  const void* lpVtbl = nullptr;
  // The creator holds the first reference. Every make must be balanced by one release, and the
  // release that brings the count to zero destroys the object.
  LONG references = 1;
  // These are the IIDs that query accepts besides IUnknown. They are pointers to the SDK's IID
  // constants and are compared by value with IsEqualIID.
  std::vector<const IID*> interfaces;
  // make sets this to delete the concrete type. That lets release, working on a plain Object*, run
  // the derived destructor (DownloadOperation dropping its handlers, DownloadStartingArgs
  // releasing its operation) without virtual functions, which would break the lpVtbl-first layout.
  void (*destroy)(Object*) = nullptr;
};

// Heap-allocates a T that derives from Object, starting at one reference. The lambda captures
// nothing, so it converts to the plain function pointer that destroy holds.
template <class T>
T* make(const void* vtable, std::vector<const IID*> interfaces) {
  auto* object = new T();
  object->lpVtbl = vtable;
  object->interfaces = std::move(interfaces);
  object->destroy = [](Object* o) { delete static_cast<T*>(o); };
  return object;
}

// Answers every IID in the object's list with the same pointer. One object plays all the numbered
// versions of an interface because its single vtable is the newest one, whose leading slots match
// the older versions.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (out == nullptr)
    return E_POINTER;
  // IUnknown is always accepted, even when the object's own list is empty.
  bool found = IsEqualIID(iid, IID_IUnknown);
  for (const IID* known : self->interfaces)
    found = found || IsEqualIID(iid, *known);
  if (!found) {
    *out = nullptr;
    // COM requires the out pointer to be cleared on failure, so a caller never sees a stale
    // pointer.
    return E_NOINTERFACE;
  }
  // A successful QueryInterface hands out an owned reference, which the caller later releases.
  ++self->references;
  *out = self;
  return S_OK;
}
// Returns the new count, as COM's AddRef does. For example, a fresh object at 1 returns 2.
ULONG STDMETHODCALLTYPE add_ref(Object* self) {
  return static_cast<ULONG>(++self->references);
}
ULONG STDMETHODCALLTYPE release(Object* self) {
  // The remaining count is taken into a local before destroy runs, because self must not be read
  // after the object is deleted.
  const LONG left = --self->references;
  if (left == 0)
    self->destroy(self);
  return static_cast<ULONG>(left);
}

// Stores a function pointer into a slot whose declared type differs, by copying its bits through a
// void*. This avoids writing a cast to each slot's exact function-pointer type. The captureless
// lambdas below become plain function pointers through the unary +.
template <class Slot, class Function>
void set(Slot& slot, Function function) {
  void* pointer = reinterpret_cast<void*>(function);
  std::memcpy(&slot, &pointer, sizeof pointer);
}

// One vtable per interface type, every slot answering E_NOTIMPL until filled.
template <class Vtbl, class Fill>
const Vtbl* vtable(Fill fill) {
  // There is one static table per template instantiation. Every Fill lambda has its own type, so
  // each *_vtable function owns one table, built on its first call and shared by every object made
  // with it afterwards.
  static Vtbl table = [&] {
    Vtbl t;
    void* missing = reinterpret_cast<void*>(&not_implemented);
    // Treats the vtable struct as an array of pointers. A table with the three IUnknown slots plus
    // N methods has sizeof t / sizeof(void*) = 3 + N slots, and each one first gets
    // not_implemented.
    auto* slots = reinterpret_cast<void**>(&t);
    for (size_t i = 0; i < sizeof t / sizeof(void*); ++i)
      std::memcpy(&slots[i], &missing, sizeof missing);
    set(t.QueryInterface, &query);
    set(t.AddRef, &add_ref);
    set(t.Release, &release);
    // fill runs after the IUnknown slots are set. It could override them, but none of the fills in
    // this file do.
    fill(t);
    return t;
  }();
  return &table;
}

// Strings go out through CoTaskMemAlloc because WebView2 callers free LPWSTR results with
// CoTaskMemFree. The terminator is copied as well: "ab" takes 3 wchar_t, which is 6 bytes.
HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// add and drop reference-count the glue's own handler objects through their own vtables; these are
// not fake Objects, so add_ref and release cannot be used on them.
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

// All of the fake engine's state lives here, in one instance per process, and reset puts it back
// to a fresh start.
struct Engine {
  Options options;
  Records records;
  // A message-only window whose thread runs the tasks that post queues. It is remade when post is
  // called from a different thread.
  HWND tasks = nullptr;
  // A Static child of the host's parent window stands in for the rendered page. show puts the
  // current URI in its text.
  HWND view = nullptr;
  // webview, controller and settings each hold one engine-owned reference, released by reset, by a
  // later controller creation, or, for the webview, by a browser-process failure.
  Object* webview = nullptr;
  Object* controller = nullptr;
  Object* settings = nullptr;
  // event name -> token -> handler (one reference each)
  std::map<std::string, std::map<INT64, IUnknown*>> handlers;
  // Tokens come from a single counter for engine events and download StateChanged handlers alike,
  // so no two registrations share a token.
  INT64 next_token = 1;
  // Holds one reference for each download that can still change state. Ids count up from 1.
  std::map<int, DownloadOperation*> downloads;
  int next_download = 1;
  std::map<int, COREWEBVIEW2_PERMISSION_STATE> permissions;  // answered requests
  int next_permission = 1;
  // Navigation ids count up from this value. A load or download navigation takes one id, a frame
  // navigation takes one, and supersede takes two.
  UINT64 next_navigation = 1000;
};
// This is a function-local static, so it is built on first use. That first use can come before
// main, through reset when the control window's initialiser reads the environment.
Engine& engine() {
  static Engine e;
  return e;
}

// The message that carries a posted task's pointer in lparam. It sits in the WM_APP range kept for
// private application messages.
constexpr UINT WM_FAKE_TASK = WM_APP + 77;

LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_FAKE_TASK) {
    // Takes ownership of the std::function that post allocated, so it is deleted once it has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Like the real engine, completions and loads arrive later, through the thread's message loop.
void post(std::function<void()> task) {
  // Tasks run later on the posting thread's message loop, never inside the call that queued them.
  // Completions therefore reach the glue the way a real engine delivers them.
  Engine& e = engine();
  // A test may drive the engine from a thread of its own; its tasks belong to that thread's loop.
  if (e.tasks == nullptr || !IsWindow(e.tasks) ||
      GetWindowThreadProcessId(e.tasks, nullptr) != GetCurrentThreadId()) {
    // Registering the same class again fails, and the result is not checked. The class registered
    // the first time still serves CreateWindowExW.
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &task_proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"Quorvane.FakeWebView2";
    RegisterClassExW(&c);
    e.tasks = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              c.hInstance, nullptr);
  }
  // The message carries only a pointer, so the task is moved to the heap, and task_proc frees it
  // after running it.
  auto* owned = new std::function<void()>(std::move(task));
  // If posting fails, the task is deleted here and never runs.
  if (!PostMessageW(e.tasks, WM_FAKE_TASK, 0, reinterpret_cast<LPARAM>(owned)))
    delete owned;
}

// Each registration holds one reference on its handler until remove_handler or reset releases it.
HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr)
    return E_POINTER;
  Engine& e = engine();
  handler->lpVtbl->AddRef(handler);
  token->value = e.next_token++;
  e.handlers[event][token->value] = handler;
  // records.handlers counts live registrations, so a test can check that every add was matched by
  // a remove.
  ++e.records.handlers;
  return S_OK;
}
// An unknown token is ignored with S_OK. An unknown event name leaves an empty list in the map,
// created by operator[].
HRESULT remove_handler(const char* event, EventRegistrationToken token) {
  Engine& e = engine();
  auto& list = e.handlers[event];
  auto it = list.find(token.value);
  if (it == list.end())
    return S_OK;
  IUnknown* handler = it->second;
  list.erase(it);
  --e.records.handlers;
  // The handler is released only after it has been erased, so a handler whose release destroys it
  // is no longer reachable through the map.
  handler->lpVtbl->Release(handler);
  return S_OK;
}

// Calls every handler of event with (webview, args).
template <class Handler, class Sender, class Args>
void fire(const char* event, Sender* sender, Args* args) {
  // Snapshots the handlers, taking a reference on each. A handler that removes itself or another
  // one during Invoke does not disturb the loop, and every handler in the snapshot is still
  // called. A handler added during firing waits for the next event.
  std::vector<IUnknown*> current;
  for (auto& [token, handler] : engine().handlers[event]) {
    handler->lpVtbl->AddRef(handler);
    current.push_back(handler);
  }
  for (IUnknown* handler : current) {
    auto* typed = reinterpret_cast<Handler*>(handler);
    // callback_depth is above zero while any engine callback runs. It lets the records show
    // whether the glue's calls were made from inside one.
    ++engine().records.callback_depth;
    typed->lpVtbl->Invoke(typed, sender, args);
    --engine().records.callback_depth;
    handler->lpVtbl->Release(handler);
  }
}

// This is null when no view exists or after a browser-process failure, and handlers then receive a
// null sender.
ICoreWebView2* browser() {
  return reinterpret_cast<ICoreWebView2*>(engine().webview);
}

// --- event arguments ----------------------------------------------------------------------------

struct NavigationStartingArgs : Object {
  std::wstring uri;
  UINT64 id = 0;
  BOOL redirected = FALSE;
  // Handlers may set this; the raising function reads it after firing to decide whether the
  // navigation goes ahead.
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
          // Every navigation the fake raises reports as not started by the user.
          return S_OK;
        });
    set(
        t.get_IsRedirected, +[](Self* s, BOOL* out) {
          *out = s->redirected;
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

// Shared by NavigationCompleted and ContentLoading, each of which gets its own vtable over the
// same fields.
struct NavigationIdArgs : Object {
  UINT64 id = 0;
  BOOL success = TRUE;
  // UNKNOWN is the status reported for a successful navigation; navigation_completed sets a
  // specific status only on failure.
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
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
    set(
        t.get_WebErrorStatus, +[](Self* s, COREWEBVIEW2_WEB_ERROR_STATUS* out) {
          *out = s->status;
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
  // Read after firing: TRUE means a handler dealt with the request, and new_window_requested
  // returns it as its result.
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
  // process_failed always overwrites this default with the kind it is raising.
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
  BOOL can_resume = FALSE;
  // StateChanged handlers keyed by token, holding one reference each. They are dropped by
  // remove_StateChanged or when the operation is destroyed.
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
    // ICoreWebView2DownloadOperation::get_CanResume: only an interrupted download may resume.
    set(
        t.get_CanResume, +[](Self* s, BOOL* out) {
          *out = s->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ? s->can_resume : FALSE;
          return S_OK;
        });
    set(
        t.add_StateChanged, +[](Self* s, ICoreWebView2StateChangedEventHandler* handler,
                                EventRegistrationToken* token) {
          // Tokens come from the engine-wide counter, so they never collide with the engine's
          // event tokens.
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
  // This holds its own reference on the operation, taken in download_starting, and the destructor
  // below releases it.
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
          // A getter hands out an owned reference, so the caller must release it.
          add_ref(s->operation);
          *out = s->operation;
          return S_OK;
        });
    set(
        t.get_ResultFilePath, +[](Self* s, LPWSTR* out) { return co_string(s->path, out); });
    set(
        t.put_ResultFilePath, +[](Self* s, LPCWSTR value) {
          // A null path is stored as an empty string rather than left unchanged.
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
  // When false, TryGetWebMessageAsString fails as it does for a page message that is an object,
  // not a string.
  bool is_string = true;
};
const void* web_message_vtable() {
  using Self = WebMessageArgs;
  return vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>([](auto& t) {
    set(
        t.get_Source, +[](Self* s, LPWSTR* out) { return co_string(s->source, out); });
    // ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString: a message that is not
    // a string (postMessage of an object) fails with E_INVALIDARG.
    set(
        t.TryGetWebMessageAsString, +[](Self* s, LPWSTR* out) {
          if (!s->is_string) {
            *out = nullptr;
            return E_INVALIDARG;
          }
          return co_string(s->text, out);
        });
  });
}

struct ExternalSchemeArgs : Object {
  std::wstring uri;
  std::wstring initiating_origin;
  BOOL user_initiated = FALSE;
  BOOL cancel = FALSE;
};
const void* external_scheme_vtable() {
  using Self = ExternalSchemeArgs;
  return vtable<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl>([](auto& t) {
    set(
        t.get_Uri, +[](Self* s, LPWSTR* out) { return co_string(s->uri, out); });
    set(
        t.get_InitiatingOrigin,
        +[](Self* s, LPWSTR* out) { return co_string(s->initiating_origin, out); });
    set(
        t.get_IsUserInitiated, +[](Self* s, BOOL* out) {
          *out = s->user_initiated;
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

// A deferral completes its event later: the engine reads the arguments only then.
struct Deferral : Object {
  // The step that finishes the deferred event. It is emptied after the first Complete, so a second
  // call returns E_UNEXPECTED.
  std::function<void()> complete;
};
const void* deferral_vtable() {
  return vtable<ICoreWebView2DeferralVtbl>([](auto& t) {
    set(
        t.Complete, +[](Deferral* d) {
          if (!d->complete)
            return E_UNEXPECTED;  // completed once already
          // The callback is moved out and cleared before it is called, so a Complete reached again
          // from inside it already finds nothing to run.
          auto complete = std::move(d->complete);
          d->complete = nullptr;
          complete();
          return S_OK;
        });
  });
}

struct PermissionArgs : Object {
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  BOOL user_initiated = TRUE;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  // The id that permission_requested hands out. The settled state is stored under it.
  int id = 0;
  // Set once a handler takes a deferral. permission_requested then leaves the answer unsettled
  // until the deferral completes.
  bool deferred = false;
};
// Declared early because the deferral's callback below needs it; it is defined after
// create_environment.
void permission_settled(int id, COREWEBVIEW2_PERMISSION_STATE state);
const void* permission_vtable() {
  using Self = PermissionArgs;
  return vtable<ICoreWebView2PermissionRequestedEventArgsVtbl>([](auto& t) {
    set(
        t.get_Uri, +[](Self* s, LPWSTR* out) { return co_string(s->uri, out); });
    set(
        t.get_PermissionKind, +[](Self* s, COREWEBVIEW2_PERMISSION_KIND* out) {
          *out = s->kind;
          return S_OK;
        });
    set(
        t.get_IsUserInitiated, +[](Self* s, BOOL* out) {
          *out = s->user_initiated;
          return S_OK;
        });
    set(
        t.get_State, +[](Self* s, COREWEBVIEW2_PERMISSION_STATE* out) {
          *out = s->state;
          return S_OK;
        });
    set(
        t.put_State, +[](Self* s, COREWEBVIEW2_PERMISSION_STATE value) {
          s->state = value;
          return S_OK;
        });
    // ICoreWebView2PermissionRequestedEventArgs::GetDeferral: the answer is the State when the
    // deferral completes; until then the page waits.
    set(
        t.GetDeferral, +[](Self* s, Object** out) {
          // The deferral holds its own reference on the arguments, so State stays readable after
          // permission_requested has dropped its own. Completing records the state, then drops
          // that reference. The returned Deferral starts with the one reference the caller owns.
          s->deferred = true;
          add_ref(s);
          auto* deferral = make<Deferral>(deferral_vtable(), {&IID_ICoreWebView2Deferral});
          deferral->complete = [s] {
            permission_settled(s->id, s->state);
            release(s);
          };
          *out = deferral;
          return S_OK;
        });
  });
}

// --- settings, browser, controller, environment -------------------------------------------------

const void* settings_vtable() {
  // The Settings6 vtable starts with the slots of every earlier settings interface, so a single
  // table serves all six IIDs the settings object answers to. Each put records its flag in the
  // records. put_IsScriptEnabled is accepted and not recorded.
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

// Fills an event's add_ and remove_ slots and uses the stringized name as the handler-map key. For
// example, FAKE_EVENT(ProcessFailed) registers under "ProcessFailed", the same key that fire uses.
#define FAKE_EVENT(Name)                                                       \
  set(                                                                         \
      t.add_##Name, +[](Object*, IUnknown* h, EventRegistrationToken* token) { \
        return add_handler(#Name, h, token);                                   \
      });                                                                      \
  set(                                                                         \
      t.remove_##Name,                                                         \
      +[](Object*, EventRegistrationToken token) { return remove_handler(#Name, token); })

const void* browser_vtable() {
  return vtable<ICoreWebView2_18Vtbl>([](auto& t) {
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
          // Stores how many injected scripts had completed at each Navigate, so a test can check
          // that injection finished before navigating.
          e.records.completed_at_navigate.push_back(e.records.scripts_completed);
          // With auto_load on, the load is posted rather than run, so NavigationStarting and the
          // events after it arrive after Navigate has returned.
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
          // The id uses the count after the push: the third script added gets "script-3".
          const std::wstring id = L"script-" + std::to_wstring(e.records.scripts.size());
          if (handler != nullptr) {
            add(handler);
            // The handler's reference is held until the posted completion has invoked it.
            // script_status is read when the task runs, not when the script is added.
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
          // CONTROL_MESSAGE answers with this list's size, so a test can see how many messages the
          // glue posted back.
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
    FAKE_EVENT(PermissionRequested);
    FAKE_EVENT(LaunchingExternalUriScheme);
    FAKE_EVENT(ProcessFailed);
  });
}

const void* controller_vtable() {
  return vtable<ICoreWebView2ControllerVtbl>([](auto& t) {
    // ICoreWebView2Controller::put_IsVisible: a hidden view stops rendering; its bounds stay.
    set(
        t.put_IsVisible, +[](Object*, BOOL v) {
          // Both the current flag and the full history are kept. Showing uses SW_SHOWNA, which
          // does not activate the view window.
          Engine& e = engine();
          e.records.visible = v != FALSE;
          e.records.visibility.push_back(v != FALSE);
          if (e.view != nullptr)
            ShowWindow(e.view, v ? SW_SHOWNA : SW_HIDE);
          return S_OK;
        });
    set(
        t.get_IsVisible, +[](Object*, BOOL* out) {
          *out = engine().records.visible ? TRUE : FALSE;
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
          // Bounds are left/top/right/bottom, and MoveWindow takes a width and height:
          // {10,20,110,70} places a 100×50 view at (10,20).
          if (e.view != nullptr)
            MoveWindow(e.view, bounds.left, bounds.top, bounds.right - bounds.left,
                       bounds.bottom - bounds.top, TRUE);
          return S_OK;
        });
    // ICoreWebView2Controller::MoveFocus: the keyboard goes into the page.
    set(
        t.MoveFocus, +[](Object*, COREWEBVIEW2_MOVE_FOCUS_REASON) {
          Engine& e = engine();
          ++e.records.focus_moves;
          if (e.view != nullptr)
            SetFocus(e.view);
          return S_OK;
        });
    set(
        t.NotifyParentWindowPositionChanged, +[](Object*) {
          ++engine().records.parent_moved;
          return S_OK;
        });
    set(
        t.Close, +[](Object*) {
          Engine& e = engine();
          // ICoreWebView2Controller::Close: the engine's windows go with the controller; the fake
          // records whether they were still there to close, as they are before the parent's
          // WM_NCDESTROY (the documentation is silent on a parent already gone).
          e.records.closed = true;
          // This is true only when the view window still existed at Close, so a test can tell
          // whether the glue closed the controller before the parent window was destroyed.
          e.records.view_alive_at_close = e.view != nullptr && IsWindow(e.view);
          if (e.view != nullptr && IsWindow(e.view))
            DestroyWindow(e.view);
          e.view = nullptr;
          return S_OK;
        });
    set(
        t.get_CoreWebView2, +[](Object*, Object** out) {
          // This fails once a browser-process failure has cleared the webview, until a new
          // controller is made.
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
          // All controller creation happens in the posted task. The handler's reference is held
          // until that task has invoked it.
          if (h == nullptr)
            return E_POINTER;
          engine().records.controller_requested = true;
          add(h);
          post([parent, h] {
            Engine& e = engine();
            const HRESULT status = e.options.controller_status;
            // On a configured failure, the handler gets the status with a null controller, and no
            // window or objects are made.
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
            // A single object answers every ICoreWebView2 version up to _18 through the _18
            // vtable, whose leading slots match each older version.
            e.webview =
                make<Object>(browser_vtable(),
                             {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                              &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                              &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                              &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                              &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                              &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18});
            e.controller = make<Object>(controller_vtable(), {&IID_ICoreWebView2Controller});
            e.records.controller = true;
            ++e.records.controllers;
            // Passes the engine's own pointer with no extra reference. Under COM rules, a handler
            // that keeps the controller must AddRef it.
            h->lpVtbl->Invoke(h, S_OK, reinterpret_cast<ICoreWebView2Controller*>(e.controller));
            drop(h);
          });
          return S_OK;
        });
  });
}

// The calling thread's apartment as the runtime sees it. A thread that never initialised COM
// may still report the process's implicit MTA; for the runtime that is no COM at all.
HRESULT apartment_check() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  // CoGetApartmentType fails on a thread with no COM at all, which counts as not initialised.
  if (FAILED(CoGetApartmentType(&type, &qualifier)))
    return CO_E_NOTINITIALIZED;
  if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
    return CO_E_NOTINITIALIZED;
  // Only the single-threaded apartments, ordinary or main, are accepted.
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA)
    return S_OK;
  return RPC_E_CHANGED_MODE;  // the MTA or a neutral apartment
}

HRESULT STDMETHODCALLTYPE
create_environment(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine& e = engine();
  // Counts every call, including those that fail synchronously below.
  ++e.records.environments;
  e.records.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  if (options != nullptr) {
    LPWSTR version = nullptr;
    // The requested browser version is recorded only when the options object offers one. The
    // string is freed with CoTaskMemFree, as the options interface expects.
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &version)) &&
        version != nullptr) {
      e.records.target_version = version;
      CoTaskMemFree(version);
    }
  }
  // The real loader answers a missing runtime here and never calls the handler.
  if (FAILED(e.options.environment_result))
    return e.options.environment_result;
  // CreateCoreWebView2EnvironmentWithOptions (WebView2 Win32 reference): the calling thread must
  // be in a single-threaded apartment; without COM the call fails with CO_E_NOTINITIALIZED, in the
  // multithreaded apartment with RPC_E_CHANGED_MODE ("Threading model for WebView2 apps"). Both
  // are answered synchronously and the handler is never called.
  if (const HRESULT apartment = apartment_check(); FAILED(apartment))
    return apartment;
  // The handler is checked only after the synchronous failures. A configured missing runtime, or a
  // bad apartment, is reported even with a null handler.
  if (handler == nullptr)
    return E_POINTER;
  add(handler);
  post([handler] {
    // The status is read when the task runs. A reset between the call and the message loop
    // therefore decides the result.
    const HRESULT status = engine().options.environment_status;
    // An environment is made only on success. On failure, the handler gets the failing status with
    // a null environment.
    Object* environment = SUCCEEDED(status)
                              ? make<Object>(environment_vtable(), {&IID_ICoreWebView2Environment})
                              : nullptr;
    ++engine().records.callback_depth;
    handler->lpVtbl->Invoke(handler, status,
                            reinterpret_cast<ICoreWebView2Environment*>(environment));
    --engine().records.callback_depth;
    // The engine keeps no reference to the environment. If the handler did not AddRef it, it is
    // destroyed here.
    if (environment != nullptr)
      release(environment);
    drop(handler);
  });
  return S_OK;
}

// A later answer for the same id replaces an earlier one.
void permission_settled(int id, COREWEBVIEW2_PERMISSION_STATE state) {
  engine().permissions[id] = state;
}

HRESULT STDMETHODCALLTYPE available_version(PCWSTR, LPWSTR* version) {
  if (version == nullptr)
    return E_POINTER;
  // runtime_installed can also be cleared at run time, by a browser-process failure raised with
  // runtime_gone.
  if (!engine().options.runtime_installed) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return co_string(L"156.0.4314.35", version);
}

}  // namespace

// Drops every reference the engine holds (handlers, open downloads, webview, controller,
// settings), destroys the view window, and clears the permission answers and records. The id and
// token counters and the task window are kept, so tasks already posted still run, now against the
// fresh state.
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
  e.permissions.clear();
  e.records = Records{};
  e.options = options;
}

// The two loader functions the glue calls in place of the WebView2 loader's exports.
win32::WebView2EntryPoints entry_points() {
  win32::WebView2EntryPoints points;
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

// Returns true when a handler cancelled. The flag is read before release because release may
// destroy the arguments.
bool navigation_starting(const std::wstring& uri, std::uint64_t id, bool redirected) {
  auto* args = make<NavigationStartingArgs>(navigation_starting_vtable(),
                                            {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  args->id = id;
  args->redirected = redirected ? TRUE : FALSE;
  fire<ICoreWebView2NavigationStartingEventHandler>(
      "NavigationStarting", browser(),
      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  const bool cancelled = args->cancel != FALSE;
  release(args);
  return cancelled;
}

// Takes a fresh id of its own and is raised under FrameNavigationStarting, never as a redirect.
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

void navigation_completed(std::uint64_t id, bool success, WebError error) {
  auto* args = make<NavigationIdArgs>(navigation_completed_vtable(),
                                      {&IID_ICoreWebView2NavigationCompletedEventArgs});
  args->id = id;
  args->success = success ? TRUE : FALSE;
  // A successful navigation always reports UNKNOWN, whatever error is passed. Otherwise the error
  // picks the status.
  switch (success ? WebError::None : error) {
    case WebError::None:
      args->status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
      break;
    case WebError::Cancelled:
      args->status = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
      break;
    case WebError::Aborted:
      args->status = COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
      break;
    case WebError::Unreachable:
      args->status = COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT;
      break;
  }
  fire<ICoreWebView2NavigationCompletedEventHandler>(
      "NavigationCompleted", browser(),
      reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(args));
  release(args);
}

namespace {

void show(const std::wstring& uri) {
  Engine& e = engine();
  e.records.source = uri;
  if (e.view != nullptr)
    SetWindowTextW(e.view, uri.c_str());
}

// Every hop of a navigation, from its first NavigationStarting: true unless a hop was cancelled.
bool start_hops(const std::vector<std::wstring>& hops, UINT64 id) {
  for (size_t i = 0; i < hops.size(); ++i) {
    if (navigation_starting(hops[i], id, i > 0))
      return false;
  }
  return true;
}

}  // namespace

bool load(const std::wstring& uri, const std::vector<std::wstring>& redirects) {
  Engine& e = engine();
  // Without a view, nothing is raised and no navigation id is used.
  if (e.webview == nullptr)
    return false;
  const UINT64 id = e.next_navigation++;
  // NavigationStarting (ICoreWebView2::add_NavigationStarting): a redirect raises it again with
  // the same NavigationId and IsRedirected TRUE; a cancelled hop ends the navigation, which then
  // completes unsuccessfully ("Navigation events for WebView2 apps").
  std::vector<std::wstring> hops{uri};
  hops.insert(hops.end(), redirects.begin(), redirects.end());
  const bool went_ahead = start_hops(hops, id);
  // ContentLoading is raised and the source changes only when every hop went ahead, and the page
  // then shows the last hop, not the first.
  if (went_ahead) {
    show(hops.back());
    content_loading(id);
  }
  // NavigationCompleted always follows. It reports success with status UNKNOWN, or failure with
  // OPERATION_CANCELED. For example, with one redirect whose hop a handler cancels,
  // NavigationStarting fires twice, there is no ContentLoading, Completed reports FALSE, and the
  // source is unchanged.
  navigation_completed(id, went_ahead, WebError::Cancelled);
  return went_ahead;
}

bool supersede(const std::wstring& first, const std::wstring& second) {
  Engine& e = engine();
  if (e.webview == nullptr)
    return false;
  // The two ids are consecutive. If next_navigation is 1000, the first navigation gets 1000 and
  // the newer one gets 1001.
  const UINT64 old_id = e.next_navigation++;
  const UINT64 new_id = e.next_navigation++;
  const bool first_started = !navigation_starting(first, old_id, false);
  // A newer navigation starts before the first one completes ("Navigation events for WebView2
  // apps"); the superseded one then completes with IsSuccess FALSE and OPERATION_CANCELED. The
  // documentation does not say exactly when: the fake completes it as soon as the newer one has
  // started, before the newer one's ContentLoading.
  const bool second_started = !navigation_starting(second, new_id, false);
  // The first navigation completes as cancelled whether or not a handler let it start.
  navigation_completed(old_id, false, WebError::Cancelled);
  (void)first_started;
  if (second_started) {
    show(second);
    content_loading(new_id);
  }
  navigation_completed(new_id, second_started, WebError::Cancelled);
  return second_started;
}

DownloadStart navigation_to_download(const std::wstring& uri, const std::wstring& proposed_path) {
  Engine& e = engine();
  const UINT64 id = e.next_navigation++;
  DownloadStart result;
  // A cancelled NavigationStarting ends it there: no DownloadStarting is raised, and the
  // navigation completes as cancelled.
  if (navigation_starting(uri, id, false)) {
    result.cancelled = true;
    navigation_completed(id, false, WebError::Cancelled);
    return result;
  }
  // A navigation whose response is a download raises DownloadStarting and completes without a
  // page (ICoreWebView2_4::add_DownloadStarting, "Navigation events for WebView2 apps"): IsSuccess
  // FALSE; the error status is not documented, the fake reports CONNECTION_ABORTED. The page that
  // was showing stays.
  result = download_starting(uri, proposed_path);
  navigation_completed(id, false, WebError::Aborted);
  return result;
}

bool new_window_requested(const std::wstring& uri, bool user_initiated) {
  auto* args =
      make<NewWindowArgs>(new_window_vtable(), {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  args->uri = uri;
  args->user_initiated = user_initiated ? TRUE : FALSE;
  fire<ICoreWebView2NewWindowRequestedEventHandler>(
      "NewWindowRequested", browser(),
      reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  // Read before release, which may destroy the arguments.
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
  // make's reference becomes the one the downloads map will hold, and this extra reference belongs
  // to the arguments, which release it on destruction.
  add_ref(operation);
  args->operation = operation;
  args->path = proposed_path;
  fire<ICoreWebView2DownloadStartingEventHandler>(
      "DownloadStarting", browser(),
      reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
  DownloadStart result;
  result.cancelled = args->cancel != FALSE;
  // A handler may have replaced the path through put_ResultFilePath, so the final path is taken
  // from the arguments and copied into the operation.
  result.path = args->path;
  release(args);
  operation->path = result.path;
  if (result.cancelled) {
    // A cancelled download drops the reference meant for the map and never gets an id.
    release(operation);
    return result;
  }
  // Download ids count up from 1.
  result.id = e.next_download++;
  e.downloads[result.id] = operation;
  return result;
}

void download_state(int id, DownloadState state, bool can_resume,
                    std::optional<std::wstring> reported_path) {
  Engine& e = engine();
  auto it = e.downloads.find(id);
  // An unknown id is ignored, and that includes a download that has already reached a final state.
  if (it == e.downloads.end())
    return;
  DownloadOperation* operation = it->second;
  // ICoreWebView2DownloadOperation::add_StateChanged: IN_PROGRESS, INTERRUPTED (CanResume TRUE
  // when the user paused it or the engine may pick it up again) and back, and finally COMPLETED or
  // an interruption that cannot resume. The operation is kept while it may still change.
  const bool final_state =
      state == DownloadState::Completed || (state == DownloadState::Interrupted && !can_resume);
  if (final_state)
    e.downloads.erase(it);
  else
    add_ref(operation);
  operation->state = state == DownloadState::Completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                     : state == DownloadState::Interrupted
                         ? COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
                         : COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  operation->can_resume = can_resume ? TRUE : FALSE;
  if (reported_path)
    operation->path = *reported_path;
  // Snapshots the handlers with a reference each, as fire does, so a handler that unregisters
  // itself during Invoke does not disturb the loop.
  std::vector<ICoreWebView2StateChangedEventHandler*> current;
  for (auto& [token, handler] : operation->changed) {
    add(handler);
    current.push_back(handler);
  }
  for (auto* handler : current) {
    ++e.records.callback_depth;
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2DownloadOperation*>(operation),
                            nullptr);
    --e.records.callback_depth;
    drop(handler);
  }
  release(operation);
}

void download_finished(int id, bool success, std::optional<std::wstring> reported_path) {
  // A failed finish is a non-resumable interruption, so the download is removed.
  download_state(id, success ? DownloadState::Completed : DownloadState::Interrupted, false,
                 std::move(reported_path));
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
  // With no view, nothing is raised and the process-failure kind has no effect.
  if (webview == nullptr)
    return;
  // This reference keeps the failing view alive through the event, even if a handler replaces or
  // clears the engine's pointer.
  add_ref(webview);
  if (kind == ProcessFailure::BrowserExited) {
    // "Process-related events in WebView2": the WebView moves to the closed state by itself; its
    // window goes, and the app has to make a new one. Its handlers stay registered on the old
    // object until removed; the event is raised on it once more.
    if (e.view != nullptr && IsWindow(e.view))
      DestroyWindow(e.view);
    e.view = nullptr;
    e.records.source.clear();
    // After this, creating an environment fails synchronously and the version query reports no
    // runtime, until a reset.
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
  // The engine's reference is dropped only if no handler replaced or cleared the view during the
  // event. A handler's own references keep the old object alive.
  if (kind == ProcessFailure::BrowserExited && e.webview == webview) {
    // Closed for good: the next controller replaces it; until then there is no view.
    release(e.webview);
    e.webview = nullptr;
  }
  // Balances the add_ref taken before firing.
  release(webview);
}

void web_message(const std::wstring& source, const std::wstring& text, bool is_string) {
  auto* args =
      make<WebMessageArgs>(web_message_vtable(), {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  args->source = source;
  args->text = text;
  args->is_string = is_string;
  fire<ICoreWebView2WebMessageReceivedEventHandler>(
      "WebMessageReceived", browser(),
      reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
}

bool launching_external_uri_scheme(const std::wstring& uri, const std::wstring& initiating_origin,
                                   bool user_initiated) {
  // ICoreWebView2_18::add_LaunchingExternalUriScheme: raised for a scheme that Windows has an
  // application registered for, before the runtime's own "open this app?" prompt; Cancel TRUE
  // means no prompt and no launch. The fake treats every scheme it is given as registered.
  auto* args = make<ExternalSchemeArgs>(external_scheme_vtable(),
                                        {&IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs});
  args->uri = uri;
  args->initiating_origin = initiating_origin;
  args->user_initiated = user_initiated ? TRUE : FALSE;
  fire<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
      "LaunchingExternalUriScheme", browser(),
      reinterpret_cast<ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(args));
  // Read before release, which may destroy the arguments.
  const bool cancelled = args->cancel != FALSE;
  release(args);
  return cancelled;
}

int permission_requested(const std::wstring& uri, Permission kind) {
  Engine& e = engine();
  auto* args =
      make<PermissionArgs>(permission_vtable(), {&IID_ICoreWebView2PermissionRequestedEventArgs});
  args->uri = uri;
  switch (kind) {
    case Permission::Microphone:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_MICROPHONE;
      break;
    case Permission::Camera:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_CAMERA;
      break;
    case Permission::Geolocation:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION;
      break;
    case Permission::Notifications:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS;
      break;
    case Permission::ClipboardRead:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ;
      break;
    case Permission::OtherSensors:
      args->kind = COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS;
      break;
  }
  // Permission ids count up from 1. CONTROL_PERMISSION returns this id, and a test then asks for
  // the answer with it.
  args->id = e.next_permission++;
  const int id = args->id;
  // ICoreWebView2::add_PermissionRequested: the answer is the State when the handlers return,
  // or when a deferral taken by one of them completes. DEFAULT leaves it to the runtime's own
  // prompt.
  fire<ICoreWebView2PermissionRequestedEventHandler>(
      "PermissionRequested", browser(),
      reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
  // Without a deferral, the state the handlers left is settled at once. With one, nothing is
  // stored until it completes, and permission_answer returns nullopt in the meantime.
  if (!args->deferred)
    permission_settled(id, args->state);
  // If a deferral was taken, its reference keeps the arguments alive past this release.
  release(args);
  return id;
}

// Returns nullopt while a request is unanswered. ALLOW maps to Allow, DENY maps to Deny, and any
// other state, DEFAULT included, maps to Default.
std::optional<PermissionState> permission_answer(int id) {
  auto it = engine().permissions.find(id);
  if (it == engine().permissions.end())
    return std::nullopt;
  switch (it->second) {
    case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
      return PermissionState::Allow;
    case COREWEBVIEW2_PERMISSION_STATE_DENY:
      return PermissionState::Deny;
    default:
      return PermissionState::Default;
  }
}

}  // namespace quorvane::fake_webview2

// Whatever links the fake engine runs with it: the test flavour of the program and the tests.
namespace quorvane::win32 {
// Any binary that links this file gets the fake's entry points wherever the glue asks for
// WebView2's.
WebView2EntryPoints webview2_entry_points() {
  return fake_webview2::entry_points();
}
}  // namespace quorvane::win32
