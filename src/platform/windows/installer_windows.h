#pragma once
// The Windows side of starting an installer, exposed for its tests.

#include <string>

namespace quorvane::os {

// The failure message for a ShellExecuteW result of 32 or below: fixed texts for the shell's own
// codes, the system's text for the error numbers it passes through (2, 3, 5, 8, 11).
std::string shell_execute_error(int result);

}  // namespace quorvane::os
