#pragma once
// The IP packets the system tunnel carries: a well-formedness check of the fixed header
// (version, header length, total length matching the bytes) and the two addresses, which
// the gateway routes by and checks the sender against.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <asio/ip/address.hpp>

namespace ostrel::netif {

struct IpPacketInfo {
  int version = 0;  // 4 or 6
  asio::ip::address source;
  asio::ip::address destination;
};

// The header facts of an IPv4 or IPv6 packet, or nothing when the bytes are not one whole
// packet: too short for its header, an IPv4 header length below 20 bytes or beyond the
// data, a total length (IPv4) or payload length (IPv6) that disagrees with the byte count,
// or a version other than 4 and 6. Reads nothing beyond `packet`.
[[nodiscard]] std::optional<IpPacketInfo> inspect_ip_packet(std::span<const std::uint8_t> packet);

}  // namespace ostrel::netif
