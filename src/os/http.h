#pragma once
// A small HTTP client for the updater: one GET at a time, the body streamed to the caller as it
// arrives. It follows redirects (only to https unless plain http is allowed), honours the system's
// proxy settings, checks server certificates against the system's trust store and never times a
// transfer out. Defined by src/platform/linux/http_curl.cpp (libcurl) and src/platform/windows
// (WinHTTP).
//
// Threads: any thread; calls share nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace quorvane::http {

struct ClientSettings {
  std::string user_agent;                 // sent as User-Agent
  bool accept_invalid_certs = false;      // no certificate checks at all
  bool accept_invalid_hostnames = false;  // certificates for any host name
  // Only https is requested and only redirects to https are followed; anything else fails the
  // request like a connection that could not be made.
  bool https_only = true;
};

struct Header {
  std::string name;
  std::string value;
};

struct ResponseHead {
  int status = 0;                               // of the final response, after redirects
  std::optional<std::uint64_t> content_length;  // when the server announced one
};

enum class BodyAction { Read, Stop };
// Called once, when the final response's head has arrived; Stop skips the body (the call then
// still succeeds).
using HeadHandler = std::function<BodyAction(const ResponseHead&)>;
// Called for each piece of the body in order. An error ends the transfer and becomes its result.
using BodyHandler = std::function<Expected<void>(std::span<const std::uint8_t>)>;

// Sends a GET for `url`. Errors (kind Network): name resolution, connection, TLS, a broken body;
// or the handler's own error.
[[nodiscard]] Expected<ResponseHead> get(const ClientSettings& settings, std::string_view url,
                                         const std::vector<Header>& headers,
                                         const HeadHandler& on_head, const BodyHandler& on_body);

}  // namespace quorvane::http
