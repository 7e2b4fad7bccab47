#pragma once
// Ephemeral X25519 (RFC 7748) for the classical half of the key exchange.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "ostrel/common/error.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::classical {

inline constexpr std::size_t kX25519Len = 32;
using X25519Public = std::array<std::uint8_t, kX25519Len>;

// The key is held twice: as the drawn scalar (wiped when the key is used) and as the
// library's key object, made once when the key is created and used as is for the agreement,
// so the public point is computed once per key (importing the scalar again would make the
// library recompute it). The key object is freed, and its copy of the scalar cleared by the
// library, when the agreement is done.
class EphemeralX25519 {
 public:
  // A fresh scalar from the per-thread generator, stored as drawn.
  [[nodiscard]] static EphemeralX25519 generate();
  // A given scalar (tests and known-answer checks).
  [[nodiscard]] static EphemeralX25519 from_scalar(std::span<const std::uint8_t, kX25519Len> scalar);

  [[nodiscard]] const X25519Public& public_key() const { return public_; }

  // The shared secret with a peer's public key; the scalar is wiped on every path, so an
  // ephemeral key agrees once. An all-zero result (low-order peer point) is returned as is.
  // Fails with Crypto "bad X25519 public key length" for a peer key that is not 32 bytes.
  [[nodiscard]] Result<Secret32> diffie_hellman(std::span<const std::uint8_t> peer_public) &&;

  // The scalar's storage, for checking that it has been wiped.
  [[nodiscard]] std::span<const std::uint8_t, kX25519Len> scalar_for_testing() const { return scalar_.bytes(); }
  // Whether the library's key object is still held (it is released by the agreement).
  [[nodiscard]] bool holds_key_object_for_testing() const { return key_ != nullptr; }

  EphemeralX25519(EphemeralX25519&&) noexcept;
  EphemeralX25519& operator=(EphemeralX25519&&) noexcept;
  ~EphemeralX25519();

  struct KeyObject;  // the library's key object

 private:
  explicit EphemeralX25519(Secret32 scalar);
  Secret32 scalar_;
  X25519Public public_{};
  std::unique_ptr<KeyObject> key_;
};

// X25519(scalar, u) of RFC 7748 §5 on raw 32-byte strings, clamping the scalar as the RFC
// says. `ok` is false only if the underlying library fails for a reason other than an
// all-zero result.
[[nodiscard]] bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u,
                          std::span<std::uint8_t, 32> out);

}  // namespace ostrel::classical
