// What a deep link does: a sign-in callback opens the site's "/callback" page with the sign-in's
// result; an "open" link brings the window forward.

#include "app/deep_link_handling.h"

#include <algorithm>
#include <set>

#include "app/main_window.h"
#include "services/deep_link.h"

namespace quorvane::app {
namespace {

bool is_callback_key(const std::string& name) {
  return std::any_of(std::begin(CALLBACK_QUERY_KEYS), std::end(CALLBACK_QUERY_KEYS),
                     [&](const char* key) { return name == key; });
}

// The pairs the site may see, each name's first occurrence only, in order of appearance. "state"
// and the rest stay in the browser that started the sign-in.
url::FormPairs callback_pairs(const url::Url& link) {
  url::FormPairs kept;
  std::set<std::string> seen;
  for (auto& [name, value] : url::parse_form_urlencoded(link.query().value_or(""))) {
    if (is_callback_key(name) && seen.insert(name).second)
      kept.emplace_back(std::move(name), std::move(value));
  }
  return kept;
}

bool has_result(const url::FormPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return (pair.first == "code" || pair.first == "error") && !pair.second.empty();
  });
}

}  // namespace

void handle_deep_links(shell::App& app, const std::vector<url::Url>& urls,
                       const std::string& scheme, const url::Url& site_url) {
  // Exact comparisons: the host of a URL of our own scheme keeps the case it was written in.
  for (const auto& link : urls) {
    if (link.scheme() != scheme || link.host() != "callback")
      continue;
    if (const std::string path = link.path(); !path.empty() && path != "/")
      continue;
    const url::FormPairs pairs = callback_pairs(link);
    if (!has_result(pairs))
      continue;
    auto target = url::parse("/callback", site_url);
    if (!target)
      continue;
    target->set_query(url::serialize_form_urlencoded(pairs));
    navigate_main_window(app, *target);
    bring_main_window_to_front(app);
    return;
  }
  for (const auto& link : urls) {
    if (link.scheme() == scheme && link.host() == "open") {
      bring_main_window_to_front(app);
      return;
    }
  }
}

void handle_handover(shell::App& app, const std::vector<std::string>& args,
                     const std::string& /*working_directory*/) {
  services::examine_handover_args(app, args);
  bring_main_window_to_front(app);
}

}  // namespace quorvane::app
