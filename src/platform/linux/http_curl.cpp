// The updater's HTTP client on libcurl. Proxy settings come from the environment (libcurl's own
// default), the trust store is the system's, and there is no transfer time-out.

#include "os/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace quorvane::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  std::optional<ResponseHead> head;
  bool stopped = false;                // the head handler declined the body
  std::optional<Error> handler_error;  // a body handler's error, or an exception it threw
};

ResponseHead read_head(CURL* curl) {
  ResponseHead head;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  head.status = static_cast<int>(status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  return head;
}

// Returns false when the body is not wanted.
bool deliver_head(Transfer& t) {
  if (t.head)
    return !t.stopped;
  t.head = read_head(t.curl);
  if ((*t.on_head)(*t.head) == BodyAction::Stop)
    t.stopped = true;
  return !t.stopped;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Nothing may unwind through libcurl's C frames.
  try {
    if (!deliver_head(t))
      return CURL_WRITEFUNC_ERROR;
    auto ok = (*t.on_body)(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), bytes));
    if (!ok) {
      t.handler_error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::exception& e) {
    t.handler_error =
        Error(ErrorKind::Network, std::string("reading the response failed: ") + e.what());
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The update thread is detached and may still be inside TLS when the program exits. OpenSSL's
    // own exit handler would then free its tables under that thread's feet and crash an ordinary
    // exit, so the library is told to leave its state to the operating system. This must be the
    // process's first OpenSSL initialisation, which is why it comes before libcurl's.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace

Expected<ResponseHead> get(const ClientSettings& settings, std::string_view url,
                           const std::vector<Header>& headers, const HeadHandler& on_head,
                           const BodyHandler& on_body) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl)
    return fail(ErrorKind::Network, "the HTTP client could not be created");
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& header : headers) {
    std::string line = header.name + ": " + header.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next)
      return fail(ErrorKind::Network, "the HTTP client could not be created");
    (void)list.release();
    list.reset(next);
  }

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string url_text(url);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  // The first request and every redirect: a downgrade to plain http would let anyone on the path
  // answer in the server's name.
  const char* protocols = settings.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (settings.accept_invalid_certs) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (settings.accept_invalid_hostnames) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
#ifdef QUORVANE_HTTP_TEST_CA_FILE
  // Test builds only: the test certificate authority, made when the tests run, is trusted beside
  // the system's store. The path is a constant of the build, never a run-time setting.
  {
    std::error_code ec;
    if (std::filesystem::exists(QUORVANE_HTTP_TEST_CA_FILE, ec))
      curl_easy_setopt(c, CURLOPT_CAINFO, QUORVANE_HTTP_TEST_CA_FILE);
  }
#endif

  CURLcode rc = curl_easy_perform(c);
  if (transfer.handler_error)
    return std::unexpected(*transfer.handler_error);
  if (rc == CURLE_WRITE_ERROR && transfer.stopped)
    return *transfer.head;
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return fail(ErrorKind::Network, "error sending request for url (" + url_text + "): " + detail);
  }
  if (!transfer.head) {
    // A response without a body (204, or an empty one) never reached the write callback.
    transfer.head = read_head(c);
    on_head(*transfer.head);
  }
  return *transfer.head;
}

}  // namespace quorvane::http
