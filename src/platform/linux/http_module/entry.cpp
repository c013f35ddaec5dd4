// The HTTP client module's one exported function (see http_module.h).
#include <string_view>

#include "build_settings.h"
#include "platform/linux/http_module.h"

extern "C" __attribute__((visibility("default"))) quorvane::http_module::Get quorvane_http_client(
    const char* program_version) {
  if (program_version == nullptr || std::string_view(program_version) != quorvane::build::VERSION)
    return nullptr;
  return &quorvane::http::get;
}

// Checked at build time: the exported function has the type the program looks it up as.
[[maybe_unused]] static constexpr quorvane::http_module::GetClient CHECK_TYPE =
    &quorvane_http_client;
