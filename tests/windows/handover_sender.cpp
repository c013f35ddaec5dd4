// Helper for single_instance_test: a second instance. Arguments: the identifier the names derive
// from, the message kind and the send limit in milliseconds. Sends handover_fixture.h's payload
// and exits 0 (delivered), 1 (no endpoint) or 2 (failed); 3 if it got the lock itself.
#include <cstdlib>
#include <string>

#include "handover_fixture.h"
#include "os/instance_channel.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 9;
  auto names = quorvane::wintest::test_instance_names(argv[1]);
  auto lock = quorvane::os::acquire_instance_lock(names);
  if (!lock || *lock)
    return 3;
  quorvane::os::HandoverTiming timing;
  timing.send_limit = std::chrono::milliseconds(std::atoi(argv[3]));
  auto result = quorvane::os::send_handover(names, std::strtoull(argv[2], nullptr, 10),
                                            quorvane::wintest::HANDOVER_PAYLOAD, timing);
  switch (result) {
    case quorvane::os::HandoverResult::Delivered:
      return 0;
    case quorvane::os::HandoverResult::NoEndpoint:
      return 1;
    case quorvane::os::HandoverResult::Failed:
      return 2;
  }
  return 9;
}
