// Threads with a chosen stack size and detached background threads (POSIX threads).
#include <pthread.h>

#include <cstring>
#include <memory>
#include <thread>

#include "os/os.h"

namespace quorvane::os {
namespace {

// Carries the name and body from run_on_thread_with_stack to the new thread, which takes ownership
// of it.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  // Owning the hand-off at once frees it as soon as the body returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (!start->name.empty()) {
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  start->body();
  return nullptr;
}

}  // namespace

Expected<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                        std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(ErrorKind::Platform, std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return fail(ErrorKind::Platform, std::strerror(rc));
  }
  // Owned by the new thread once pthread_create succeeds, and deleted here only if it fails.
  auto* start = new ThreadStart{name, std::move(body)};
  pthread_t thread;
  rc = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return fail(ErrorKind::Platform, std::strerror(rc));
  }
  // The caller waits until the body has finished on the new stack, so the whole call is blocking.
  pthread_join(thread, nullptr);
  return {};
}

Expected<void> spawn_detached(std::function<void()> body) {
  try {
    // std::thread reports a failed start as std::system_error; after detach nothing waits for the
    // body.
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return fail(ErrorKind::Platform, e.what());
  }
  return {};
}

}  // namespace quorvane::os
