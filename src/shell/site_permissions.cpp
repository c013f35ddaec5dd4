/*
 * Decides and remembers per-origin answers to page permission requests. The FEATURES table ties
 * each Feature to its file key and prompt wording. PermissionStore keeps answers keyed by
 * serialized origin, then feature key. load() fills the map once at construction, and remember()
 * updates it and rewrites the whole file.
 */
#include "shell/site_permissions.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "os/os.h"

namespace quorvane::shell {
namespace {

struct FeatureInfo {
  Feature feature;
  const char* key;    // in the file, and the name a page's permission query uses
  const char* wants;  // completes "<site> wants to ..."
};

constexpr FeatureInfo FEATURES[] = {
    {Feature::Notifications, "notifications", "show notifications"},
    {Feature::Geolocation, "geolocation", "know your location"},
    {Feature::Camera, "camera", "use your camera"},
    {Feature::Microphone, "microphone", "use your microphone"},
    {Feature::ClipboardRead, "clipboard-read", "see text and images copied to the clipboard"},
};

// Every Feature value has a row, so the loop finds it; the first row is only a fallback.
const FeatureInfo& info(Feature feature) {
  for (const auto& f : FEATURES) {
    if (f.feature == feature)
      return f;
  }
  return FEATURES[0];
}

// Far beyond what one site's answers take; a larger file is not ours.
constexpr std::streamsize MAX_FILE_BYTES = 256 * 1024;

std::string shown(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<Feature> feature_named(std::string_view key) {
  for (const auto& f : FEATURES) {
    if (key == f.key)
      return f.feature;
  }
  return std::nullopt;
}

std::string permission_prompt_text(const url::Origin& site, const std::vector<Feature>& features) {
  std::string wants;
  // Only camera then microphone, in that order, reads as one phrase; any other list uses the first
  // feature's wording alone, and an empty list leaves nothing after "wants to".
  if (features.size() == 2 && features[0] == Feature::Camera && features[1] == Feature::Microphone)
    wants = "use your camera and microphone";
  else if (!features.empty())
    wants = info(features.front()).wants;
  std::string label(site.host());
  // Example: host app.example with port 8443 asking for Camera gives "app.example:8443 wants to
  // use your camera".
  if (site.port())
    label += ":" + std::to_string(*site.port());
  return label + " wants to " + wants;
}

bool is_site_origin(const std::optional<url::Origin>& site,
                    const std::optional<url::Origin>& origin) {
  return site && origin && origin->same_origin(*site);
}

std::optional<url::Origin> origin_of(const char* url_text) {
  if (url_text == nullptr)
    return std::nullopt;
  auto parsed = url::parse(url_text);
  if (!parsed)
    return std::nullopt;
  return parsed->origin();
}

PermissionStore::PermissionStore(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {
  if (file_)
    load();
}

std::optional<Answer> PermissionStore::find(const url::Origin& origin, Feature feature) const {
  auto by_origin = answers_.find(origin.serialize());
  if (by_origin == answers_.end())
    return std::nullopt;
  auto it = by_origin->second.find(info(feature).key);
  if (it == by_origin->second.end())
    return std::nullopt;
  return it->second;
}

std::optional<Answer> PermissionStore::combined(const url::Origin& origin,
                                                const std::vector<Feature>& features) const {
  // An empty list counts as all allowed. A Block ends the scan even after an unasked feature:
  // Allow, unasked, Block gives Block; Allow, unasked gives nullopt.
  bool all_allowed = true;
  for (Feature f : features) {
    auto a = find(origin, f);
    if (a == Answer::Block)
      return Answer::Block;
    if (a != Answer::Allow)
      all_allowed = false;
  }
  return all_allowed ? std::optional<Answer>(Answer::Allow) : std::nullopt;
}

void PermissionStore::remember(const url::Origin& origin, Feature feature, Answer answer) {
  answers_[origin.serialize()][info(feature).key] = answer;
  if (!file_)
    return;
  // The file is rebuilt from the whole map, not patched; a failed write is only reported.
  nlohmann::json origins = nlohmann::json::object();
  for (const auto& [name, features] : answers_) {
    nlohmann::json entry = nlohmann::json::object();
    for (const auto& [key, a] : features)
      entry[key] = a == Answer::Allow ? "allow" : "block";
    origins[name] = std::move(entry);
  }
  nlohmann::json root = {{"origins", std::move(origins)}};
  if (auto r = os::replace_file_atomically(*file_, root.dump(2) + "\n"); !r)
    std::fprintf(stderr, "site permissions: cannot save %s: %s\n", shown(*file_).c_str(),
                 r.error().message.c_str());
}

void PermissionStore::load() {
  std::ifstream in(*file_, std::ios::binary);
  if (!in)
    return;
  // Reading one byte past the limit tells a file of exactly the limit from a larger one without
  // reading all of it.
  std::string text(MAX_FILE_BYTES + 1, '\0');
  in.read(text.data(), MAX_FILE_BYTES + 1);
  if (in.gcount() > MAX_FILE_BYTES) {
    std::fprintf(stderr, "site permissions: %s is too large; nothing is remembered\n",
                 shown(*file_).c_str());
    return;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Invalid JSON yields a discarded value instead of throwing, which then fails the is_object
  // check.
  auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object() || !root.contains("origins") || !root["origins"].is_object()) {
    std::fprintf(stderr, "site permissions: %s is not readable; nothing is remembered\n",
                 shown(*file_).c_str());
    return;
  }
  for (const auto& [name, features] : root["origins"].items()) {
    auto parsed = url::parse(name);
    // A bad entry is skipped alone; the rest of the file still loads.
    if (!parsed || parsed->origin().is_opaque() || !features.is_object())
      continue;
    // Serializing the parsed origin drops any path, so the key matches what find() builds.
    const std::string origin = parsed->origin().serialize();
    for (const auto& [key, value] : features.items()) {
      // Dropped entries are not written back by a later remember().
      if (!feature_named(key) || !value.is_string())
        continue;
      const auto& text_value = value.get_ref<const std::string&>();
      if (text_value == "allow")
        answers_[origin][key] = Answer::Allow;
      else if (text_value == "block")
        answers_[origin][key] = Answer::Block;
    }
  }
}

}  // namespace quorvane::shell
