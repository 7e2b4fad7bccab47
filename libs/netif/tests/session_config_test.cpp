// The session configuration's encoding and every failure its decoder reports.

#include "ostrel/netif/session_config.hpp"

#include <gtest/gtest.h>

namespace ostrel::netif {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Least significant byte first, matching the encoder's length prefixes and counts.
void put_le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Same layout as the codec's text: an 8-byte length, then the raw bytes with no terminator.
void put_text(Bytes& b, std::string_view t) {
  put_le64(b, t.size());
  b.insert(b.end(), t.begin(), t.end());
}

SessionConfig sample() {
  return SessionConfig{"10.8.0.2", "10.8.0.1", 24, 1420, {"10.8.0.1", "9.9.9.9"}, {"corp.example", "lan"}};
}

// Collapses success to "decoded", so every case compares a single string. Each failure must also
// be of the Serialization kind.
std::string decode_error(const Bytes& b) {
  auto r = SessionConfig::from_bytes(b);
  if (r.ok()) return "decoded";
  EXPECT_EQ(r.error().kind(), OstrelError::Kind::Serialization);
  return r.error().to_string();
}

TEST(SessionConfig, EmptyConfigurationIsThirtyFiveBytes) {
  const SessionConfig empty;
  const Bytes b = empty.to_bytes();
  // Two empty texts (16), the prefix length (1), the MTU (2) and two zero counts (16) make 35 zero
  // bytes.
  Bytes expected(35, 0);
  EXPECT_EQ(b, expected);
  auto back = SessionConfig::from_bytes(b);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->dns_servers.empty());
  EXPECT_TRUE(back->search_domains.empty());
  EXPECT_EQ(*back, empty);
}

TEST(SessionConfig, FieldsSitAtTheirOffsetsAndRoundTrip) {
  const SessionConfig c = sample();
  const Bytes b = c.to_bytes();
  ASSERT_EQ(b.size(), c.encoded_size());
  // Built by hand, field by field.
  Bytes expected;
  put_text(expected, "10.8.0.2");
  put_text(expected, "10.8.0.1");
  expected.push_back(24);
  expected.push_back(1420 & 0xff);
  expected.push_back(1420 >> 8);
  put_le64(expected, 2);
  put_text(expected, "10.8.0.1");
  put_text(expected, "9.9.9.9");
  put_le64(expected, 2);
  put_text(expected, "corp.example");
  put_text(expected, "lan");
  EXPECT_EQ(b, expected);
  // Both addresses are 8 characters long, so the prefix length sits at 8 + 8 + 8 + 8 = 32.
  const std::size_t a = 8, g = 8;
  EXPECT_EQ(b[16 + a + g], 24);
  // 1420 is 0x058c, stored low byte first: 0x8c, then 0x05.
  EXPECT_EQ(b[17 + a + g], 0x8c);
  EXPECT_EQ(b[18 + a + g], 0x05);

  auto back = SessionConfig::from_bytes(b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, c);
}

TEST(SessionConfig, ValuesAreTakenAsGivenAndTrailingBytesIgnored) {
  // The decoder checks no meaning: a non-address (still valid UTF-8), an empty gateway, prefix 200
  // and MTU 0 all round-trip.
  const SessionConfig odd{"not an address ✓", "", 200, 0, {}, {"x"}};
  Bytes b = odd.to_bytes();
  // Bytes after the last field are not read.
  b.insert(b.end(), {1, 2, 3});
  auto back = SessionConfig::from_bytes(b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, odd);
}

TEST(SessionConfig, StructuralFailuresCarryTheDecoderDescription) {
  const std::string eof = "serialization error: io error: unexpected end of file";
  const Bytes full = sample().to_bytes();
  const auto cut = [&](std::size_t n) { return Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)); };

  struct Case {
    const char* what;
    Bytes input;
    std::string expected;
  };
  // A length of 9 with only 3 text bytes after it.
  Bytes long_text;
  put_le64(long_text, 9);
  long_text.insert(long_text.end(), {'1', '0', '.'});
  // Valid up to a sequence count of 2^60 with one text behind it, so the decoder must run out of
  // input rather than rely on the count.
  Bytes huge_count;
  put_text(huge_count, "a");
  put_text(huge_count, "b");
  huge_count.push_back(24);
  // MTU bytes 0, 5, i.e. 1280.
  huge_count.insert(huge_count.end(), {0, 5});
  put_le64(huge_count, std::uint64_t{1} << 60);
  put_text(huge_count, "only one");

  // In the sample the first length is bytes 0 to 7 and the second text is bytes 24 to 31. The
  // prefix length is at 32, the MTU at 33 and 34, the DNS count at 35 to 42 and the first DNS
  // length at 43 to 50; each cut ends inside the named part.
  const Case cases[] = {
      {"empty input", {}, eof},
      {"inside the first length", cut(5), eof},
      {"text longer than the input", long_text, "serialization error: io error: "},
      {"inside the second text", cut(26), "serialization error: io error: "},
      {"before prefix_len", cut(32), eof},
      {"inside mtu", cut(34), eof},
      {"inside the dns count", cut(38), eof},
      {"inside a dns length", cut(45), eof},
      {"count beyond the input", huge_count, eof},
      {"one byte short", cut(full.size() - 1), "serialization error: io error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_error(c.input), c.expected);
  }
}

TEST(SessionConfig, InvalidUtf8ReportsTheFaultWithinItsText) {
  struct Case {
    std::string text;
    std::string fault;  // empty: valid
  };
  // The cases cover a stray continuation byte, truncation at the end, a bad continuation after 1,
  // 2 or 3 bytes, overlong forms, surrogates and code points above U+10FFFF.
  const Case cases[] = {
      {"10.0.0.1", ""},
      {"日本 😀", ""},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"a\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"xy\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xe2\x82\xac" "ok\x80", "invalid utf-8 sequence of 1 bytes from index 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The bad text sits in the DNS list, after a valid one: the index counts within it.
    SessionConfig cfg{"10.8.0.2", "10.8.0.1", 24, 1420, {"1.1.1.1", c.text}, {}};
    const std::string got = decode_error(cfg.to_bytes());
    // The index counts within the faulty text: in "€ok\x80" the euro sign takes 3 bytes, so the
    // fault is at 5.
    EXPECT_EQ(got, c.fault.empty() ? "decoded" : "serialization error: string is not valid utf8: " + c.fault);
  }
}

}  // namespace
}  // namespace ostrel::netif
