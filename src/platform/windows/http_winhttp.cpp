// The updater's HTTP client on WinHTTP: one GET, the body streamed to the caller. Server
// certificates are checked against the Windows store unless a switch says otherwise; redirects
// are followed, to https only unless plain http is allowed; nothing is timed out.
#include <cstdlib>
#include <memory>

#include "os/http.h"
#include "platform/windows/system_libraries.h"
#include "platform/windows/win_text.h"

namespace quorvane::http {
namespace {

// unique_ptr never calls the deleter for a null pointer, so a failed open needs no check before
// the handle is dropped.
struct InternetDeleter {
  // A handle exists only once the table was loaded.
  void operator()(void* handle) const { windows::winhttp()->CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, InternetDeleter>;

// WinHTTP's own errors (12xxx) have their texts in winhttp.dll.
std::string winhttp_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The text is looked up in winhttp.dll and then in the system's own table; the call allocates
  // it, and owned frees it with LocalFree.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0,
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::string number = "(os error " + std::to_string(code) + ")";
  if (length == 0 || buffer == nullptr)
    return number;
  std::wstring_view text(buffer, length);
  // Message texts end with a line break, trimmed here before the number is added.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  return windows::narrow(text) + " " + number;
}

std::unexpected<Error> network_error(const char* what) {
  // GetLastError is read before anything else runs, so callers must call this right after the
  // failing call.
  return fail(ErrorKind::Network, std::string(what) + ": " + winhttp_error_text(GetLastError()));
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD length = GetEnvironmentVariableW(name, buffer, 2048);
  // Zero means unset; 2048 or more means the value did not fit. Both give an empty string, so the
  // variable counts as unset.
  return length > 0 && length < 2048 ? std::wstring(buffer, length) : std::wstring();
}

// The proxy for a request: the proxy environment variables first (as command-line tools on
// Windows honour them), then the user's Internet Settings proxy, then WinHTTP's own setting.
struct Proxy {
  // The default access type leaves the choice to WinHTTP's own proxy setting, with name and bypass
  // empty.
  DWORD access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::wstring name;
  std::wstring bypass;
};

std::wstring strip_scheme(std::wstring value) {
  auto at = value.find(L"://");
  if (at != std::wstring::npos)
    value = value.substr(at + 3);
  while (!value.empty() && value.back() == L'/')
    value.pop_back();
  return value;
}

Proxy system_proxy(bool secure) {
  Proxy proxy;
  // The scheme's variable before ALL_PROXY, upper case before lower case; the first that is set
  // wins.
  std::wstring from_env = environment(secure ? L"HTTPS_PROXY" : L"HTTP_PROXY");
  if (from_env.empty())
    from_env = environment(secure ? L"https_proxy" : L"http_proxy");
  if (from_env.empty())
    from_env = environment(L"ALL_PROXY");
  if (from_env.empty())
    from_env = environment(L"all_proxy");
  if (!from_env.empty()) {
    proxy.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy.name = strip_scheme(from_env);
    std::wstring no_proxy = environment(L"NO_PROXY");
    if (no_proxy.empty())
      no_proxy = environment(L"no_proxy");
    // NO_PROXY separates hosts with commas, WinHTTP's bypass list with semicolons; <local> is
    // always added.
    for (wchar_t& c : no_proxy) {
      if (c == L',')
        c = L';';
    }
    proxy.bypass = no_proxy.empty() ? L"<local>" : no_proxy + L";<local>";
    return proxy;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  // Only a fixed proxy from Internet Settings is used; an automatic configuration address is
  // freed, never used.
  if (windows::winhttp()->GetIEProxyConfigForCurrentUser(&user)) {
    if (user.lpszProxy != nullptr && *user.lpszProxy != L'\0') {
      proxy.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      proxy.name = user.lpszProxy;
      proxy.bypass = user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : L"";
    }
    // WinHTTP allocates these strings and they are freed with GlobalFree whether used or not;
    // proxy keeps its own copies.
    for (wchar_t* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
      if (text != nullptr)
        GlobalFree(text);
    }
  }
  return proxy;
}

}  // namespace

Expected<ResponseHead> get(const ClientSettings& settings, std::string_view url,
                           const std::vector<Header>& headers, const HeadHandler& on_head,
                           const BodyHandler& on_body) {
  const windows::WinHttp* winhttp = windows::winhttp();
  if (winhttp == nullptr)
    return fail(ErrorKind::Network,
                "cannot load the system's winhttp.dll: " + windows::last_error_text());
  std::wstring wide_url = windows::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes CrackUrl point each part into wide_url, so host and
  // path are copied out of it.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!winhttp->CrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
    return network_error("invalid URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail(ErrorKind::Network, "unsupported URL scheme");
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // A plain http URL is refused before anything goes over the network.
  if (settings.https_only && !secure)
    return fail(ErrorKind::Network, "error sending request: only https may be used");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);  // the query; never a fragment
  // Cuts off any fragment the extra info may carry; the server never sees it.
  if (auto hash = path.find(L'#'); hash != std::wstring::npos)
    path.resize(hash);
  if (path.empty())
    path = L"/";

  Proxy proxy = system_proxy(secure);
  Handle session(
      winhttp->Open(windows::widen(settings.user_agent).c_str(), proxy.access,
                    proxy.name.empty() ? WINHTTP_NO_PROXY_NAME : proxy.name.c_str(),
                    proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(), 0));
  if (!session)
    return network_error("cannot open an HTTP session");
  // No time-outs: a slow update server only delays the update.
  winhttp->SetTimeouts(session.get(), 0, 0, 0, 0);
  Handle connection(winhttp->Connect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection)
    return network_error("cannot connect");
  Handle request(winhttp->OpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request)
    return network_error("cannot open the request");

  // Set explicitly rather than trusting the system's default: a redirect from https to plain http
  // must never be followed unless plain http is allowed. WinHTTP fails such a request with
  // ERROR_WINHTTP_REDIRECT_FAILED.
  DWORD redirects = settings.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                        : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  if (!winhttp->SetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects,
                          sizeof redirects))
    return network_error("cannot set the redirect policy");

