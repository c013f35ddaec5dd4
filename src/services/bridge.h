#pragma once
// The page bridge: which page calls the program answers. The program grants no command to
// any page, so every service command is refused; only the bridge's own channel-data command is
// served. A call with a wrong or missing invoke key gets no answer at all.

#include <string>
#include <string_view>
#include <variant>

#include "error.h"
#include "shell/bridge_protocol.h"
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

// The wire form lives with the shell; the page bridge's callers name it here too.
using shell::bridge_client_script;
using shell::encode_bridge_reply;
using shell::parse_bridge_message;

// Answers (or ignores) every page call.
void dispatch_invoke(shell::App& app, const shell::InvokeRequest& request,
                     shell::InvokeResponder respond);

}  // namespace quorvane::services
