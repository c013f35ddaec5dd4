/*
 * Parses and validates an update manifest in three steps that check_for_update calls in order.
 * parse_manifest_json turns the body into JSON and rejects a key repeated within one object.
 * read_manifest checks the fields and yields a Manifest in either per-platform or flat form.
 * select_platform_entry then picks the entry for this machine using the keys from platform_keys,
 * and check_rfc3339 validates pub_date along the way. Manifest problems are Update errors, while
 * text that is not JSON is a Network error.
 */
#include "updater/manifest.h"

#include <set>
#include <string>

#include "updater/semver.h"

namespace quorvane::updater {
namespace {

Error manifest_error(const std::string& detail) {
  return Error(ErrorKind::Update, detail);
}

// Reads exactly n decimal digits starting at `at` into value. Text that is too short, or any
// non-digit, gives false, and value may then hold a partial number.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size())
    return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// month must already be 1 to 12, which check_rfc3339 tests before calling. February has 29 days in
// years divisible by 4, except those divisible by 100 but not by 400: year 1900 gets 28 and year
// 2000 gets 29.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Both fields are looked up before either type is checked, so a missing field is reported ahead of
// a wrong type. The URL must parse, while the signature is kept as unchecked text. `where` names
// the object in every message.
Expected<PlatformEntry> read_entry(const nlohmann::json& json, const std::string& where) {
  if (!json.is_object())
    return std::unexpected(manifest_error("invalid type for " + where +
                                          ": expected an object, found " + json.type_name()));
  auto url = json.find("url");
  if (url == json.end())
    return std::unexpected(manifest_error("missing field `url` in " + where));
  auto signature = json.find("signature");
  if (signature == json.end())
    return std::unexpected(manifest_error("missing field `signature` in " + where));
  if (!url->is_string())
    return std::unexpected(manifest_error("invalid type for `url` in " + where +
                                          ": expected a string, found " + url->type_name()));
  if (!signature->is_string())
    return std::unexpected(manifest_error("invalid type for `signature` in " + where +
                                          ": expected a string, found " + signature->type_name()));
  auto parsed = url::parse(url->get<std::string>());
  if (!parsed)
    return std::unexpected(
        manifest_error("invalid URL for `url` in " + where + ": " + parsed.error().reason));
  return PlatformEntry{std::move(*parsed), signature->get<std::string>()};
}

}  // namespace

// Accepts exactly YYYY-MM-DD, then 'T' or 't', then hh:mm:ss and an optional fraction with at
// least one digit. It ends with 'Z', 'z' or an offset of ±hh:mm, with nothing after. Second 60 is
// allowed, and the day is checked against its month and year.
Expected<void> check_rfc3339(std::string_view s) {
  auto bad = [](const char* why) { return fail(ErrorKind::Invalid, why); };
  int year, month, day, hour, minute, second;
  // The size tests sit between the digit reads because digits guards only its own span, while s[4]
  // and s[7] need their own bounds.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day))
    return bad("expected a date of the form YYYY-MM-DD");
  if (month < 1 || month > 12)
    return bad("month out of range");
  if (day < 1 || day > days_in_month(year, month))
    return bad("day out of range");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't'))
    return bad("expected 'T' between date and time");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second))
    return bad("expected a time of the form hh:mm:ss");
  if (hour > 23 || minute > 59 || second > 60)
    return bad("time out of range");
  // Index 19 is just past the seconds.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
      ++at;
    if (at == start)
      return bad("expected digits after the decimal point");
  }
  if (at == s.size())
    return bad("missing time zone offset");
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    // For +05:30 starting at index 19, the hour digits sit at 20 and 21, the colon at 22 and the
    // minutes at 23 and 24, so `at` moves on to 25.
    if (!digits(s, at + 1, 2, oh) || s.size() < at + 4 || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, om))
      return bad("expected a time zone offset of the form +hh:mm");
    if (oh > 23 || om > 59)
      return bad("time zone offset out of range");
    at += 6;
  } else {
    return bad("expected a time zone offset");
  }
  if (at != s.size())
    return bad("trailing input after the date-time");
  return {};
}