  // Relaxed only for https and only when asked; a hostname switch alone sets just the name flag.
  if (secure && (settings.accept_invalid_certs || settings.accept_invalid_hostnames)) {
    DWORD flags = 0;
    if (settings.accept_invalid_certs)
      flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (settings.accept_invalid_hostnames)
      flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (!winhttp->SetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return network_error("cannot relax the certificate checks");
  }

  // Each header becomes one "Name: value\r\n" line; a length of -1 tells SendRequest the block
  // ends at its NUL.
  std::wstring header_block;
  for (const auto& header : headers)
    header_block += windows::widen(header.name) + L": " + windows::widen(header.value) + L"\r\n";
  if (!winhttp->SendRequest(
          request.get(),
          header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
          header_block.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return network_error("error sending request");
  if (!winhttp->ReceiveResponse(request.get(), nullptr))
    return network_error("error receiving the response");

  ResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  // With WINHTTP_QUERY_FLAG_NUMBER the status comes back as a DWORD, so size is that of status.
  if (!winhttp->QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return network_error("no status in the response");
  head.status = static_cast<int>(status);
  // When Content-Length is absent, longer than the buffer or not wholly a number, content_length
  // keeps its default.
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  if (winhttp->QueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                            WINHTTP_HEADER_NAME_BY_INDEX, length_text, &length_size,
                            WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    unsigned long long value = std::wcstoull(length_text, &end, 10);
    if (end != length_text && *end == L'\0')
      head.content_length = value;
  }
  // on_head sees status and length before any body is read; Stop returns the head and leaves the
  // body unread.
  if (on_head && on_head(head) == BodyAction::Stop)
    return head;

  std::vector<std::uint8_t> buffer;
  // A zero from QueryDataAvailable marks the end of the body; each read asks for no more than was
  // announced, into a buffer resized to fit.
  while (true) {
    DWORD available = 0;
    if (!winhttp->QueryDataAvailable(request.get(), &available))
      return network_error("error reading the response body");
    if (available == 0)
      break;  // the end of the body
    buffer.resize(available);
    DWORD read = 0;
    if (!winhttp->ReadData(request.get(), buffer.data(), available, &read))
      return network_error("error reading the response body");
    if (read == 0)
      break;
    if (on_body) {
      // An error from on_body ends the download with that error instead of the head.
      if (auto taken = on_body(std::span<const std::uint8_t>(buffer.data(), read)); !taken)
        return std::unexpected(taken.error());
    }
  }
  // Success means the whole body was passed on, whatever the status code; judging the status is
  // left to the caller.
  return head;
}

}  // namespace quorvane::http
