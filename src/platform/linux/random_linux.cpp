/*
 * Fills a buffer from the kernel's random source with getrandom, looping because one call may
 * return fewer bytes than were asked for.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "os/os.h"

namespace quorvane::os {

Expected<void> random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      // A call cut off by a signal is simply repeated.
      if (errno == EINTR)
        continue;
      return fail(ErrorKind::Io, std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quorvane::os
