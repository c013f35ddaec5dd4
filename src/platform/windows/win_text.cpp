/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls, and turns Win32 error numbers and COM
 * results into readable messages. widen and narrow each call the system converter twice: first
 * with no buffer to learn the length, then into a string of that length. error_text and
 * hresult_text share system_message, which fetches the system's text and trims its line break;
 * when no text comes back, they return the number alone.
 */
#include "platform/windows/win_text.h"

#include <cstdio>
#include <memory>

namespace quorvane::windows {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty())
    return {};
  // Without MB_ERR_INVALID_CHARS the conversion replaces invalid sequences with U+FFFD.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty())
    return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the buffer; this owner frees it with
  // LocalFree on every return, the empty one included.
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  if (length == 0 || buffer == nullptr)
    return {};
  std::wstring_view text(buffer, length);
  // Strips the trailing line break the system appends, so "Access is denied.\r\n" becomes "Access
  // is denied.".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  return narrow(text);
}

}  // namespace

std::string error_text(DWORD code) {
  std::string number = "(os error " + std::to_string(code) + ")";
  std::string text = system_message(code);
  return text.empty() ? number : text + " " + number;
}

std::string hresult_text(HRESULT result) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  std::string number = std::string("(HRESULT ") + hex + ")";
  std::string text = system_message(static_cast<DWORD>(result));
  return text.empty() ? number : text + " " + number;
}

}  // namespace quorvane::windows
