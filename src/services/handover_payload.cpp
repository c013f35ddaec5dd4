/*
 * Encodes a second instance's working directory and arguments as one byte string, and decodes
 * either the NUL-separated form or the legacy "|"-separated one. Both directions replace invalid
 * UTF-8 with U+FFFD. Decoding splits the text into fields: the first is the working directory, the
 * rest are the arguments.
 */
#include "services/handover_payload.h"

#include "url/url.h"

namespace quorvane::services {
namespace {

// Splits text at every separator; n separators give n + 1 fields, empty ones included.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

Handover from_fields(std::vector<std::string> fields) {
  Handover handover;
  // split always returns at least one field, so front() is valid; an empty payload decodes to an
  // empty directory and no arguments.
  handover.working_directory = std::move(fields.front());
  handover.args.assign(std::make_move_iterator(fields.begin() + 1),
                       std::make_move_iterator(fields.end()));
  return handover;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  return url::utf8_replace_invalid(bytes);
}

std::string encode_handover(std::string_view working_directory,
                            const std::vector<std::string>& args) {
  std::string payload = to_valid_utf8(working_directory);
  for (const auto& arg : args) {
    payload.push_back('\0');
    payload += to_valid_utf8(arg);
  }
  return payload;
}

std::optional<Handover> decode_handover(std::uint64_t kind, std::string_view payload) {
  if (kind == HANDOVER_KIND)
    return from_fields(split(to_valid_utf8(payload), '\0'));
  if (kind == LEGACY_HANDOVER_KIND) {
    std::string_view text = payload.substr(0, payload.find('\0'));
    return from_fields(split(to_valid_utf8(text), '|'));
  }
  return std::nullopt;
}

}  // namespace quorvane::services
