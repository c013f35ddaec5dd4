#pragma once
// COM plumbing for the WebView2 glue: one handler class for every completion and event handler
// (they differ only in Invoke's arguments), and the environment options the loader reads.
// mingw has ComPtr but no WRL Implements, so IUnknown is written out here, once.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "webview2_uuids.h"

namespace quorvane::win32::webview2 {

// IUnknown for a COM object that implements one interface: created with one reference, deleted
// (as Derived, whose destructor may stay private to it and this class) with the last.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr)
      return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

template <class Interface, class Method = decltype(&Interface::Invoke)>
class Handler;

// Wraps a callable as the COM handler Interface; the callable gets Invoke's arguments as they are.
template <class Interface, class... Args>
class Handler<Interface, HRESULT (Interface::*)(Args...)> final
    : public ComObject<Handler<Interface, HRESULT (Interface::*)(Args...)>, Interface> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  friend class ComObject<Handler, Interface>;
  ~Handler() = default;
  std::function<HRESULT(Args...)> body_;
};

// A new handler with one reference, which the caller hands to the engine (through a ComPtr that
// attaches it) and so releases once the engine holds its own.
template <class Interface, class Body>
Interface* make_handler(Body&& body) {
  return new Handler<Interface>(std::forward<Body>(body));
}

// A copy of text the caller frees with CoTaskMemFree, as COM property getters return strings.
inline HRESULT co_string(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr)
    return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// The options the environment is created with: no extra browser arguments, the system's language,
// the runtime version this SDK was built against as the oldest acceptable one.
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_string(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr)
      return E_POINTER;
    *value = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

 private:
  friend class ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions>;
  ~EnvironmentOptions() = default;
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = QUORVANE_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace quorvane::win32::webview2
