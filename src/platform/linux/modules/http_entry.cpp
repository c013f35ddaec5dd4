// The HTTP client module's one exported function (see http_module.h).
#include <string_view>

#include "platform/linux/modules/http_module.h"
#include "platform/linux/modules/module_identity.h"

extern "C" __attribute__((visibility("default"))) quorvane::modules::HttpGet quorvane_http_client(
    const char* program_identity) {
  if (program_identity == nullptr || std::string_view(program_identity) != QUORVANE_BUILD_IDENTITY)
    return nullptr;
  return &quorvane::http::get;
}

QUORVANE_MODULE_IDENTITY_NOTE(QUORVANE_BUILD_IDENTITY);

// Checked at build time: the exported function has the type the program looks it up as.
[[maybe_unused]] static constexpr quorvane::modules::GetHttpClient CHECK_TYPE =
    &quorvane_http_client;
