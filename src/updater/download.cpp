/*
 * Downloads the installer named by an UpdateInfo and returns its bytes only after
 * verify_update_signature accepts them. download_update builds the same kind of client as the
 * update check and streams the body into one vector. A non-2xx status becomes an error whose text
 * includes reason_phrase's name for the code.
 */
#include "updater/download.h"

#include <new>
#include <string>

#include "updater/check.h"
#include "updater/signature.h"

namespace quorvane::updater {

// Maps the listed status codes to their standard phrases; any other code, such as 299 or 999,
// gives "<unknown status code>".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

Expected<std::vector<std::uint8_t>> download_update(const UpdateInfo& info) {
  const std::vector<http::Header> headers = {{"Accept", "application/octet-stream"}};
  auto client = build_update_client(info.accept_invalid_certs, info.accept_invalid_hostnames,
                                    info.allow_insecure_transport);
  // The installer is appended piece by piece into this one buffer. Reserving the announced length
  // up front keeps growth from copying it (and from holding two copies at once); an absurd length
  // is not trusted with a reservation.
  constexpr std::uint64_t MAX_RESERVATION = std::uint64_t{4} << 30;
  std::vector<std::uint8_t> bytes;
  auto head = http::get(
      client, info.download_url, headers,
      [&bytes](const http::ResponseHead& head) {
        // The body of a non-2xx response is never read; the request returns with that status,
        // which fails below.
        if (head.status < 200 || head.status > 299)
          return http::BodyAction::Stop;
        // Only an announced length of at most 4 GiB (4 << 30 bytes) is reserved. A larger or
        // missing length leaves the vector to grow piece by piece.
        if (head.content_length && *head.content_length <= MAX_RESERVATION) {
          try {
            bytes.reserve(static_cast<std::size_t>(*head.content_length));
          } catch (const std::bad_alloc&) {
            // Growing as the body arrives still works, or fails below with a clear error.
          }
        }
        return http::BodyAction::Read;
      },
      [&bytes](std::span<const std::uint8_t> piece) -> Expected<void> {
        try {
          // An allocation failure while growing is returned as a Network error instead of being
          // thrown out of the callback. bad_alloc and length_error (a size past the vector's
          // max_size) get the same message.
          bytes.insert(bytes.end(), piece.begin(), piece.end());
        } catch (const std::bad_alloc&) {
          return fail(ErrorKind::Network, "`out of memory while downloading the update`");
        } catch (const std::length_error&) {
          return fail(ErrorKind::Network, "`out of memory while downloading the update`");
        }
        return {};
      });
  // An error from the request itself comes back unchanged, and no signature check is attempted.
  if (!head)
    return std::unexpected(head.error());
  // For example, a 404 gives "Download request failed with status: 404 Not Found" inside
  // backticks.
  if (head->status < 200 || head->status > 299)
    return fail(ErrorKind::Network,
                "`Download request failed with status: " + std::to_string(head->status) + " " +
                    std::string(reason_phrase(head->status)) + "`");
  // The signature is checked over the whole buffer. On failure the bytes are dropped and only the
  // error is returned.
  if (auto ok = verify_update_signature(info, bytes); !ok)
    return std::unexpected(ok.error());
  return bytes;
}

}  // namespace quorvane::updater
