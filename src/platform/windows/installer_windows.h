#pragma once
// The Windows side of starting an installer, exposed for its tests.

#include <string>

#include "error.h"

namespace quorvane::os {

// The failure message for a ShellExecuteW result of 32 or below: fixed texts for the shell's own
// codes, the system's text for the error numbers it passes through (2, 3, 5, 8, 11).
std::string shell_execute_error(int result);

// The security descriptor, in SDDL, that make_new_directory gives the update folder: a protected
// access list (nothing inherited from the parent, which may be C:\Windows\Temp where every user
// may create files) with one entry, full access for the current user.
Expected<std::wstring> owner_only_sddl();

}  // namespace quorvane::os
