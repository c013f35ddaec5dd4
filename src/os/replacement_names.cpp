// The names of the temporary files that a whole-file replacement writes beside its target; the
// same on every platform. Clean-up after a cut-short replacement removes only names of this exact
// shape, so a user's own "x.json.backup" or "x.json.old" beside the target is never touched.
#include <string>

#include "os/os.h"

namespace quorvane::os {
namespace {

constexpr std::string_view MARK = ".quorvane-tmp-";
constexpr std::size_t NOISE_DIGITS = 16;
constexpr char HEX[] = "0123456789abcdef";

}  // namespace

std::string replacement_temporary_name(std::string_view target_name, std::uint64_t noise) {
  std::string name(target_name);
  name += MARK;
  for (std::size_t i = 0; i < NOISE_DIGITS; ++i)
    name.push_back(HEX[(noise >> (4 * (NOISE_DIGITS - 1 - i))) & 0xF]);
  return name;
}

bool is_replacement_temporary(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + MARK.size() + NOISE_DIGITS ||
      !name.starts_with(target_name))
    return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(MARK))
    return false;
  name.remove_prefix(MARK.size());
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}

}  // namespace quorvane::os
