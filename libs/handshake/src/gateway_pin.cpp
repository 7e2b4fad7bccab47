// Gateway pins: the whole verifying key or its SHA-256 fingerprint.

#include "ostrel/handshake/gateway_pin.hpp"

#include <algorithm>
#include <cctype>

#include "ostrel/common/hex.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::handshake {

namespace {

std::string refusal(std::string_view fault) {
  return std::string(fault) + " (" + std::string(kPinExpectation) + ")";
}

bool starts_with_prefix(std::string_view text) {
  if (text.size() < kFingerprintPrefix.size()) return false;
  return std::equal(kFingerprintPrefix.begin(), kFingerprintPrefix.end(), text.begin(), [](char want, char got) {
    return want == std::tolower(static_cast<unsigned char>(got));
  });
}

// "Invalid character 'z' at position 3" from the decoder, with the position moved by
// `offset` so that it counts from the start of the text the user gave.
std::string shift_position(const std::string& fault, std::size_t offset) {
  constexpr std::string_view kAt = " at position ";
  const auto at = fault.rfind(kAt);
  if (offset == 0 || at == std::string::npos) return fault;
  const std::size_t pos = std::stoul(fault.substr(at + kAt.size()));
  return fault.substr(0, at + kAt.size()) + std::to_string(pos + offset);
}

}  // namespace

crypto::Sha256Digest key_fingerprint(std::span<const std::uint8_t> verifying_key) {
  return crypto::sha256(verifying_key);
}

std::string key_fingerprint_hex(std::span<const std::uint8_t> verifying_key) {
  return hex::encode(key_fingerprint(verifying_key));
}

Result<GatewayPin, std::string> GatewayPin::parse(std::string_view text) {
  if (starts_with_prefix(text)) {
    const std::string_view digits = text.substr(kFingerprintPrefix.size());
    if (digits.size() != kFingerprintHexDigits) {
      return refusal("expected " + std::to_string(kFingerprintHexDigits) + " hex digits after '" +
                     std::string(text.substr(0, kFingerprintPrefix.size())) + "', got " +
                     std::to_string(digits.size()));
    }
    auto bytes = hex::decode(digits);
    if (!bytes) return refusal(shift_position(bytes.error(), kFingerprintPrefix.size()));
    return GatewayPin(Kind::Fingerprint, std::move(bytes).value());
  }
  auto bytes = hex::decode(text);
  if (!bytes) return refusal(bytes.error());
  // No verifying key of any profile is 32 bytes long, so 64 digits can only be a
  // fingerprint.
  static_assert(sig::verifying_key_len(Profile::BASE) != crypto::kSha256Len &&
                sig::verifying_key_len(Profile::STRONG) != crypto::kSha256Len &&
                sig::verifying_key_len(Profile::ULTRA) != crypto::kSha256Len);
  const Kind kind = bytes->size() == crypto::kSha256Len ? Kind::Fingerprint : Kind::Key;
  return GatewayPin(kind, std::move(bytes).value());
}

bool GatewayPin::matches(std::span<const std::uint8_t> presented_key) const {
  // Which form the pin has is public; the comparison itself reads every byte either way.
  if (kind_ == Kind::Fingerprint) return ct_equal(bytes_, key_fingerprint(presented_key));
  return ct_equal(bytes_, presented_key);
}

}  // namespace ostrel::handshake
