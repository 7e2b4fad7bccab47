#pragma once
// What a user pins to recognise a gateway: either its whole ML-DSA verifying key, or the
// key's fingerprint, the SHA-256 of the key's bytes written as 64 lower-case hex digits.
// Verifying keys run from 2,624 to 5,184 hex digits; the fingerprint is what people can
// actually compare and paste. Both forms are checked at the same point of the handshake
// with the same outcome.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/crypto/sha256.hpp"

namespace ostrel::handshake {

// The optional marker before a fingerprint, as the gateway prints it.
inline constexpr std::string_view kFingerprintPrefix = "sha256:";
inline constexpr std::size_t kFingerprintHexDigits = 2 * crypto::kSha256Len;
// Appended to every refusal of a pin's text, so the user learns what would be accepted.
inline constexpr std::string_view kPinExpectation =
    "a gateway key pin is either the full key in hex or its 64-digit SHA-256 fingerprint";

// SHA-256 of the verifying key's bytes.
[[nodiscard]] crypto::Sha256Digest key_fingerprint(std::span<const std::uint8_t> verifying_key);
// The same, as 64 lower-case hex digits (without the "sha256:" marker).
[[nodiscard]] std::string key_fingerprint_hex(std::span<const std::uint8_t> verifying_key);

class GatewayPin {
 public:
  enum class Kind : std::uint8_t { Key, Fingerprint };

  // The whole verifying key (the form every pin had before fingerprints). Implicit, so a
  // key's bytes can be handed wherever a pin is expected.
  GatewayPin(std::vector<std::uint8_t> verifying_key) : kind_(Kind::Key), bytes_(std::move(verifying_key)) {}
  [[nodiscard]] static GatewayPin fingerprint(const crypto::Sha256Digest& digest) {
    return GatewayPin(Kind::Fingerprint, {digest.begin(), digest.end()});
  }

  // Reads a pin's text (already trimmed of surrounding blanks): 64 hex digits, with or
  // without "sha256:" in front (in any letter case), are a fingerprint; any other even
  // number of hex digits is the whole key. Digits may be upper or lower case. A refusal
  // names the fault ("Odd number of digits", "Invalid character 'z' at position 0", with
  // positions counted in the text given) followed by kPinExpectation in parentheses.
  [[nodiscard]] static Result<GatewayPin, std::string> parse(std::string_view text);

  // Whether the key the gateway presented is the pinned one: byte for byte against a
  // whole key, or through its SHA-256 against a fingerprint, in constant time either way.
  [[nodiscard]] bool matches(std::span<const std::uint8_t> presented_key) const;

  [[nodiscard]] Kind kind() const { return kind_; }
  // The whole key, or the 32 digest bytes of a fingerprint.
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  friend bool operator==(const GatewayPin&, const GatewayPin&) = default;

 private:
  GatewayPin(Kind kind, std::vector<std::uint8_t> bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  Kind kind_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ostrel::handshake
