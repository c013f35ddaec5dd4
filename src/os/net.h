#pragma once
// The bare connection test the offline page relies on: name resolution and one non-blocking
// connection attempt. Defined per platform (src/platform/linux/net_linux.cpp,
// src/platform/windows); nothing here includes an OS header.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace quorvane::net {

enum class AddressFamily { IPv4, IPv6 };

struct SocketAddress {
  AddressFamily family = AddressFamily::IPv4;
  std::array<std::uint8_t, 16> address{};  // IPv4 uses the first four bytes, network order
  std::uint16_t port = 0;                  // host order
  std::uint32_t scope_id = 0;              // IPv6 only
};

// Resolves a host name or address literal (IPv6 without brackets) and a port with the operating
// system's resolver, for stream sockets. The addresses keep the resolver's order; only IPv4 and
// IPv6 ones are returned. An error when the resolver fails or returns none.
[[nodiscard]] Expected<std::vector<SocketAddress>> resolve(const std::string& host,
                                                           std::uint16_t port);

// One connection attempt: a stream socket of the address's family, switched to non-blocking,
// connecting, and a wait of at most `wait` for it to become writable or to signal an exceptional
// condition. True ("answered") when the connection completes at once, when the wait finds the
// connection established, or when it reports only the exceptional condition and the socket's
// pending error is zero; false on immediate refusal, time-out, a failed wait or a non-zero pending
// error. Sends nothing. The socket is closed either way.
[[nodiscard]] bool connect_answers(const SocketAddress& address, std::chrono::microseconds wait);

}  // namespace quorvane::net
