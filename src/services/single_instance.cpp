// The single-instance service. The first instance keeps the lock and listens; a second one hands
// its working directory and arguments over and ends before anything else starts.

#include <memory>

#include "os/instance_channel.h"
#include "os/os.h"
#include "services/handover_payload.h"
#include "services/single_instance.h"

namespace quorvane::services {
namespace {

class SingleInstanceService final : public shell::Service {
 public:
  explicit SingleInstanceService(HandoverCallback on_handover)
      : on_handover_(std::move(on_handover)) {}

  std::string_view name() const override { return "single-instance"; }

  Expected<void> initialize(shell::App& app) override {
    const auto names = os::instance_names(app.config().identifier);
    auto lock = os::acquire_instance_lock(names);
    // Without a lock there is no way to tell first from second; the program still opens.
    if (!lock)
      return {};
    if (!*lock) {
      const std::string payload =
          encode_handover(os::current_directory().value_or(""), os::command_line());
      // Delivered or not, a second instance has nothing more to do.
      (void)os::send_handover(names, HANDOVER_KIND, payload);
      os::exit_process(0);
    }
    lock_ = std::move(*lock);
    auto endpoint = os::open_handover_endpoint(
        names,
        [&app, callback = on_handover_](std::uint64_t kind, std::string_view payload) {
          auto handover = decode_handover(kind, payload);
          if (handover && callback)
            callback(app, handover->args, handover->working_directory);
        },
        [&app](std::function<void()> task) { app.post_task(std::move(task)); });
    if (endpoint)
      endpoint_ = std::move(*endpoint);
    return {};
  }

 private:
  HandoverCallback on_handover_;
  // Destroyed in reverse order: the endpoint closes before the lock is let go.
  std::unique_ptr<os::InstanceLock> lock_;
  std::unique_ptr<os::HandoverEndpoint> endpoint_;
};

}  // namespace

std::unique_ptr<shell::Service> make_single_instance_service(HandoverCallback on_handover) {
  return std::make_unique<SingleInstanceService>(std::move(on_handover));
}

}  // namespace quorvane::services
