// Page calls reach the dispatcher with any command name and any arguments a page can send. A call
// with the wrong key gets no answer; any other call gets exactly one, and only the bridge's own
// channel-data command is ever answered with success. Input: the command name, a NUL, a byte that
// picks the key and the calling page, then the arguments as JSON (or, if not JSON, as a string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "services/bridge.h"
#include "support/recording_app.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  static const url::Url site = *url::parse("https://app.quorvane.example/");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos || split + 1 >= input.size())
    return 0;
  const auto selector = static_cast<unsigned char>(input[split + 1]);
  const std::string_view args_text = input.substr(split + 2);

  shell::InvokeRequest request;
  request.command = std::string(input.substr(0, split));
  request.args = nlohmann::json::parse(args_text, nullptr, /*allow_exceptions=*/false);
  if (request.args.is_discarded())
    request.args = std::string(args_text);
  // Mostly the right key: a wrong one only shows that nothing answers.
  using namespace std::string_view_literals;
  static constexpr std::string_view keys[] = {"key"sv, "key"sv, "key"sv, ""sv, "kez"sv, "key\0x"sv};
  request.key = std::string(keys[selector % 6]);
  static const char* const pages[] = {"https://app.quorvane.example/manager",
                                      "https://evil.example/", "https://app.quorvane.example:444/",
                                      "data:text/html,x", "not a url"};
  request.page_url = pages[(selector / 6) % 5];
  request.callback = selector;
  request.error = selector + 1u;
  request.window_label = "main";

  const bool right_key = request.key == "key";
  const auto verdict = services::decide_invoke(request, "key", site);
  if (std::holds_alternative<services::NoAnswer>(verdict) == right_key)
    std::abort();
  if (std::holds_alternative<services::ServeChannelData>(verdict) &&
      request.command != services::CHANNEL_DATA_COMMAND)
    std::abort();

  test::RecordingApp app;
  int answers = 0;
  services::dispatch_invoke(app, request, [&](shell::InvokeResponse response) {
    ++answers;
    if (response.ok && request.command != services::CHANNEL_DATA_COMMAND)
      std::abort();
    const std::string reply = services::encode_bridge_reply(request, response);
    if (nlohmann::json::parse(reply, nullptr, false).is_discarded())
      std::abort();
  });
  if (answers != (right_key ? 1 : 0))
    std::abort();
  return 0;
}
