#pragma once
// SessionConfig: the network parameters the gateway pushes in its first tunnel packet.
// The client keeps the values as given; nothing here checks that the texts are addresses.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ostrel/common/error.hpp"

namespace ostrel::netif {

// Layout, with a and g the byte lengths of the two addresses: assigned_ip length 0..7 and
// bytes, gateway_ip length 8+a..15+a and bytes, prefix_len at 16+a+g, mtu at 17+a+g..18+a+g
// (little-endian), then the two text sequences (8-byte count, then each text).
struct SessionConfig {
  static constexpr std::size_t kEmptyLen = 35;  // two empty texts, two empty sequences

  std::string assigned_ip;
  std::string gateway_ip;
  std::uint8_t prefix_len = 0;
  std::uint16_t mtu = 0;
  std::vector<std::string> dns_servers;
  std::vector<std::string> search_domains;

  [[nodiscard]] std::size_t encoded_size() const;
  // The gateway's encoder. The texts must be valid UTF-8 (the decoder refuses anything else).
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;
  // Serialization with the decoder's description:
  //   "io error: unexpected end of file" when the input ends inside a prefix, prefix_len or mtu;
  //   "io error: " when a text's length runs past the input;
  //   "string is not valid utf8: ..." for a text that is not UTF-8.
  // Bytes after search_domains are ignored; no partial record is returned.
  [[nodiscard]] static Result<SessionConfig> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

}  // namespace ostrel::netif
