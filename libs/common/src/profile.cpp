/*
 * Maps each Profile to its display, JSON and algorithm names through one table indexed by the enum
 * value. The reverse lookups, from a category byte or a JSON name, scan all three profiles.
 */
#include "ostrel/common/profile.hpp"

namespace ostrel {
namespace {

struct ProfileInfo {
  std::string_view display;
  std::string_view json;
  std::string_view kem;
  std::string_view dsa;
};

// Rows follow BASE, STRONG, ULTRA because info() indexes by the enum's number.
constexpr std::array<ProfileInfo, 3> kInfo = {{
    {"Ostrel BASE", "BASE", "ML-KEM-512", "ML-DSA-44"},
    {"Ostrel STRONG", "STRONG", "ML-KEM-768", "ML-DSA-65"},
    {"Ostrel ULTRA", "ULTRA", "ML-KEM-1024", "ML-DSA-87"},
}};
static_assert(kInfo.size() == kAllProfiles.size());

// Kept in profile order, so the error message lists `BASE`, `STRONG`, `ULTRA`.
constexpr std::array<std::string_view, 3> kJsonNames = {kInfo[0].json, kInfo[1].json, kInfo[2].json};

const ProfileInfo& info(Profile p) { return kInfo[static_cast<std::size_t>(p)]; }

}  // namespace

std::string_view display_text(Profile p) { return info(p).display; }
std::string_view json_name(Profile p) { return info(p).json; }
std::string_view mlkem_name(Profile p) { return info(p).kem; }
std::string_view mldsa_name(Profile p) { return info(p).dsa; }

std::optional<Profile> profile_from_category(std::uint8_t byte) {
  for (Profile p : kAllProfiles) {
    // For example, byte 3 matches STRONG (2*1+1), while 0, even bytes and anything above 5 match
    // nothing.
    if (category(p) == byte) return p;
  }
  return std::nullopt;
}

Result<Profile, std::string> profile_from_json_name(std::string_view name) {
  for (Profile p : kAllProfiles) {
    // The comparison is exact and case-sensitive, so "base" fails.
    if (json_name(p) == name) return p;
  }
  return unknown_variant_message(name, kJsonNames);
}

}  // namespace ostrel
