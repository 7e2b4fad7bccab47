/*
 * Checks every form of each profile against one table, that only bytes 1, 3 and 5 map back to a
 * profile, and that JSON names match case-sensitively with a fixed error message.
 */
#include "ostrel/common/profile.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Profile, FormsOfEachProfile) {
  struct Row {
    Profile profile;
    const char* display;
    const char* json;
    std::uint8_t wire;
    const char* kem;
    const char* dsa;
  };
  const Row rows[] = {
      {Profile::BASE, "Ostrel BASE", "BASE", 1, "ML-KEM-512", "ML-DSA-44"},
      {Profile::STRONG, "Ostrel STRONG", "STRONG", 3, "ML-KEM-768", "ML-DSA-65"},
      {Profile::ULTRA, "Ostrel ULTRA", "ULTRA", 5, "ML-KEM-1024", "ML-DSA-87"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(display_text(r.profile), r.display);
    EXPECT_EQ(json_name(r.profile), r.json);
    EXPECT_EQ(category(r.profile), r.wire);
    // Both reverse lookups must give back the same profile as the forward forms.
    EXPECT_EQ(profile_from_category(r.wire), r.profile);
    EXPECT_EQ(*profile_from_json_name(r.json), r.profile);
    EXPECT_EQ(mlkem_name(r.profile), r.kem);
    EXPECT_EQ(mldsa_name(r.profile), r.dsa);
  }
}

TEST(Profile, OnlyTheCategoryBytesOneThreeFiveMapBack) {
  // Tries all 256 byte values so that no byte other than 1, 3 and 5 maps to a profile.
  for (int b = 0; b < 256; ++b) {
    const bool known = b == 1 || b == 3 || b == 5;
    EXPECT_EQ(profile_from_category(static_cast<std::uint8_t>(b)).has_value(), known) << b;
  }
}

TEST(Profile, JsonNamesAreCaseSensitiveAndOtherNamesListTheAcceptedOnes) {
  // Lower case, mixed case, empty and trailing-space names are all rejected, and the message
  // repeats the name exactly as given.
  for (const char* name : {"base", "Strong", "ultra", "", "ULTRA "}) {
    auto r = profile_from_json_name(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "unknown variant `" + std::string(name) + "`, expected one of `BASE`, `STRONG`, `ULTRA`");
  }
}

}  // namespace
}  // namespace ostrel
