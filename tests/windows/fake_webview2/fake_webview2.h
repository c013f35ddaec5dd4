#pragma once
// A WebView2 engine of our own for the tests: the environment, controller, browser, settings and
// event arguments that the glue uses, behind the same two entry points as the real loader. Like the
// real engine it completes creation and loads asynchronously, through the thread's message loop.
// A test fires the engine's events here and reads what the glue did with them.
//
// Threads: the main thread only, as with the real engine. One engine per process.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win32/engine.h"

namespace quorvane::fake_webview2 {

struct Options {
  bool runtime_installed = true;      // the version entry point answers with a version
  HRESULT environment_result = S_OK;  // what create_environment returns at once
  HRESULT environment_status = S_OK;  // what its completion handler is given later
  HRESULT controller_status = S_OK;
  HRESULT script_status = S_OK;  // what each script registration completes with
  // Navigate runs a whole load by itself: starting, then (unless cancelled) content loading and
  // completion, each a message of its own.
  bool auto_load = true;
};
// Forgets every engine object and record and applies options (the controller's view window, if
// any, is destroyed).
void reset(Options options = {});
win32::WebView2EntryPoints entry_points();

struct Records {
  int environments = 0;
  std::wstring user_data_folder;
  std::wstring target_version;  // from the environment options
  bool controller_requested = false;
  bool controller = false;  // created and handed to the glue
  bool closed = false;
  bool view_alive_at_close = false;  // the view's window still existed when Close came
  bool visible = false;
  std::vector<bool> visibility;  // every put_IsVisible
  int focus_moves = 0;           // MoveFocus calls
  int callback_depth = 0;        // > 0 while a handler of the glue runs
  RECT bounds{};
  int parent_moved = 0;
  std::vector<std::wstring> scripts;       // registered, in order
  int scripts_completed = 0;               // registrations whose completion was delivered
  std::vector<int> completed_at_navigate;  // scripts_completed at each Navigate call
  std::vector<std::wstring> navigations;   // Navigate calls
  std::vector<std::wstring> posted;        // PostWebMessageAsString
  std::optional<bool> dev_tools, zoom_control, accelerator_keys, swipe, web_messages;
  std::wstring source;  // the top-level document's address
  int handlers = 0;     // event handlers currently registered
  int controllers = 0;  // controllers created over the run
};
const Records& records();

// The view window the fake puts in the parent's client area: a "Static" control whose text is
// the current document's address, so a test outside the process can read it.
HWND view_window();

// Events, delivered to the glue's handlers at once (the engine's own loop would do the same).
// true: cancelled. redirected: a further hop of the navigation id.
bool navigation_starting(const std::wstring& uri, std::uint64_t id, bool redirected = false);
void content_loading(std::uint64_t id);
// Why an unsuccessful navigation ended (its WebErrorStatus).
enum class WebError { None, Cancelled, Aborted, Unreachable };
void navigation_completed(std::uint64_t id, bool success, WebError error = WebError::Cancelled);
// A frame's navigation (the glue never refuses these): true when cancelled.
bool frame_navigation_starting(const std::wstring& uri);
// true: handled (no window). user_initiated is what the arguments' IsUserInitiated answers.
bool new_window_requested(const std::wstring& uri, bool user_initiated = true);
struct DownloadStart {
  bool cancelled = false;
  std::wstring path;  // the result path after the handlers ran
  int id = 0;
};
DownloadStart download_starting(const std::wstring& uri, const std::wstring& proposed_path);
enum class DownloadState { InProgress, Interrupted, Completed };
// A download's state changes; reported_path replaces the operation's path. Completed, or
// Interrupted without can_resume, is its last change.
void download_state(int id, DownloadState state, bool can_resume = false,
                    std::optional<std::wstring> reported_path = std::nullopt);
// Ends a download: completed or interrupted for good.
void download_finished(int id, bool success,
                       std::optional<std::wstring> reported_path = std::nullopt);
// is_string false: a message posted as an object, which is not text.
void web_message(const std::wstring& source, const std::wstring& text, bool is_string = true);
// Runs a whole top-level load now, as auto_load does after Navigate, through the redirects given;
// returns whether it went ahead.
bool load(const std::wstring& uri, const std::vector<std::wstring>& redirects = {});
// Starts first, then second before first completes: first completes as cancelled, second loads.
// Returns whether second went ahead.
bool supersede(const std::wstring& first, const std::wstring& second);
// A top-level navigation whose response is a download.
DownloadStart navigation_to_download(const std::wstring& uri, const std::wstring& proposed_path);
// A link to a scheme Windows has an application for: true when the glue cancelled the launch.
bool launching_external_uri_scheme(const std::wstring& uri, const std::wstring& initiating_origin,
                                   bool user_initiated);
enum class Permission {
  Microphone,
  Camera,
  Geolocation,
  Notifications,
  ClipboardRead,
  OtherSensors
};
enum class PermissionState { Default, Allow, Deny };
// A page of uri's origin asks for a permission; returns the request's id.
int permission_requested(const std::wstring& uri, Permission kind);
// The answer the engine got, once it has one (a deferred request has none until completed).
std::optional<PermissionState> permission_answer(int id);

// A process of the engine failed: ProcessFailed with that kind. When the browser process exits the
// view is closed for good (its window goes, its calls fail); with runtime_gone the runtime has
// been removed as well, so a new environment finds none.
enum class ProcessFailure {
  BrowserExited,
  RenderExited,
  RenderUnresponsive,
  FrameRenderExited,
  GpuExited
};
void process_failed(ProcessFailure kind, bool runtime_gone = false);

}  // namespace quorvane::fake_webview2
