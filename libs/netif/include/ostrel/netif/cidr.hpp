#pragma once
// Address ranges in CIDR notation ("10.0.0.0/8", "2001:db8::/32"), as the split tunnel
// lists them.

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

#include "ostrel/common/error.hpp"

namespace ostrel::netif {

struct Cidr {
  asio::ip::address network;  // host bits cleared
  std::uint8_t prefix_len = 0;

  [[nodiscard]] bool is_v4() const { return network.is_v4(); }
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const Cidr&, const Cidr&) = default;
};

// An address, "/", and a prefix length of at most 32 (IPv4) or 128 (IPv6); a bare address
// means a single host. Host bits beyond the prefix are cleared. The error names the text:
// "invalid CIDR '10.0.0.0/33': prefix length must be 0 to 32".
[[nodiscard]] Result<Cidr, std::string> parse_cidr(std::string_view text);

// The address with every bit beyond `prefix_len` cleared.
[[nodiscard]] asio::ip::address network_of(const asio::ip::address& address, std::uint8_t prefix_len);

}  // namespace ostrel::netif
