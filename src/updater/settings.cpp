/*
 * Turns the configuration's updater section into UpdateSettings and answers whether a public key
 * is configured. read_update_settings parses each endpoint URL, copies the remaining options, and
 * then refuses any endpoint whose scheme is not https unless the insecure-transport option is set.
 * has_public_key treats a key made only of Unicode White_Space as absent, using has_content's own
 * UTF-8 decoding.
 */
#include "updater/settings.h"

#include <string>

namespace quorvane::updater {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when text holds a code point other than White_Space. Bytes that do not form a code point
// count as content: they are not white space.
bool has_content(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the leading byte's high bits, and the code point is then built six
    // bits per continuation byte: "\xC2\xA0" gives (0x02 << 6) | 0x20 = 0xA0, a white-space code
    // point, so it is not content. A truncated sequence or a bad continuation byte returns true at
    // once.
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > text.size())
      return true;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80)
        return true;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_white_space(c))
      return true;
    i += len;
  }
  return false;
}

Error settings_error(const std::string& detail) {
  return Error(ErrorKind::Config, "invalid configuration of the `updater` plugin entry: " + detail);
}

}  // namespace

Expected<UpdateSettings> read_update_settings(const config::UpdaterSection& section) {
  UpdateSettings settings;
  // The first endpoint that does not parse ends the read, with its text and the parser's reason
  // quoted in the error; the endpoints that parse keep their configured order.
  for (const auto& text : section.endpoints) {
    auto parsed = url::parse(text);
    if (!parsed)
      return std::unexpected(
          settings_error("invalid URL in `endpoints`: \"" + text + "\": " + parsed.error().reason));
    settings.endpoints.push_back(std::move(*parsed));
  }
  settings.pubkey = section.pubkey;
  settings.install_mode = section.windows.install_mode;
  settings.installer_args = section.windows.installer_args;
  settings.dangerous_insecure_transport_protocol = section.dangerous_insecure_transport_protocol;
  settings.dangerous_accept_invalid_certs = section.dangerous_accept_invalid_certs;
  settings.dangerous_accept_invalid_hostnames = section.dangerous_accept_invalid_hostnames;
  settings.require_signed_version = section.require_signed_version;
  settings.allow_downgrades = section.allow_downgrades;

  // This check runs only after every endpoint has parsed, comparing the scheme as the parser
  // returns it with "https"; with the insecure option set, any parsed scheme is kept.
  if (!settings.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https")
        return std::unexpected(settings_error(std::string(INSECURE_ENDPOINT_MESSAGE)));
    }
  }
  return settings;
}

bool has_public_key(const config::UpdaterSection& section) {
  // An empty or white-space-only key, such as " \n", reports false.
  return has_content(section.pubkey);
}

}  // namespace quorvane::updater
