/*
 * Fetches the release manifest for an Updater and decides whether it offers an update.
 * build_updater fills an Updater from the settings and the app config. check_for_update tries the
 * configured endpoints in order: it fills the placeholders in each URL through
 * expand_endpoint_url, reads at most MAX_MANIFEST_BYTES through a client made by
 * build_update_client, and then parses and reads the manifest. The first endpoint that yields a
 * valid manifest ends the search. Its version is compared with the current one, and the matching
 * platform entry becomes the returned UpdateInfo.
 */
#include "updater/check.h"

#include <string>

#include "updater/manifest.h"
#include "updater/semver.h"
#include "updater/settings.h"

namespace quorvane::updater {
namespace {

constexpr std::string_view USER_AGENT = "quorvane-updater/1.0";
// A manifest is a few hundred bytes of JSON; this leaves room for long release notes while keeping
// a hostile or broken server from filling the memory of the update thread.
constexpr std::uint64_t MAX_MANIFEST_BYTES = std::uint64_t{1} << 20;

// Replaces each occurrence of `from` and resumes the search after the inserted text, so a value
// that contains the marker is not expanded again by this call. Every marker passed here is
// non-empty, which the loop needs in order to move forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Control characters, "+", DEL and every byte outside ASCII, so "1.2.3+7" becomes "1.2.3%2B7".
std::string encode_version(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Each such byte becomes % and two uppercase hex digits, high nibble first: '+' is 0x2B, so it
    // is written as %2B. Every other printable ASCII byte is copied unchanged.
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Refuses an empty endpoint list, and an executable path with no parent folder, before copying
// anything. The Updater keeps its own copy of the settings and of the app's version and product
// name.
Expected<Updater> build_updater(const UpdateSettings& settings, const config::AppConfig& config) {
  if (settings.endpoints.empty())
    return fail(ErrorKind::Update, "Updater does not have any endpoints set.");
  auto executable = os::executable_path();
  if (!executable)
    return std::unexpected(executable.error());
  if (!executable->has_parent_path())
    return fail(ErrorKind::Update, "Failed to determine updater package extract path.");
  Updater updater;
  updater.settings = settings;
  updater.current_version = config.version;
  updater.product_name = config.product_name;
  updater.platform = os::update_platform();
  return updater;
}

Expected<url::Url> expand_endpoint_url(const url::Url& endpoint, const Updater& updater) {
  // Placeholders are matched in the URL's href text, where the braces may already appear
  // percent-encoded, so each one is listed in both forms. The version is encoded first so that its
  // '+' and any non-ASCII bytes enter the URL percent-encoded.
  std::string text = endpoint.href();
  std::string version = encode_version(updater.current_version.to_string());
  // A platform with no package kind fills the bundle_type placeholder with "unknown".
  std::string kind = updater.platform.package_kind.value_or("unknown");
  const std::pair<std::string_view, const std::string*> markers[] = {
      {"%7B%7Bcurrent_version%7D%7D", &version},
      {"%7B%7Btarget%7D%7D", &updater.platform.target},
      {"%7B%7Barch%7D%7D", &updater.platform.arch},
      {"%7B%7Bbundle_type%7D%7D", &kind},
      {"{{current_version}}", &version},
      {"{{target}}", &updater.platform.target},
      {"{{arch}}", &updater.platform.arch},
      {"{{bundle_type}}", &kind},
  };
  for (const auto& [marker, value] : markers)
    replace_all(text, marker, *value);
  // The filled text is parsed again. A failure is an Invalid error quoting the expanded URL, and
  // check_for_update stops at it without trying further endpoints.
  auto parsed = url::parse(text);
  if (!parsed)
    return fail(ErrorKind::Invalid,
                "invalid endpoint URL \"" + text + "\": " + parsed.error().reason);
  return std::move(*parsed);
}

http::ClientSettings build_update_client(bool accept_invalid_certs, bool accept_invalid_hostnames,
                                         bool allow_insecure_transport) {
  // The last setting is the negation of allow_insecure_transport, which gives the https-only
  // default that the header describes.
  return http::ClientSettings{std::string(USER_AGENT), accept_invalid_certs,
                              accept_invalid_hostnames, !allow_insecure_transport};
}

Expected<std::optional<UpdateInfo>> check_for_update(const Updater& updater) {
  const std::vector<http::Header> headers = {{"Accept", "application/json"}};
  std::optional<Error> remembered;
  std::optional<Manifest> manifest;
  const auto client = build_update_client(updater.settings.dangerous_accept_invalid_certs,
                                          updater.settings.dangerous_accept_invalid_hostnames,
                                          updater.settings.dangerous_insecure_transport_protocol);
  // `remembered` holds the error of the latest failed endpoint and is cleared once one succeeds.
  // So the check fails with an error only when no endpoint gave a manifest and at least one
  // produced an error. An endpoint answering with a non-2xx status leaves it untouched.
  for (const auto& endpoint : updater.settings.endpoints) {
    auto url = expand_endpoint_url(endpoint, updater);
    if (!url)
      return std::unexpected(url.error());
    std::string body;
    const Error too_large(ErrorKind::Network, "error reading the response body for url (" +
                                                  url->href() + "): larger than " +
                                                  std::to_string(MAX_MANIFEST_BYTES) +
                                                  " bytes, the most a manifest may have");
    bool announced_too_large = false;
    auto head = http::get(
        client, url->href(), headers,
        [&announced_too_large](const http::ResponseHead& head) {
          // A 204 is not counted as success here, so its body is never read; the status itself is
          // handled after the request.
          bool success = head.status >= 200 && head.status <= 299 && head.status != 204;
          // Refused before a byte of the body is read when the server says how much is coming.
          announced_too_large =
              success && head.content_length && *head.content_length > MAX_MANIFEST_BYTES;
          return success && !announced_too_large ? http::BodyAction::Read : http::BodyAction::Stop;
        },
        [&body, &too_large](std::span<const std::uint8_t> piece) -> Expected<void> {
          // Otherwise the transfer is ended as soon as the body grows past the bound.
          if (piece.size() > MAX_MANIFEST_BYTES - body.size())
            return std::unexpected(too_large);
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return {};
        });
    // A refusal from the head callback still leaves a successful head, so it is turned into the
    // same too_large error here.
    if (head && announced_too_large)
      head = std::unexpected(too_large);
    if (!head) {
      remembered = head.error();
      continue;
    }
    // A 204 means no update and ends the whole check at once, even when later endpoints remain.
    if (head->status == 204)
      return std::nullopt;
    if (head->status < 200 || head->status > 299)
      continue;
    // parse_manifest_json reports text that is not JSON as a Network error, which aborts the
    // check. A repeated key is an Update error and, like a failed read_manifest, only moves the
    // search on to the next endpoint.
    auto json = parse_manifest_json(body);
    if (!json && json.error().kind == ErrorKind::Network)
      return std::unexpected(json.error());  // not JSON at all
    if (!json) {
      remembered = json.error();  // JSON, but not a manifest
      continue;
    }
    auto read = read_manifest(*json);
    if (!read) {
      remembered = read.error();
      continue;
    }
    remembered.reset();
    manifest = std::move(*read);
    break;
  }
  if (remembered)
    return std::unexpected(*remembered);
  if (!manifest)
    return fail(ErrorKind::Update, "Could not fetch a valid release JSON from the remote");

  // When is_update, given allow_downgrades, rejects the announced version, the result is no update
  // rather than an error.
  if (!is_update(manifest->version, updater.current_version, updater.settings.allow_downgrades))
    return std::nullopt;
  // The platform entry is looked up only after the version check, so a manifest with no entry for
  // this platform is not an error when it announces no update.
  auto entry = select_platform_entry(*manifest, platform_keys(updater.platform));
  if (!entry)
    return std::unexpected(entry.error());

  // on_before_exit and relaunch_after_install keep their defaults. The certificate, hostname and
  // transport choices are copied so the download builds the same client settings as the check.
  UpdateInfo info;
  info.current_version = updater.current_version.to_string();
  info.version = manifest->version.to_string();
  info.download_url = entry->url.href();
  info.signature = entry->signature;
  info.notes = manifest->notes;
  info.pub_date = manifest->pub_date;
  info.accept_invalid_certs = updater.settings.dangerous_accept_invalid_certs;
  info.accept_invalid_hostnames = updater.settings.dangerous_accept_invalid_hostnames;
  info.allow_insecure_transport = updater.settings.dangerous_insecure_transport_protocol;
  info.install_mode = updater.settings.install_mode;
  info.installer_args = updater.settings.installer_args;
  info.product_name = updater.product_name;
  info.pubkey = updater.settings.pubkey;
  info.require_signed_version = updater.settings.require_signed_version;
  return info;
}

}  // namespace quorvane::updater
