#pragma once
// The page bridge: which page calls the program answers, and the text form in which calls and
// answers travel between a page's bridge client and the program. The program grants no command to
// any page, so every service command is refused; only the bridge's own channel-data command is
// served. A call with a wrong or missing invoke key gets no answer at all.

#include <string>
#include <string_view>
#include <variant>

#include "error.h"
#include "shell/shell.h"
#include "url/url.h"

namespace quorvane::services {

// The bridge's internal command that fetches the queued data of a streamed channel. Every page may
// call it; the program opens no channels, so it answers null for every one.
inline constexpr std::string_view CHANNEL_DATA_COMMAND = "plugin:__channel|fetch";

// How the bridge answers one call.
struct NoAnswer {};
struct Reject {
  std::string message;
};
struct ServeChannelData {};
using InvokeVerdict = std::variant<NoAnswer, Reject, ServeChannelData>;

// Pure: decides a call from its request, the run's key and the site URL (a page is local when its
// URL has the site's scheme, host and port).
InvokeVerdict decide_invoke(const shell::InvokeRequest& request, std::string_view run_key,
                            const url::Url& site_url);

// The relay's message: {"url": the calling document's URL, "request": the client's call as JSON
// text {"cmd", "args", "key", "callback", "error"}}. Anything else is an Invalid error (the caller
// drops it: a malformed message gets no answer either).
Expected<shell::InvokeRequest> parse_bridge_message(std::string_view text,
                                                    std::string_view window_label);
// The bridge client every page gets, with this run's invoke key filled in.
std::string bridge_client_script(std::string_view invoke_key);

// The response event's text for the page: {"id": callback (ok) or error id, "payload": value}.
std::string encode_bridge_reply(const shell::InvokeRequest& request,
                                const shell::InvokeResponse& response);

}  // namespace quorvane::services
