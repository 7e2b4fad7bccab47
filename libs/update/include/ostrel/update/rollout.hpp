#pragma once
// Staged rollout: each installation has a stable position from 0 to 99 per release version.

#include <cstdint>
#include <string_view>

namespace ostrel::update::rollout {

// SHA-256 of device id, one zero byte, version text; the first two digest bytes as a
// big-endian number, modulo 100. The same inputs always give the same position, and a new
// version reshuffles the positions.
[[nodiscard]] std::uint32_t percentile(std::string_view device_id, std::string_view version_text);

}  // namespace ostrel::update::rollout