Expected<nlohmann::json> parse_manifest_json(std::string_view body) {
  // The reader keeps the last of two equal keys without a word; the keys of every open object are
  // tracked here so that a repeated one is noticed at any depth.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  // object_start opens a new key set and object_end closes it, so each object, whether nested or
  // inside an array, is checked on its own. Only the first repeated key is kept, and returning
  // true keeps every parsed value.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty())
        open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && !repeated) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second)
        repeated = key;
    }
    return true;
  };
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body, watch);
  } catch (const nlohmann::json::exception& e) {
    // Kind Network marks text that is not JSON at all; check_for_update treats that as fatal
    // instead of moving on to the next endpoint.
    return fail(ErrorKind::Network, std::string("error decoding response body: ") + e.what());
  }
  // Checked only after a complete parse, so a syntax error anywhere takes precedence over a
  // repeated key.
  if (repeated)
    return std::unexpected(manifest_error("duplicate field `" + *repeated + "`"));
  return json;
}

Expected<Manifest> read_manifest(const nlohmann::json& json) {
  if (!json.is_object())
    return std::unexpected(manifest_error(
        std::string("invalid type: expected a release object, found ") + json.type_name()));
  Manifest manifest;

  // version and name act as one field: having both is a duplicate, and either one alone is enough.
  // A leading v is stripped before the version is parsed.
  auto version = json.find("version");
  auto name = json.find("name");
  if (version != json.end() && name != json.end())
    return std::unexpected(manifest_error("duplicate field `version`"));
  if (version == json.end())
    version = name;
  if (version == json.end())
    return std::unexpected(manifest_error("missing field `version`"));
  if (!version->is_string())
    return std::unexpected(manifest_error(std::string("invalid type for `version`: expected a "
                                                      "string, found ") +
                                          version->type_name()));
  auto parsed = parse_semver(strip_leading_v(version->get_ref<const std::string&>()));
  if (!parsed)
    return std::unexpected(manifest_error(parsed.error().message));
  manifest.version = std::move(*parsed);

  // A null notes or pub_date counts as absent.
  if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string())
      return std::unexpected(manifest_error(std::string("invalid type for `notes`: expected a "
                                                        "string, found ") +
                                            notes->type_name()));
    manifest.notes = notes->get<std::string>();
  }
  if (auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string())
      return std::unexpected(manifest_error(std::string("invalid value for `pub_date`: expected "
                                                        "a string, found ") +
                                            date->type_name()));
    const auto& text = date->get_ref<const std::string&>();
    if (auto ok = check_rfc3339(text); !ok)
      return std::unexpected(manifest_error("invalid value for `pub_date`: " + ok.error().message));
    manifest.pub_date = text;
  }

  // When platforms is present, the manifest is in per-platform form and the top-level url and
  // signature are not read at all. Every entry must be valid, not only the one for this machine.
  if (auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object())
      return std::unexpected(manifest_error(std::string("invalid type for `platforms`: expected "
                                                        "an object, found ") +
                                            platforms->type_name()));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, "platform `" + key + "`");
      if (!entry)
        return std::unexpected(entry.error());
      // The keys are already distinct, since parse_manifest_json rejects a repeated key.
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  // Without platforms, the whole object is one entry. A null url or signature gets the same
  // message as a missing one, and read_entry checks the types afterwards.
  auto url = json.find("url");
  if (url == json.end() || url->is_null())
    return std::unexpected(manifest_error("the `url` field was not set on the updater response"));
  auto signature = json.find("signature");
  if (signature == json.end() || signature->is_null())
    return std::unexpected(
        manifest_error("the `signature` field was not set on the updater response"));
  auto entry = read_entry(json, "the updater response");
  if (!entry)
    return std::unexpected(entry.error());
  manifest.flat = std::move(*entry);
  return manifest;
}

// Keys go from most specific to least. Target windows, arch x86_64 and package kind msi give
// windows-x86_64-msi and then windows-x86_64; with no package kind, only the second is produced.
std::vector<std::string> platform_keys(const os::UpdatePlatform& platform) {
  std::string base = platform.target + "-" + platform.arch;
  std::vector<std::string> keys;
  if (platform.package_kind)
    keys.push_back(base + "-" + *platform.package_kind);
  keys.push_back(base);
  return keys;
}

Expected<PlatformEntry> select_platform_entry(const Manifest& manifest,
                                              const std::vector<std::string>& keys) {
  // A flat manifest serves every platform without looking at the keys.
  if (manifest.flat)
    return *manifest.flat;
  if (manifest.platforms) {
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end())
        return it->second;
    }
  }
  // The error lists the keys tried, in order and each quoted, e.g. ["windows-x86_64-msi",
  // "windows-x86_64"].
  std::string list;
  for (const auto& key : keys)
    list += (list.empty() ? "\"" : ", \"") + key + "\"";
  return fail(ErrorKind::Update, "None of the fallback platforms `[" + list +
                                     "]` were found in the response `platforms` object");
}

}  // namespace quorvane::updater
