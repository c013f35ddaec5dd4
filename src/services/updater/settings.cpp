/*
 * Validates the updater section of the configuration and turns it into UpdateSettings, stopping at
 * the first problem with a Config error that names the field. read_update_settings reads endpoints
 * as URLs, requires pubkey, then reads the Windows install mode and installer arguments. It reads
 * the boolean switches through read_bool, which uses find_key to accept either camel-case or
 * kebab-case keys. The https check on endpoints runs last, because
 * dangerousInsecureTransportProtocol may lift it.
 */
#include <string>

#include "services/updater/updater.h"

namespace quorvane::updater {
namespace {

Error settings_error(const std::string& detail) {
  return Error(ErrorKind::Config, "invalid configuration of the `updater` plugin entry: " + detail);
}

// The value of a key that may also be written in kebab case; both forms at once is an error.
Expected<const nlohmann::json*> find_key(const nlohmann::json& section, const char* camel,
                                         const char* kebab) {
  auto a = section.find(camel);
  // With kebab null, only the camel form is looked up.
  auto b = kebab ? section.find(kebab) : section.end();
  // Both spellings at once, such as allowDowngrades and allow-downgrades, are rejected even when
  // their values agree.
  if (a != section.end() && b != section.end())
    return std::unexpected(settings_error(std::string("duplicate field `") + camel + "`"));
  if (a != section.end())
    return &*a;
  if (b != section.end())
    return &*b;
  // nullptr means the key is absent, which is not an error.
  return nullptr;
}

Expected<void> read_bool(const nlohmann::json& section, const char* camel, const char* kebab,
                         bool& out) {
  auto value = find_key(section, camel, kebab);
  if (!value)
    return std::unexpected(value.error());
  // An absent key leaves out untouched, so the field keeps the value it already had.
  if (!*value)
    return {};
  if (!(*value)->is_boolean())
    return std::unexpected(settings_error(std::string("invalid type for `") + camel +
                                          "`: expected a boolean, found " + (*value)->type_name()));
  out = (*value)->get<bool>();
  return {};
}

Expected<std::vector<std::string>> read_string_list(const nlohmann::json& value, const char* key) {
  // Only a JSON array qualifies; a single string or a null is rejected too.
  if (!value.is_array())
    return std::unexpected(settings_error(std::string("invalid type for `") + key +
                                          "`: expected a list of strings, found " +
                                          value.type_name()));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string())
      return std::unexpected(settings_error(std::string("invalid type in `") + key +
                                            "`: expected a string, found " + item.type_name()));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Keys not named below are ignored.
Expected<UpdateSettings> read_update_settings(const nlohmann::json& section) {
  if (!section.is_object())
    return std::unexpected(
        settings_error(std::string("expected an object, found ") + section.type_name()));
  UpdateSettings settings;

  // endpoints is optional; when present, each element must parse as a URL, and the first bad one
  // is reported with the parser's reason.
  if (auto it = section.find("endpoints"); it != section.end()) {
    auto texts = read_string_list(*it, "endpoints");
    if (!texts)
      return std::unexpected(texts.error());
    for (const auto& text : *texts) {
      auto parsed = url::parse(text);
      if (!parsed)
        return std::unexpected(settings_error("invalid URL in `endpoints`: \"" + text +
                                              "\": " + parsed.error().reason));
      settings.endpoints.push_back(std::move(*parsed));
    }
  }

  // pubkey is required: without it the section is rejected even when everything else is valid.
  auto pubkey = section.find("pubkey");
  if (pubkey == section.end())
    return std::unexpected(settings_error("missing field `pubkey`"));
  if (!pubkey->is_string())
    return std::unexpected(settings_error(std::string("invalid type for `pubkey`: expected a "
                                                      "string, found ") +
                                          pubkey->type_name()));
  settings.pubkey = pubkey->get<std::string>();

  if (auto it = section.find("windows"); it != section.end()) {
    if (!it->is_object())
      return std::unexpected(settings_error(std::string("invalid type for `windows`: expected "
                                                        "an object, found ") +
                                            it->type_name()));
    if (auto mode = it->find("installMode"); mode != it->end()) {
      // A non-string installMode becomes empty text, so it falls to the error branch, which prints
      // the raw JSON value, such as 3.
      std::string text = mode->is_string() ? mode->get<std::string>() : "";
      if (text == "basicUi")
        settings.install_mode = InstallMode::BasicUi;
      else if (text == "quiet")
        settings.install_mode = InstallMode::Quiet;
      else if (text == "passive")
        settings.install_mode = InstallMode::Passive;
      else
        return std::unexpected(settings_error(
            "invalid value for `windows.installMode`: expected one of `basicUi`, `quiet`, "
            "`passive`, found " +
            mode->dump()));
    }
    if (auto args = it->find("installerArgs"); args != it->end()) {
      auto list = read_string_list(*args, "windows.installerArgs");
      if (!list)
        return std::unexpected(list.error());
      settings.installer_args = std::move(*list);
    }
  }

  // Pairs each of the five switches with its field in settings, so one loop reads them in order
  // and returns the first error.
  struct BoolKey {
    const char* camel;
    const char* kebab;
    bool* out;
  } bools[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &settings.dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &settings.dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &settings.dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &settings.require_signed_version},
      {"allowDowngrades", "allow-downgrades", &settings.allow_downgrades},
  };
  for (const auto& key : bools) {
    if (auto ok = read_bool(section, key.camel, key.kebab, *key.out); !ok)
      return std::unexpected(ok.error());
  }

  if (!settings.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https")
        return std::unexpected(settings_error(std::string(INSECURE_ENDPOINT_MESSAGE)));
    }
  }
  return settings;
}

}  // namespace quorvane::updater
