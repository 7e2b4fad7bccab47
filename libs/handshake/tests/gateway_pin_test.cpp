// Gateway pins: reading the text a user pastes, and matching the key a gateway presents.

#include "ostrel/handshake/gateway_pin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::handshake {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ASCII upper-casing, used to show that hex digits and the prefix are read without regard to case.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(KeyFingerprint, IsTheSha256OfTheKeyBytesInLowerCaseHex) {
  // FIPS 180-2, appendix B.1 ("abc") and the empty message.
  EXPECT_EQ(key_fingerprint_hex(text_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(key_fingerprint_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A generated key's fingerprint hex is its 32-byte digest encoded, hence 64 digits.
  const Identity id = Identity::generate(Profile::BASE);
  const auto digest = key_fingerprint(id.public_key);
  EXPECT_EQ(key_fingerprint_hex(id.public_key), hex::encode(digest));
  EXPECT_EQ(key_fingerprint_hex(id.public_key).size(), 64u);
}

TEST(GatewayPinText, FingerprintsWholeKeysAndRefusalsThatSayWhatWasExpected) {
  const Identity id = Identity::generate(Profile::BASE);
  const std::string key = hex::encode(id.public_key);
  const std::string fp = key_fingerprint_hex(id.public_key);
  // The raw 32-byte digest that a fingerprint pin is expected to hold.
  const Bytes fp_bytes = [&] {
    const auto d = key_fingerprint(id.public_key);
    return Bytes(d.begin(), d.end());
  }();
  // Every refusal ends with this suffix, whether the message came from the hex decoder or from
  // parse itself.
  const std::string expected = " (a gateway key pin is either the full key in hex or its 64-digit SHA-256 fingerprint)";

  struct Case {
    std::string text;
    GatewayPin::Kind kind;
    Bytes bytes;
    std::string error;  // empty: accepted
  };
  // Thirty-two decoded bytes make a fingerprint, any other length a key, so "AbCd01" is a 3-byte
  // key. "sha256:" is 7 characters: an 'x' after 10 fingerprint digits is reported at 7 + 10 = 17,
  // and a space right after the prefix at 7. "sha512:" is not the prefix, so the whole text goes
  // to the decoder and fails at 's', position 0.
  const Case cases[] = {
      {key, GatewayPin::Kind::Key, id.public_key, ""},
      {upper(key), GatewayPin::Kind::Key, id.public_key, ""},
      {fp, GatewayPin::Kind::Fingerprint, fp_bytes, ""},
      {upper(fp), GatewayPin::Kind::Fingerprint, fp_bytes, ""},
      {"sha256:" + fp, GatewayPin::Kind::Fingerprint, fp_bytes, ""},
      {"SHA256:" + upper(fp), GatewayPin::Kind::Fingerprint, fp_bytes, ""},
      // Any other even number of digits is a whole key, compared in the handshake as before.
      {"AbCd01", GatewayPin::Kind::Key, Bytes{0xab, 0xcd, 0x01}, ""},
      {"abc", {}, {}, "Odd number of digits" + expected},
      {"zz", {}, {}, "Invalid character 'z' at position 0" + expected},
      {fp.substr(0, 63) + "g", {}, {}, "Invalid character 'g' at position 63" + expected},
      {"sha256:" + fp.substr(0, 62), {}, {}, "expected 64 hex digits after 'sha256:', got 62" + expected},
      {"sha256:" + fp + "00", {}, {}, "expected 64 hex digits after 'sha256:', got 66" + expected},
      {"sha256:", {}, {}, "expected 64 hex digits after 'sha256:', got 0" + expected},
      // Positions count from the start of the text, prefix included.
      {"sha256:" + fp.substr(0, 10) + "x" + fp.substr(11), {}, {}, "Invalid character 'x' at position 17" + expected},
      {"sha256: " + fp.substr(1), {}, {}, "Invalid character ' ' at position 7" + expected},
      {"sha512:" + fp.substr(1), {}, {}, "Invalid character 's' at position 0" + expected},
      {"sha256:" + key, {}, {}, "expected 64 hex digits after 'sha256:', got " + std::to_string(key.size()) + expected},
  };
  // Refusals compare the exact error text; accepted cases compare the kind and the decoded bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    auto pin = GatewayPin::parse(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(pin);
      EXPECT_EQ(pin.error(), c.error);
      continue;
    }
    // An unexpected refusal prints its error text.
    ASSERT_TRUE(pin) << pin.error();
    EXPECT_EQ(pin->kind(), c.kind);
    EXPECT_EQ(pin->bytes(), c.bytes);
  }
}

TEST(GatewayPinMatch, WholeKeyOrFingerprintMatchesOnlyThatKey) {
  const Identity id = Identity::generate(Profile::STRONG);
  const Identity other = Identity::generate(Profile::STRONG);
  Bytes near = id.public_key;
  // Flips the top bit of the middle byte: same length, one bit off.
  near[near.size() / 2] ^= 0x80;

  const GatewayPin whole(id.public_key);
  const GatewayPin by_fingerprint = GatewayPin::fingerprint(key_fingerprint(id.public_key));
  // Both pin forms must reject another key, a one-bit change, a key one byte short and an empty
  // key.
  for (const GatewayPin* pin : {&whole, &by_fingerprint}) {
    EXPECT_TRUE(pin->matches(id.public_key));
    EXPECT_FALSE(pin->matches(other.public_key));
    EXPECT_FALSE(pin->matches(near));
    EXPECT_FALSE(pin->matches(Bytes(id.public_key.begin(), id.public_key.end() - 1)));
    EXPECT_FALSE(pin->matches({}));
  }
  // A fingerprint pin is never compared with the key's raw bytes: a 32-byte "key" equal to
  // the fingerprint itself does not match it.
  EXPECT_FALSE(by_fingerprint.matches(by_fingerprint.bytes()));
}

}  // namespace
}  // namespace ostrel::handshake
