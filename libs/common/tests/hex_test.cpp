/*
 * Checks the hex round trip, including either input case, and the exact message for each way
 * decoding fails.
 */
#include "ostrel/common/hex.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(hex::encode(bytes), "000fabff");
  EXPECT_EQ(*hex::decode("000FabFF"), bytes);
  // Empty input decodes successfully to no bytes.
  EXPECT_TRUE(hex::decode("")->empty());
}

TEST(Hex, DecoderMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"00g0", "Invalid character 'g' at position 2"},
      {"0 ", "Invalid character ' ' at position 1"},
      {"z", "Odd number of digits"},
      {"\xc3\xa9\x30\x30", "Invalid character '\xc3\xa9' at position 0"},
  };
  for (const auto& [input, message] : cases) {
    auto r = hex::decode(input);
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
}  // namespace ostrel
