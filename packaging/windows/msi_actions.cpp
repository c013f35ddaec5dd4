// Custom actions of the MSI package beside the wait for the program: the application's identity
// on the Start-menu shortcut, and the warning when the WebView2 runtime is missing. Neither ever
// fails the installation.
#include <windows.h>
// The headers below build on the types of windows.h.
#include <msiquery.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <shobjidl.h>

#include <string>

#include "build_settings.h"

namespace {

// System.AppUserModel.ID, as propkey.h defines it (PKEY_AppUserModel_ID).
constexpr PROPERTYKEY APP_USER_MODEL_ID = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};
constexpr const wchar_t* IDENTIFIER = quorvane::build::IDENTIFIER_WIDE;

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD length = 0;
  wchar_t empty[1] = {};
  if (MsiGetPropertyW(install, name, empty, &length) != ERROR_MORE_DATA)
    return {};
  std::wstring value(length + 1, L'\0');
  ++length;
  if (MsiGetPropertyW(install, name, value.data(), &length) != ERROR_SUCCESS)
    return {};
  value.resize(length);
  return value;
}

bool set_app_id(const std::wstring& shortcut) {
  IPersistFile* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                              reinterpret_cast<void**>(&file))))
    return false;
  bool saved = false;
  IPropertyStore* store = nullptr;
  if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READWRITE)) &&
      SUCCEEDED(file->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = const_cast<wchar_t*>(IDENTIFIER);
    saved = SUCCEEDED(store->SetValue(APP_USER_MODEL_ID, value)) && SUCCEEDED(store->Commit()) &&
            SUCCEEDED(file->Save(nullptr, TRUE));
    store->Release();
  }
  file->Release();
  return saved;
}

// The runtime's version where Microsoft's installers record it: the EdgeUpdate client key of the
// WebView2 runtime, per machine (the 32-bit view on 64-bit Windows) or per user. A missing, empty
// or "0.0.0.0" version means no runtime.
bool webview2_runtime_installed() {
  static constexpr wchar_t CLIENT[] =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  struct Place {
    HKEY root;
    DWORD view;
  } places[] = {{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& place : places) {
    wchar_t version[64] = {};
    DWORD size = sizeof version - sizeof(wchar_t);
    if (RegGetValueW(place.root, CLIENT, L"pv", RRF_RT_REG_SZ | place.view, nullptr, version,
                     &size) != ERROR_SUCCESS)
      continue;
    if (version[0] != L'\0' && std::wstring(version) != L"0.0.0.0")
      return true;
  }
  return false;
}

}  // namespace

// Deferred: CustomActionData is the shortcut's path, once CreateShortcuts has written it.
extern "C" __declspec(dllexport) UINT __stdcall SetShortcutAppId(MSIHANDLE install) {
  const std::wstring shortcut = property(install, L"CustomActionData");
  if (shortcut.empty())
    return ERROR_SUCCESS;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  set_app_id(shortcut);
  if (SUCCEEDED(com))
    CoUninitialize();
  return ERROR_SUCCESS;
}

// Administrators deploy the runtime themselves: the package only warns and goes on. A warning is
// shown (and waits for OK) only with the full user interface; a passive, basic or silent run —
// an update started by the program among them — never waits for a click, so there it goes to the
// log alone.
extern "C" __declspec(dllexport) UINT __stdcall WarnIfNoWebView2(MSIHANDLE install) {
  if (webview2_runtime_installed())
    return ERROR_SUCCESS;
  const bool full_ui = property(install, L"UILevel") == L"5";
  PMSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0,
                      L"Quorvane needs the Microsoft Edge WebView2 Runtime, which is not installed "
                      L"on this computer. Install it from Microsoft's WebView2 download page: "
                      L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/");
  MsiProcessMessage(install,
                    full_ui ? INSTALLMESSAGE(INSTALLMESSAGE_WARNING | MB_OK | MB_ICONWARNING)
                            : INSTALLMESSAGE_INFO,
                    record);
  return ERROR_SUCCESS;
}
