/*
 * Checks a decoded client hello before the gateway acts on it: protocol version, known profile and
 * mode bytes, then each key field's length or presence as the mode requires. It returns the parsed
 * profile and mode, or the first failure in that order.
 */
#include <algorithm>
#include <optional>

#include "ostrel/crypto/kem.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/handshake/gateway.hpp"

namespace ostrel::handshake {

namespace {
bool all_zero(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}
}  // namespace

Result<HelloRequest> check_client_hello(const ClientHello& hello) {
  if (hello.version != kProtocolVersion) return OstrelError::version(hello.version, kProtocolVersion);
  const std::optional<Profile> profile = profile_from_category(hello.profile);
  if (!profile) return OstrelError::handshake("unsupported profile");
  const std::optional<KeyExchangeMode> mode = mode_from_byte(hello.mode);
  if (!mode) return OstrelError::handshake("unsupported key exchange mode");

  // Modes without ML-KEM require an empty KEM field, so a classical hello that still carries a KEM
  // key fails this length check.
  const std::size_t kem_len = uses_mlkem(*mode) ? kem::encapsulation_key_len(*profile) : 0;
  if (hello.kem_public_key.size() != kem_len) {
    return OstrelError::handshake("client KEM public key has the wrong length");
  }
  // In post-quantum mode the X25519 field is a placeholder of zeros; elsewhere zeros mean the
  // client sent no key at all.
  const bool x25519_zero = all_zero(hello.x25519_public_key);
  if (!uses_x25519(*mode) && !x25519_zero) {
    return OstrelError::handshake("client X25519 public key present in post-quantum mode");
  }
  if (uses_x25519(*mode) && x25519_zero) return OstrelError::handshake("client X25519 public key missing");
  // Checking the length here lets process_client_finished pass the key straight to sig::verify.
  if (hello.client_identity_key.size() != sig::verifying_key_len(*profile)) {
    return OstrelError::handshake("client identity key has the wrong length");
  }
  return HelloRequest{*profile, *mode};
}

}  // namespace ostrel::handshake
