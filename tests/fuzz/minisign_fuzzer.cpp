// Minisign key and signature texts from outside: the text before the first NUL is the key, the
// rest the signature. Reading and verifying must refuse or accept, never crash or read out of
// bounds, whatever the lengths and line ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/check.h"
#include "updater/minisign.h"
#include "updater/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)quorvane::updater::read_signature(input);
  (void)quorvane::updater::read_public_key(input);
  if (auto split = input.find('\0'); split != std::string_view::npos) {
    quorvane::updater::UpdateInfo info;
    info.pubkey = std::string(input.substr(0, split));
    info.signature = std::string(input.substr(split + 1));
    info.version = "1.4.0";
    info.require_signed_version = size % 2 == 0;
    static const std::uint8_t installer[] = {'M', 'Z', 0, 1, 2, 3};
    (void)quorvane::updater::verify_update_signature(info, installer);
  }
  return 0;
}
