#pragma once
// The program's error value. Operations that can fail return std::expected<T, Error>; no exception
// crosses a module boundary.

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

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{kind, std::move(message)});
}

}  // namespace quorvane
