/*
 * Checks that a byte span holds exactly one IPv4 or IPv6 packet by reading the version nibble and
 * the fixed header's length fields. It then copies the source and destination addresses from their
 * fixed offsets, reading multi-byte fields big-endian.
 */
#include "ostrel/netif/ip_packet.hpp"

#include <array>

namespace ostrel::netif {
namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;

std::uint16_t be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

asio::ip::address v4_at(std::span<const std::uint8_t> p, std::size_t at) {
  asio::ip::address_v4::bytes_type b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = p[at + i];
  return asio::ip::address_v4(b);
}

asio::ip::address v6_at(std::span<const std::uint8_t> p, std::size_t at) {
  asio::ip::address_v6::bytes_type b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = p[at + i];
  return asio::ip::address_v6(b);
}

}  // namespace

std::optional<IpPacketInfo> inspect_ip_packet(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (packet.size() < kIpv4MinHeader) return std::nullopt;
    // The low nibble of the first byte counts 32-bit words, so a typical 0x45 gives 5 × 4 = 20
    // bytes.
    const std::size_t header_len = std::size_t{packet[0] & 0x0fu} * 4;
    if (header_len < kIpv4MinHeader || header_len > packet.size()) return std::nullopt;
    // The total length at bytes 2–3 covers header and payload, so it must equal the span's size
    // exactly; trailing bytes are rejected as well.
    if (be16(packet, 2) != packet.size()) return std::nullopt;
    return IpPacketInfo{4, v4_at(packet, 12), v4_at(packet, 16)};
  }
  if (version == 6) {
    if (packet.size() < kIpv6Header) return std::nullopt;
    // A payload length of 0 announces a jumbogram, which never fits a tunnel MTU.
    if (kIpv6Header + be16(packet, 4) != packet.size() || be16(packet, 4) == 0) return std::nullopt;
    return IpPacketInfo{6, v6_at(packet, 8), v6_at(packet, 24)};
  }
  return std::nullopt;
}

}  // namespace ostrel::netif
