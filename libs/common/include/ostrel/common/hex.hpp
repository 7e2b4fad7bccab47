#pragma once
// Lower-case hexadecimal codec.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"

namespace ostrel::hex {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// Accepts upper and lower case digits. Fails with "Odd number of digits" or
// "Invalid character 'z' at position 0" (zero-based position of the first bad character).
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace ostrel::hex
