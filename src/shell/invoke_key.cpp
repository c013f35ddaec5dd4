#include "os/os.h"
#include "shell/shell.h"

namespace quorvane::shell {

Expected<std::string> make_invoke_key() {
  unsigned char bytes[16] = {};
  // A key from a weaker generator would be guessable by a page; without the system's generator the
  // program does not start.
  if (auto r = os::random_bytes(bytes, sizeof bytes); !r)
    return fail(r.error().kind, "no invoke key: " + r.error().message);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

}  // namespace quorvane::shell
