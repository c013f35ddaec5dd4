#pragma once
// Site permissions: what a page of the site's origin may use (notifications, the location, the
// camera, the microphone, the clipboard) once the user has answered, remembered per origin in the
// browser profile. Pages of any other origin are refused without a prompt; an engine adapter asks
// the user and carries the answers, this file decides everything else.
//
// Remembered answers live in "site-permissions.json" in the profile's engine folder:
//   {"origins": {"https://app.example": {"notifications": "allow", "geolocation": "block"}}}
// A file that cannot be read or parsed means nothing is remembered; entries of unknown features or
// answers are skipped. The file is replaced whole on every change.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace quorvane::shell {

enum class Feature { Notifications, Geolocation, Camera, Microphone, ClipboardRead };
enum class Answer { Allow, Block };

inline constexpr const char* SITE_PERMISSIONS_FILE_NAME = "site-permissions.json";

// The feature a page's permission query and the file name: "notifications", "geolocation",
// "camera", "microphone", "clipboard-read"; nullopt for any other name.
std::optional<Feature> feature_named(std::string_view key);

// "<site> wants to ..." for the features one request asks for (camera and microphone together
// read as one); the site as its host, with the port when it is not the scheme's default.
std::string permission_prompt_text(const url::Origin& site, const std::vector<Feature>& features);

class PermissionStore {
 public:
  // Reads the file, if any; no file: the answers live for this run only.
  explicit PermissionStore(std::optional<std::filesystem::path> file);

  std::optional<Answer> find(const url::Origin& origin, Feature feature) const;
  // For a request of several features: Block if any is blocked, Allow if all are allowed, nothing
  // while one is still to be asked.
  std::optional<Answer> combined(const url::Origin& origin,
                                 const std::vector<Feature>& features) const;
  // Remembers the answer and writes the file; a failed write keeps the answer for this run.
  void remember(const url::Origin& origin, Feature feature, Answer answer);

 private:
  void load();

  std::optional<std::filesystem::path> file_;
  std::map<std::string, std::map<std::string, Answer, std::less<>>, std::less<>> answers_;
};

// Whether origin is the site's: only the site's pages are ever asked for or given a permission.
bool is_site_origin(const std::optional<url::Origin>& site,
                    const std::optional<url::Origin>& origin);

// The origin of the URL an engine reports as text; none for no text or a URL that does not parse
// (which then never counts as the site's).
std::optional<url::Origin> origin_of(const char* url_text);

}  // namespace quorvane::shell
