// The Data path's packet checks on arbitrary tunnel plaintexts: what the client's pump
// writes to its device and what the gateway forwards must be whole IPv4/IPv6 packets whose
// header lengths agree with the bytes, and the gateway's source check must accept exactly
// the packets carrying the session's address. Reads must stay inside the input (ASan).

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ostrel/netif/ip_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so any read beyond the packet is caught.
  const std::vector<std::uint8_t> packet(data, data + size);
  const auto info = ostrel::netif::inspect_ip_packet(packet);
  if (!info) return 0;

  if (info->version == 4) {
    const std::size_t header = std::size_t{packet[0] & 0x0fu} * 4;
    const std::size_t total = std::size_t{packet[2]} << 8 | packet[3];
    if (size < 20 || header < 20 || header > size || total != size) std::abort();
    if (!info->source.is_v4() || !info->destination.is_v4()) std::abort();
    const auto src = info->source.to_v4().to_bytes();
    for (int i = 0; i < 4; ++i) {
      if (src[i] != packet[12 + i]) std::abort();
    }
  } else if (info->version == 6) {
    const std::size_t payload = std::size_t{packet[4]} << 8 | packet[5];
    if (size < 40 || payload == 0 || 40 + payload != size) std::abort();
    if (!info->source.is_v6() || !info->destination.is_v6()) std::abort();
    const auto src = info->source.to_v6().to_bytes();
    for (int i = 0; i < 16; ++i) {
      if (src[i] != packet[8 + i]) std::abort();
    }
  } else {
    std::abort();
  }

  // The gateway's cryptokey check against a session holding 10.77.0.2: equality of the
  // parsed source and the session's address, nothing else.
  const auto session = asio::ip::make_address_v4("10.77.0.2");
  const bool forwarded = info->source == asio::ip::address(session);
  const bool carries = info->version == 4 && packet[12] == 10 && packet[13] == 77 && packet[14] == 0 && packet[15] == 2;
  if (forwarded != carries) std::abort();
  return 0;
}
