// Temporary stand-ins for functions whose real definitions are still being written elsewhere.
#include "services/services.h"

namespace quorvane::services {

Expected<void> reveal_in_file_manager(const std::filesystem::path&) { return {}; }

}  // namespace quorvane::services
