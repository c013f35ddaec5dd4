// The process's own command line and working directory, and the per-user folders of this file's
// concern (browser data, temporary files).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "os/os.h"
#include "url/url.h"

namespace quorvane::os {

std::vector<std::string> command_line() {
  // main() takes no arguments (it only calls run_app), so the kernel's copy is the source.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    args.push_back(url::utf8_replace_invalid(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> current_directory() {
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return url::utf8_replace_invalid(buffer);
    }
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void harden_process() {}

}  // namespace quorvane::os
