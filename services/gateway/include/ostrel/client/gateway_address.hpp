#pragma once
// Where a gateway is, as the user gave it: an IP address with a port, used as it is, or a
// host name with a port, looked up when the connection starts.

#include <cstdint>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "ostrel/common/error.hpp"

namespace ostrel::client {

struct HostPort {
  std::string host;  // a syntactically valid host name, never an address literal
  std::uint16_t port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

using GatewayAddress = std::variant<asio::ip::udp::endpoint, HostPort>;

// The endpoint to connect to. An address literal is returned as it is, without any lookup.
// A host name goes through Asio's asynchronous resolver, whose blocking system lookup runs
// on the resolver's own thread, never on the caller's executor; the first address of the
// answer is used, IPv4 or IPv6. Fails with "could not resolve gateway host 'NAME': " and the
// resolver's message.
[[nodiscard]] asio::awaitable<Result<asio::ip::udp::endpoint, std::string>> resolve(GatewayAddress address);

}  // namespace ostrel::client
