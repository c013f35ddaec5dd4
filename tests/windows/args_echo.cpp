// Helper for os_test: writes what the platform layer reports of this process's command line and
// working directory to the file named by QUORVANE_ECHO_FILE, as the hand-over payload lays them
// out (working directory, then each argument after a NUL).
#include <cstdlib>
#include <fstream>

#include "os/os.h"

int main() {
  const char* target = std::getenv("QUORVANE_ECHO_FILE");
  if (target == nullptr)
    return 2;
  std::ofstream out(target, std::ios::binary);
  out << quorvane::os::current_directory().value_or("<none>");
  for (const auto& arg : quorvane::os::command_line())
    out << '\0' << arg;
  return out ? 0 : 1;
}
