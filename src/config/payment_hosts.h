#pragma once
// The payment provider's hosts: a value of the compiled-in configuration that only the navigation
// policy reads. Apart from AppConfig so that the policy, which the web-process extension compiles
// on its own, needs nothing else of the configuration, and so that only the policy's users are
// rebuilt when a build names other hosts.

#include <span>
#include <string_view>

#include "build_settings.h"

namespace quorvane::config {

// Compared with a URL's host exactly, so written in lower case. The release build names the
// provider's checkout and billing hosts, development and test builds the loopback addresses their
// local stand-ins answer on.
inline constexpr std::span<const std::string_view> PAYMENT_HOSTS = build::PAYMENT_HOSTS;

}  // namespace quorvane::config
