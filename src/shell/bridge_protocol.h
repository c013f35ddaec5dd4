#pragma once
// The page-call bridge's wire form, the same for every engine: the client script each page gets,
// the relay's message that carries a call to the program, the reply that carries the answer back,
// and the invoke-key check. Which calls are answered, and how, is decided above the shell.

#include <string>
#include <string_view>

#include "error.h"
#include "shell/shell.h"

namespace quorvane::shell {

// The relay's message: {"url": the calling document's URL, "request": the client's call as JSON
// text {"cmd", "args", "key", "callback", "error"}}. Anything else is an Invalid error (the caller
// drops it: a malformed message gets no answer either).
[[nodiscard]] Expected<InvokeRequest> parse_bridge_message(std::string_view text,
                                                           std::string_view window_label);

// The bridge client every page gets, with this run's invoke key filled in.
std::string bridge_client_script(std::string_view invoke_key);

// The response event's text for the page: {"id": callback (ok) or error id, "payload": value}.
std::string encode_bridge_reply(const InvokeRequest& request, const InvokeResponse& response);

// Whether a call's key is this run's key. An empty key never matches. The comparison takes the same
// time whatever the keys hold.
bool invoke_key_matches(std::string_view sent, std::string_view run_key);

}  // namespace quorvane::shell
