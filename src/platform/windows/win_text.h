#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary, and the system's text for an error number. Text is UTF-8
// everywhere else in the program.

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvane::windows {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error number, without the trailing line break, followed by the
// number: "Access is denied. (os error 5)". Falls back to the number alone.
std::string error_text(DWORD code);
inline std::string last_error_text() {
  return error_text(GetLastError());
}
// The same for a COM result: "Access is denied. (HRESULT 0x80070005)".
std::string hresult_text(HRESULT result);

}  // namespace quorvane::windows
