#pragma once
// The deep-link service's rules, apart from the service itself so they can be checked alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace quorvane::services {

// The command-line test: a deep link only when the list is the program path and exactly one
// argument that parses as an absolute URL of one of the schemes.
std::optional<url::Url> deep_link_from_args(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes);

// A deep-link event's payload: a JSON array whose every element is a string that parses as an
// absolute URL. Anything else: nullopt, and the event is ignored.
std::optional<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload);

}  // namespace quorvane::services
