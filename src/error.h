#pragma once
// The program's error value. Operations that can fail return Expected<T> (std::expected<T, Error>);
// no exception crosses a module boundary.

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

enum class ErrorKind {
  Invalid,    // outside input that does not have the required form
  NotFound,   // a looked-up thing does not exist
  Io,         // file system, socket or process failure
  Network,    // an HTTP or connection failure
  Platform,   // the window shell or the operating system refused
  Signature,  // update signature checks
  Update,     // other update errors
  Config,     // the compiled-in configuration lacks something
};

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  std::string message;  // the program's own text, shown as it stands

  Error() = default;
  Error(ErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
};

// std::expected that may not be dropped: a caller either looks at the result or says with a
// (void) cast that the failure doesn't matter to it.
template <class T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{kind, std::move(message)});
}

}  // namespace quorvane
