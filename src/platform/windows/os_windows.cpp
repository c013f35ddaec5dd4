// Operating-system services on Win32: known folders, the temporary folder, the shell's default
// handlers, random bytes, threads with a chosen stack and the process's command line.
#include <windows.h>
// The headers below build on the types of windows.h.
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <memory>

#include "os/os.h"
#include "platform/windows/system_libraries.h"
#include "platform/windows/win_text.h"

namespace quorvane::os {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, &CoTaskMemFree);
  if (FAILED(hr) || raw == nullptr || *raw == L'\0')
    return std::nullopt;
  return std::filesystem::path(raw);
}

struct ThreadStart {
  std::function<void()> body;
};

DWORD WINAPI thread_main(void* param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  start->body();
  return 0;
}

// Names the thread where the system can (Windows 10 1607 and later); the name is for debuggers.
void name_thread(HANDLE thread, const std::string& name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr)
    return;
  auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description != nullptr)
    set_description(thread, windows::widen(name).c_str());
}

Expected<HANDLE> start_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body)});
  // The size is a reservation of address space, as the program's own main stack is.
  HANDLE thread = CreateThread(nullptr, stack_bytes, &thread_main, start.get(),
                               stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == nullptr)
    return fail(ErrorKind::Platform, windows::last_error_text());
  start.release();  // the thread owns it now
  return thread;
}

}  // namespace

std::optional<std::filesystem::path> download_folder() {
  return known_folder(FOLDERID_Downloads);
}

std::optional<std::filesystem::path> config_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> data_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1)
    return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

Expected<void> open_with_default_handler(std::string_view url) {
  std::wstring file = windows::widen(url);
  SHELLEXECUTEINFOW info{};
  static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
  info.cbSize = sizeof info;
  // Without this flag a scheme that has no handler makes the shell show a modal error box, which
  // would block the calling (main) thread until dismissed; a failure here must show nothing.
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;  // the default action of the scheme's handler
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return fail(ErrorKind::Platform, windows::last_error_text());
  return {};
}

Expected<void> reveal_in_file_manager(const std::filesystem::path& file) {
  std::filesystem::path absolute = file;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    absolute = std::filesystem::absolute(file, ec);
    if (ec)
      return fail(ErrorKind::Io, "cannot make the path absolute: " + ec.message());
  }
  std::filesystem::path folder = absolute.parent_path();

  // A thread that already has COM keeps its apartment; only a successful call here is balanced.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct ComScope {
    bool balanced;
    ~ComScope() {
      if (balanced)
        CoUninitialize();
    }
  } com{SUCCEEDED(init)};

  using IdList = std::unique_ptr<ITEMIDLIST, decltype(&ILFree)>;
  IdList folder_ids(ILCreateFromPathW(folder.c_str()), &ILFree);
  IdList file_ids(ILCreateFromPathW(absolute.c_str()), &ILFree);
  if (!folder_ids || !file_ids)
    return fail(ErrorKind::Io,
                "cannot make an item identifier list for " + windows::narrow(absolute.native()));
  // The one item is given as an absolute list, which the call accepts beside the folder's.
  PCUITEMID_CHILD item = file_ids.get();
  HRESULT hr = SHOpenFolderAndSelectItems(folder_ids.get(), 1, &item, 0);
  if (FAILED(hr))
    return fail(ErrorKind::Platform, windows::hresult_text(hr));
  return {};
}

Expected<void> random_bytes(void* buffer, std::size_t size) {
  const windows::BCrypt* bcrypt = windows::bcrypt();
  if (bcrypt == nullptr)
    return fail(ErrorKind::Platform,
                "cannot load the system's bcrypt.dll: " + windows::last_error_text());
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    NTSTATUS status = bcrypt->GenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
      return fail(ErrorKind::Platform, "BCryptGenRandom failed with status " +
                                           std::to_string(static_cast<unsigned long>(status)));
    bytes += chunk;
    size -= chunk;
  }
  return {};
}

Expected<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                        std::function<void()> body) {
  auto thread = start_thread(stack_bytes, std::move(body));
  if (!thread)
    return std::unexpected(thread.error());
  name_thread(*thread, name);
  WaitForSingleObject(*thread, INFINITE);
  CloseHandle(*thread);
  return {};
}

Expected<void> spawn_detached(std::function<void()> body) {
  auto thread = start_thread(0, std::move(body));
  if (!thread)
    return std::unexpected(thread.error());
  CloseHandle(*thread);
  return {};
}

std::vector<std::string> command_line() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr)
    return args;
  for (int i = 0; i < count; ++i)
    args.push_back(windows::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::optional<std::string> current_directory() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0)
    return std::nullopt;
  std::wstring buffer(needed, L'\0');
  DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed)
    return std::nullopt;
  buffer.resize(length);
  return windows::narrow(buffer);
}

void harden_process() {
  windows::restrict_dll_search();
}

}  // namespace quorvane::os
