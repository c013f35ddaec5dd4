#pragma once
// The contract between the program and its HTTP client module on Linux (libcurl and its TLS
// libraries): the module exports one C function, looked up by name, that hands out its http::get.
// Only the update service sends requests, so a process that sends none (a second instance, a
// build without updates) never loads libcurl.

#include "os/http.h"

namespace quorvane::modules {

inline constexpr char HTTP_ENTRY_POINT[] = "quorvane_http_client";

using HttpGet = Expected<http::ResponseHead> (*)(const http::ClientSettings& settings,
                                                 std::string_view url,
                                                 const std::vector<http::Header>& headers,
                                                 const http::HeadHandler& on_head,
                                                 const http::BodyHandler& on_body);

// Returns the module's http::get, or nullptr when program_identity is not the build identity the
// module was built with (module_identity.h).
using GetHttpClient = HttpGet (*)(const char* program_identity);

}  // namespace quorvane::modules
