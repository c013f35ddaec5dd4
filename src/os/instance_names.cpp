// The names that let a second instance find the first; the same on every platform.
#include "os/instance_channel.h"

namespace quorvane::os {

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id + "-sim", id + "-sic", id + "-siw"};
}

}  // namespace quorvane::os
