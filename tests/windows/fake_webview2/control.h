#pragma once
// The test flavour's control channel (control.cpp): WM_COPYDATA commands to its message-only
// window. Each answers through SendMessage's result.
#include <windows.h>

namespace quorvane::fake_webview2 {

inline constexpr wchar_t CONTROL_WINDOW_CLASS[] = L"Quorvane.FakeEngineControl";

enum ControlCommand : ULONG_PTR {
  CONTROL_LINK = 1,        // "uri": a top-level load in the page; 1 if it went ahead
  CONTROL_NEW_WINDOW = 2,  // "uri": 1 if handled without a window
  CONTROL_DOWNLOAD = 3,    // "uri\nproposed path": saved and finished; 1 unless cancelled
  CONTROL_MESSAGE = 4,     // "sender uri\ntext": a page message; answers posted so far
  CONTROL_DUMP = 5,        // "file": writes the engine's records there
  // "uri": the page asks to show notifications; the request's id
  CONTROL_PERMISSION = 6,
  // "id": the engine's answer so far: 0 none yet, 1 left to the engine, 2 allowed, 3 denied
  CONTROL_PERMISSION_ANSWER = 7,
  // "uri": a new-window request a script made without a user gesture; 1 if handled
  CONTROL_SCRIPT_NEW_WINDOW = 8,
  // "kind" (browser, browser-runtime-gone, render, unresponsive, frame, gpu): ProcessFailed
  CONTROL_PROCESS_FAILED = 9,
};

}  // namespace quorvane::fake_webview2
