#include "services/handover_payload.h"

namespace quorvane::services {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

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
  handover.working_directory = std::move(fields.front());
  handover.args.assign(std::make_move_iterator(fields.begin() + 1),
                       std::make_move_iterator(fields.end()));
  return handover;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one, which excludes
    // overlong forms, surrogates and values above U+10FFFF.
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0)
        lower = 0xA0;
      if (lead == 0xED)
        upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0)
        lower = 0x90;
      if (lead == 0xF4)
        upper = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < needed; ++k, ++j) {
      if (j >= n || p[j] < lower || p[j] > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      // The maximal subpart read so far becomes one replacement character; the byte that broke
      // the sequence is read again as the start of the next one.
      out += REPLACEMENT;
    }
    i = j;
  }
  return out;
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
