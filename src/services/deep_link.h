#pragma once
// The deep-link service, and its rules on their own so they can be checked alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::services {

// The command-line test: a deep link only when the list is the program path and exactly one
// argument that parses as an absolute URL of one of the schemes.
std::optional<url::Url> deep_link_from_args(const std::vector<std::string>& args,
                                            const std::vector<std::string>& schemes);

// A deep-link event's payload: a JSON array whose every element is a string that parses as an
// absolute URL. Anything else: nullopt, and the event is ignored.
std::optional<std::vector<url::Url>> parse_deep_link_payload(std::string_view payload);

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";
std::unique_ptr<shell::Service> make_deep_link_service();
// The deep links the process was started with (nullopt: none).
Expected<std::optional<std::vector<url::Url>>> current_deep_links(shell::App& app);
// Listens for "deep-link://new-url"; handler gets each valid batch.
void on_deep_links(shell::App& app, std::function<void(const std::vector<url::Url>&)> handler);
// Examines a hand-over's arguments (program path first); announces a deep link if it is one.
void examine_handover_args(shell::App& app, const std::vector<std::string>& args);

}  // namespace quorvane::services
