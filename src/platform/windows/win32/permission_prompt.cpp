// The site-permission prompt: a task dialog over the window that names the site and what it wants,
// with Allow and Block. The words are the ones every engine uses (shell/site_permissions.h).
#include <windows.h>

#include <commctrl.h>

#include "platform/windows/win32/adapter.h"
#include "platform/windows/win_text.h"

namespace quorvane::win32 {

// TaskDialogIndirect lives in the common controls 6 (comctl32.dll, not a KnownDLL): it is looked
// up when first needed rather than imported, so the program's folder is never searched for it.
// The program's manifest points the name at the side-by-side version 6; past that, the search is
// System32 alone (restrict_dll_search at start).
TaskDialogIndirectFunction task_dialog_indirect() {
  static const TaskDialogIndirectFunction function = [] {
    HMODULE module = LoadLibraryW(L"comctl32.dll");
    return module == nullptr ? nullptr
                             : reinterpret_cast<TaskDialogIndirectFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(module, "TaskDialogIndirect")));
  }();
  return function;
}

std::optional<shell::Answer> ask_site_permission(HWND owner, const std::string& title,
                                                 const std::string& text) {
  constexpr int ALLOW = 100;
  constexpr int BLOCK = 101;
  const std::wstring wide_title = windows::widen(title);
  const std::wstring wide_text = windows::widen(text);
  const TASKDIALOG_BUTTON buttons[] = {{BLOCK, L"&Block"}, {ALLOW, L"&Allow"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = wide_title.c_str();
  config.pszMainInstruction = wide_text.c_str();
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = BLOCK;
  int pressed = 0;
  auto show = task_dialog_indirect();
  if (show == nullptr || FAILED(show(&config, &pressed, nullptr, nullptr)))
    return std::nullopt;
  if (pressed == ALLOW)
    return shell::Answer::Allow;
  if (pressed == BLOCK)
    return shell::Answer::Block;
  return std::nullopt;  // closed without an answer
}

}  // namespace quorvane::win32
