/*
 * Tests Version::parse on accepted and refused inputs, to_string round trips, and ordering over a
 * pre-release chain and over pairs. It also covers how the UTF-8 helpers handle ill-formed bytes.
 * Refusals are checked by kind and by full message, which quotes the trimmed input.
 */
#include "ostrel/update/version.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ostrel/update/utf8.hpp"

namespace ostrel::update {
namespace {

// On failure it records a non-fatal expectation and returns a default Version, so the calling test
// keeps running.
Version v(std::string_view text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? *r : Version{};
}

TEST(VersionParse, AcceptsCoreAndPreRelease) {
  struct Case {
    const char* text;
    Version want;
  };
  // A '+' is accepted before each number and leading zeros are dropped, e.g. "007.0.1" reads 7.
  // Pre-release identifiers are taken verbatim, so "x+y" stays one identifier.
  const std::vector<Case> cases = {
      {"1.2.3", {1, 2, 3, {}}},
      {"  1.2.3\t\n", {1, 2, 3, {}}},
      {"\u00a01.2.3\u3000", {1, 2, 3, {}}},  // Unicode white space is trimmed too
      {"+1.2.3", {1, 2, 3, {}}},
      {"1.+2.+3", {1, 2, 3, {}}},
      {"0.0.0", {0, 0, 0, {}}},
      {"007.0.1", {7, 0, 1, {}}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, {}}},
      {"1.2.3-rc.1", {1, 2, 3, {"rc", "1"}}},
      {"1.2.3-rc-1.x+y", {1, 2, 3, {"rc-1", "x+y"}}},  // only the first "-" splits
      {"1.2.3-\xc3\xa9t\xc3\xa9", {1, 2, 3, {"\xc3\xa9t\xc3\xa9"}}},
  };
  for (const auto& c : cases) {
    auto r = Version::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(r->major, c.want.major) << c.text;
    EXPECT_EQ(r->minor, c.want.minor) << c.text;
    EXPECT_EQ(r->patch, c.want.patch) << c.text;
    EXPECT_EQ(r->pre, c.want.pre) << c.text;
  }
}

TEST(VersionParse, RefusesWithMessageQuotingTrimmedInput) {
  struct Case {
    const char* text;
    const char* display;
  };
  // Empty or all-blank input trims to "", whose single empty core piece is a bad major. "1.2.-3"
  // splits at its '-', leaving core "1.2." with an empty patch. "1.2.+" strips the '+' and is left
  // with no digits. "1.2.3+build" has no '-', so "3+build" is read as the patch.
  const std::vector<Case> cases = {
      {"", "version: bad major in \"\""},
      {"   ", "version: bad major in \"\""},
      {"1", "version: missing minor in \"1\""},
      {"1.2", "version: missing patch in \"1.2\""},
      {" 1.2 ", "version: missing patch in \"1.2\""},
      {"1.2-rc.1", "version: missing patch in \"1.2-rc.1\""},
      {"a.2.3", "version: bad major in \"a.2.3\""},
      {"1..3", "version: bad minor in \"1..3\""},
      {"1.2.x", "version: bad patch in \"1.2.x\""},
      {"1.2.+", "version: bad patch in \"1.2.+\""},
      {"1.2.-3", "version: bad patch in \"1.2.-3\""},
      {"-1.2.3", "version: bad major in \"-1.2.3\""},
      {"1.2.3+build", "version: bad patch in \"1.2.3+build\""},
      {"1.2.18446744073709551616", "version: bad patch in \"1.2.18446744073709551616\""},
      {"1.2.3.4", "version: too many components in \"1.2.3.4\""},
      {"1.2.3.", "version: too many components in \"1.2.3.\""},
      {"1.2.3.4-rc", "version: too many components in \"1.2.3.4-rc\""},
      {"1.2.3-", "version: empty pre-release in \"1.2.3-\""},
      {"1.2.3-rc..1", "version: empty pre-release identifier in \"1.2.3-rc..1\""},
      {"1.2.3-rc.", "version: empty pre-release identifier in \"1.2.3-rc.\""},
      {"1.2.3-.rc", "version: empty pre-release identifier in \"1.2.3-.rc\""},
      // Quotes, backslashes and control characters are escaped in the quoted input.
      {"1.2.\"\\", "version: bad patch in \"1.2.\\\"\\\\\""},
      {"1.2.\x01", "version: bad patch in \"1.2.\\u{1}\""},
      {"1.2.\xff", "version: bad patch in \"1.2.\\xff\""},
  };
  for (const auto& c : cases) {
    auto r = Version::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), UpdateError::Kind::Version);
    EXPECT_EQ(r.error().to_string(), c.display) << c.text;
  }
}

