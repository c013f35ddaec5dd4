#pragma once
// How a page dialog says whose it is. The engine tells the program a dialog's text but not which
// frame opened it, so the web-process extension (web_extension/frame_guard.cpp) puts the asking
// origin in front of the text of every dialog a frame of another origin than the site opens:
//
//   DIALOG_ORIGIN_OPEN <the origin's ASCII serialization> DIALOG_ORIGIN_CLOSE <the page's text>
//
// (the serialization is "null" for a frame without an origin of its own, such as a data: frame).
//
// A frame cannot leave the mark out (its dialog functions are replaced before its first script
// runs), so the program (dialogs.cpp) reads the first mark only and never takes one that names the
// site: such a mark can only be text the page wrote itself. The two characters are from Unicode's
// private use area, which no page has a reason to begin a dialog with.

#include <optional>
#include <string_view>

namespace quorvane::gtk {

inline constexpr std::string_view DIALOG_ORIGIN_OPEN = "\xEE\x80\x80";   // U+E000
inline constexpr std::string_view DIALOG_ORIGIN_CLOSE = "\xEE\x80\x81";  // U+E001

struct MarkedDialogText {
  std::string_view origin;  // as written in the mark; not checked here
  std::string_view text;    // the page's text after the mark
};

// The mark at the start of a dialog's text, if there is one; views into message.
inline std::optional<MarkedDialogText> split_dialog_origin(std::string_view message) {
  if (!message.starts_with(DIALOG_ORIGIN_OPEN))
    return std::nullopt;
  message.remove_prefix(DIALOG_ORIGIN_OPEN.size());
  const auto end = message.find(DIALOG_ORIGIN_CLOSE);
  if (end == std::string_view::npos)
    return std::nullopt;
  return MarkedDialogText{message.substr(0, end), message.substr(end + DIALOG_ORIGIN_CLOSE.size())};
}

}  // namespace quorvane::gtk
