#pragma once
// The sealed tunnel packet: a 14-byte big-endian header in the clear (wire version, kind,
// generation, counter) that is also the GCM associated data, and whose last 12 bytes are the
// GCM nonce; then the ciphertext and the 16-byte tag.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrel::tunnel {

inline constexpr std::uint8_t kWireVersion = 1;

inline constexpr std::size_t kVersionOffset = 0;
inline constexpr std::size_t kKindOffset = 1;
inline constexpr std::size_t kGenerationOffset = 2;
inline constexpr std::size_t kCounterOffset = 6;
inline constexpr std::size_t kHeaderLen = 14;
inline constexpr std::size_t kNonceOffset = kGenerationOffset;
inline constexpr std::size_t kNonceLen = kHeaderLen - kNonceOffset;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kMinPacketLen = kHeaderLen + kTagLen;
static_assert(kNonceLen == 12 && kMinPacketLen == 30);

// A receiver follows at most this many generations in one step; larger jumps are refused
// before any derivation work.
inline constexpr std::uint32_t kMaxGenerationGap = 4096;

enum class PacketKind : std::uint8_t { Data = 0, Keepalive = 1, Control = 2 };
inline constexpr std::array<std::string_view, 3> kPacketKindNames = {"Data", "Keepalive", "Control"};
inline constexpr std::size_t kPacketKindCount = kPacketKindNames.size();
static_assert(static_cast<std::size_t>(PacketKind::Control) + 1 == kPacketKindCount);

[[nodiscard]] constexpr std::optional<PacketKind> packet_kind_from_byte(std::uint8_t b) {
  if (b >= kPacketKindCount) return std::nullopt;
  return static_cast<PacketKind>(b);
}

using Header = std::array<std::uint8_t, kHeaderLen>;

[[nodiscard]] constexpr Header make_header(PacketKind kind, std::uint32_t generation, std::uint64_t counter) {
  Header h{};
  h[kVersionOffset] = kWireVersion;
  h[kKindOffset] = static_cast<std::uint8_t>(kind);
  for (int i = 0; i < 4; ++i) h[kGenerationOffset + i] = static_cast<std::uint8_t>(generation >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) h[kCounterOffset + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  return h;
}

[[nodiscard]] constexpr std::uint32_t read_generation(std::span<const std::uint8_t> packet) {
  std::uint32_t g = 0;
  for (int i = 0; i < 4; ++i) g = (g << 8) | packet[kGenerationOffset + i];
  return g;
}

[[nodiscard]] constexpr std::uint64_t read_counter(std::span<const std::uint8_t> packet) {
  std::uint64_t c = 0;
  for (int i = 0; i < 8; ++i) c = (c << 8) | packet[kCounterOffset + i];
  return c;
}

}  // namespace ostrel::tunnel