TEST(VersionText, RoundTripsThroughParse) {
  // Pre-release text like "+d" or "b-c" comes back unchanged, and reparsing the output gives an
  // equal Version.
  for (const char* text : {"1.2.3", "1.2.3-rc.1", "0.0.0-0", "18446744073709551615.1.2-a.b-c.+d"}) {
    EXPECT_EQ(v(text).to_string(), text);
    EXPECT_EQ(v(v(text).to_string()), v(text));
  }
  // The numbers are rewritten in canonical form while the pre-release keeps its text.
  EXPECT_EQ(v("+01.002.3-x").to_string(), "1.2.3-x");
}

TEST(VersionOrder, PreReleaseChainIsStrictlyIncreasing) {
  const std::vector<const char*> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                          "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",        "1.0.0"};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      // Every pair is compared, so equality on the diagonal and strict increase along the chain
      // are both checked.
      const auto got = v(chain[i]) <=> v(chain[j]);
      EXPECT_EQ(got, i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(VersionOrder, PairsCompareAsExpected) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  const std::vector<Case> cases = {
      {"1.0.0-7", "1.0.0-007", std::strong_ordering::equal},
      {"1.0.0-+7", "1.0.0-7", std::strong_ordering::equal},
      {"1.0.0-alpha", "1.0.0", std::strong_ordering::less},
      {"2.0.0", "10.0.0", std::strong_ordering::less},  // numbers, not text
      {"1.2.0", "1.10.0", std::strong_ordering::less},
      {"1.0.9", "1.0.10", std::strong_ordering::less},
      {"1.0.0-2", "1.0.0-10", std::strong_ordering::less},
      {"1.0.0-999", "1.0.0-a", std::strong_ordering::less},  // numeric below non-numeric
      // Past 64 bits an identifier is text, so it ranks above every number.
      {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", std::strong_ordering::greater},
      {"1.0.0-a", "1.0.0-a.0", std::strong_ordering::less},
      {"1.0.0-B", "1.0.0-a", std::strong_ordering::less},  // byte order: upper case first
      {"1.0.0-a", "1.0.0-ab", std::strong_ordering::less},
      {"1.0.0-\xc3\xa9", "1.0.0-z", std::strong_ordering::greater},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v(c.a) <=> v(c.b), c.want) << c.a << " vs " << c.b;
    // The reversed comparison must give the mirror result: 0 <=> (want <=> 0) turns less into
    // greater and keeps equal.
    EXPECT_EQ(v(c.b) <=> v(c.a), 0 <=> (c.want <=> 0)) << c.b << " vs " << c.a;
    EXPECT_EQ(v(c.a) == v(c.b), c.want == 0);
  }
}

TEST(Utf8, LossyReplacesEachMaximalBadSubsequence) {
  EXPECT_EQ(utf8::lossy("/home/a"), "/home/a");
  EXPECT_EQ(utf8::lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // A truncated three-byte sequence is one replacement; a stray continuation byte is one.
  EXPECT_EQ(utf8::lossy("\xe2\x82" "x\x80"), "\xef\xbf\xbd" "x\xef\xbf\xbd");
  // Surrogates and overlong forms are refused byte by byte.
  EXPECT_EQ(utf8::lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // C0 is never a valid lead byte and AF is a stray continuation byte, so C0 AF gives two
  // replacements.
  EXPECT_EQ(utf8::lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  // F4 followed by 90 would go beyond U+10FFFF, while F4 8F BF BF is the last valid four-byte
  // sequence.
  EXPECT_FALSE(utf8::is_valid("\xf4\x90\x80\x80"));
  EXPECT_TRUE(utf8::is_valid("\xf4\x8f\xbf\xbf"));
}

}  // namespace
}  // namespace ostrel::update
