#include <chrono>
#include <random>

#include "platform/os.h"
#include "shell/shell.h"

namespace quorvane::shell {

std::string make_invoke_key() {
  unsigned char bytes[16] = {};
  if (!os::random_bytes(bytes, sizeof bytes)) {
    // The key keeps stray page calls out; without the system's generator, the library's and the
    // clock's are still unknown to the page.
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(
                           std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 generator(seed);
    for (auto& b : bytes)
      b = static_cast<unsigned char>(generator());
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

}  // namespace quorvane::shell
