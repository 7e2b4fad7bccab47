#pragma once
// Profile: the security profile that fixes the ML-KEM and ML-DSA parameter sets.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/common/error.hpp"

namespace ostrel {

enum class Profile : std::uint8_t { BASE = 0, STRONG = 1, ULTRA = 2 };

inline constexpr std::array<Profile, 3> kAllProfiles = {Profile::BASE, Profile::STRONG, Profile::ULTRA};

// "Ostrel BASE", "Ostrel STRONG", "Ostrel ULTRA".
[[nodiscard]] std::string_view display_text(Profile p);
// "BASE", "STRONG", "ULTRA": the JSON form.
[[nodiscard]] std::string_view json_name(Profile p);
// The wire category byte: 1, 3, 5 (twice the index plus one).
[[nodiscard]] constexpr std::uint8_t category(Profile p) {
  return static_cast<std::uint8_t>(2 * static_cast<unsigned>(p) + 1);
}
// The reverse of category(): nothing for any byte other than 1, 3, 5.
[[nodiscard]] std::optional<Profile> profile_from_category(std::uint8_t byte);
// The reverse of json_name(); anything else (case matters) fails with an unknown-variant
// message that lists the accepted names.
[[nodiscard]] Result<Profile, std::string> profile_from_json_name(std::string_view name);

// "unknown variant `x`, expected one of `A`, `B`, `C`": the message every enumeration read
// from JSON uses for a name it does not know.
template <std::size_t N>
[[nodiscard]] std::string unknown_variant_message(std::string_view got,
                                                  const std::array<std::string_view, N>& names) {
  std::string msg = "unknown variant `" + std::string(got) + "`, expected ";
  msg += N == 1 ? "`" : "one of `";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) msg += "`, `";
    msg += names[i];
  }
  msg += "`";
  return msg;
}

// User-facing algorithm names.
[[nodiscard]] std::string_view mlkem_name(Profile p);  // "ML-KEM-512" ...
[[nodiscard]] std::string_view mldsa_name(Profile p);  // "ML-DSA-44" ...

}  // namespace ostrel
