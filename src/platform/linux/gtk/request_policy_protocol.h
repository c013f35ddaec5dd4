#pragma once
// What the program and its web-process extension (web_extension/request_policy.cpp) say to each
// other. The extension decides each top-level request of a page before it is sent; the program
// keeps the last word and performs every effect.
//
// - Initialisation data and the message NAVIGATION_INPUTS_MESSAGE, program to extension:
//   "(sb)", the site URL and the payment flag; sent again whenever either changes.
// - NAVIGATION_REFUSED_MESSAGE, extension to the page's view: "(ss)", the URL of a top-level
//   request the extension stopped and, for a redirect hop, the URL the hop leaves ("" for a first
//   request). The program acts on it only when it matches the load the engine says is under way,
//   and then decides that URL again with its own state.
// - A refused first request is rewritten to REFUSED_URI, which the program's handler of
//   REFUSED_SCHEME fails as cancelled: the page shown and the history stay as they were.
//
// When each message is sent and acted on is decided by the gates of shell/navigation_gate.h.

#include "shell/engine_policy.h"

namespace quorvane::gtk {

inline constexpr const char* NAVIGATION_INPUTS_FORMAT = "(sb)";
inline constexpr const char* NAVIGATION_INPUTS_MESSAGE = "quorvane.navigation-inputs";
inline constexpr const char* NAVIGATION_REFUSED_MESSAGE = "quorvane.navigation-refused";
inline constexpr const char* NAVIGATION_REFUSED_FORMAT = "(ss)";
inline constexpr const char* REFUSED_SCHEME = quorvane::shell::REFUSED_SCHEME.data();
inline constexpr const char* REFUSED_URI = quorvane::shell::REFUSED_URI.data();

}  // namespace quorvane::gtk
