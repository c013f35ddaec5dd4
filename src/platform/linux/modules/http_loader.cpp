// http::get in the program: the libcurl client lives in a module of its own (http_module.h),
// opened at the first request.
#include <dlfcn.h>

#include <string>

#include "build_identity.h"
#include "os/http.h"
#include "platform/linux/modules/http_module.h"
#include "platform/linux/modules/program_modules.h"

namespace quorvane::http {
namespace {

Expected<modules::HttpGet> load_client() {
  auto entry = modules::open_program_module("HTTP client module", QUORVANE_HTTP_MODULE_NAME,
                                            modules::HTTP_ENTRY_POINT, RTLD_NOW | RTLD_LOCAL);
  if (!entry)
    return std::unexpected(entry.error());
  auto get = reinterpret_cast<modules::GetHttpClient>(*entry)(QUORVANE_BUILD_IDENTITY);
  if (get == nullptr)
    return fail(ErrorKind::Platform, "the HTTP client module " +
                                         std::string(QUORVANE_HTTP_MODULE_NAME) +
                                         " belongs to another build of the program");
  return get;
}

}  // namespace

Expected<ResponseHead> get(const ClientSettings& settings, std::string_view url,
                           const std::vector<Header>& headers, const HeadHandler& on_head,
                           const BodyHandler& on_body) {
  // Loaded once, by whichever thread asks first; the others wait for it.
  static const Expected<modules::HttpGet> client = load_client();
  if (!client)
    return fail(ErrorKind::Network, client.error().message);
  return (*client)(settings, url, headers, on_head, on_body);
}

}  // namespace quorvane::http
