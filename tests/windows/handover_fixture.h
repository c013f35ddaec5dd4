#pragma once
// What the single-instance test and its sender agree on.
#include <string>
#include <string_view>

#include "os/instance_channel.h"

namespace quorvane::wintest {

// A working folder, the program path and a deep link, NUL-separated, with non-ASCII text and an
// empty argument at the end: every byte must arrive as sent.
inline constexpr char HANDOVER_BYTES[] =
    "C:\\Users\\Zo\xC3\xAB\\work dir\0Z:\\Quorvane.exe\0quorvane-desktop://callback?code=a%20b&"
    "state=\xE2\x9C\x93\0";
inline const std::string HANDOVER_PAYLOAD(HANDOVER_BYTES, sizeof HANDOVER_BYTES - 1);

inline os::InstanceNames test_instance_names(std::string_view identifier) {
  std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

}  // namespace quorvane::wintest
