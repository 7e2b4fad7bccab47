#pragma once
// The three handshake messages and their byte encodings. Decoding checks structure only;
// the meaning of the fields (version, profile, key lengths, signatures) is checked by the
// handshake steps that use them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"

namespace ostrel::handshake {

inline constexpr std::uint16_t kProtocolVersion = 1;

// The key-exchange mode, numbered as on the wire.
enum class KeyExchangeMode : std::uint8_t { Classical = 0, Hybrid = 1, PostQuantum = 2 };

inline constexpr std::array<KeyExchangeMode, 3> kAllModes = {KeyExchangeMode::Classical, KeyExchangeMode::Hybrid,
                                                            KeyExchangeMode::PostQuantum};
inline constexpr std::array<std::string_view, 3> kModeNames = {"classical", "hybrid", "pq"};
static_assert(kAllModes.size() == kModeNames.size());
static_assert(static_cast<std::size_t>(KeyExchangeMode::PostQuantum) + 1 == kModeNames.size());

[[nodiscard]] constexpr std::string_view mode_name(KeyExchangeMode m) { return kModeNames[static_cast<int>(m)]; }
[[nodiscard]] constexpr bool uses_x25519(KeyExchangeMode m) { return m != KeyExchangeMode::PostQuantum; }
[[nodiscard]] constexpr bool uses_mlkem(KeyExchangeMode m) { return m != KeyExchangeMode::Classical; }
[[nodiscard]] std::optional<KeyExchangeMode> mode_from_byte(std::uint8_t byte);

using Bytes32 = std::array<std::uint8_t, 32>;

// Client to gateway. Layout, with k = kem key length and v = identity key length:
// version 0..1, profiles length 2..9, profiles 10..12, profile 13, mode 14, nonce 15..46,
// kem key length 47..54, kem key from 55, x25519 key 55+k..86+k, identity key length
// 87+k..94+k, identity key from 95+k.
struct ClientHello {
  // Integers, arrays and the three length prefixes; with the usual three profile bytes a
  // hello is 95 + k + v bytes.
  static constexpr std::size_t kFixedLen = 92;
  static constexpr std::size_t kProfileOffset = 13;
  static constexpr std::size_t kModeOffset = 14;
  static constexpr std::size_t kNonceOffset = 15;
  static constexpr std::size_t kKemKeyLengthOffset = 47;

  std::uint16_t version = kProtocolVersion;
  std::vector<std::uint8_t> supported_profiles;
  std::uint8_t profile = 0;
  std::uint8_t mode = 0;
  Bytes32 client_nonce{};
  std::vector<std::uint8_t> kem_public_key;
  Bytes32 x25519_public_key{};
  std::vector<std::uint8_t> client_identity_key;

  [[nodiscard]] std::size_t encoded_size() const;
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;
  // The gateway's decoder: Serialization "io error: unexpected end of file" when the input
  // ends before the last field; trailing bytes are ignored.
  [[nodiscard]] static Result<ClientHello> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// The signed part of the gateway's reply. Layout, with c = ciphertext length and
// g = identity key length: version 0..1, profile 2, nonce 3..34, ciphertext length 35..42,
// ciphertext from 43, x25519 key 43+c..74+c, identity key length 75+c..82+c, key from 83+c.
struct ServerHelloCore {
  static constexpr std::size_t kFixedLen = 83;
  static constexpr std::size_t kProfileOffset = 2;
  static constexpr std::size_t kNonceOffset = 3;
  static constexpr std::size_t kCiphertextLengthOffset = 35;

  std::uint16_t version = kProtocolVersion;
  std::uint8_t profile = 0;
  Bytes32 gateway_nonce{};
  std::vector<std::uint8_t> kem_ciphertext;
  Bytes32 x25519_public_key{};
  std::vector<std::uint8_t> gateway_identity_key;

  [[nodiscard]] std::size_t encoded_size() const;
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;

  friend bool operator==(const ServerHelloCore&, const ServerHelloCore&) = default;
};

// Gateway to client: the core written in place, then the signature's length (8 bytes) and
// bytes.
struct ServerHello {
  static constexpr std::size_t kFixedLen = ServerHelloCore::kFixedLen + 8;

  ServerHelloCore core;
  std::vector<std::uint8_t> gateway_signature;

  [[nodiscard]] std::size_t encoded_size() const;
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;
  // Serialization "io error: unexpected end of file" when the input ends before the last
  // field, including a length that announces more bytes than remain (nothing of that size
  // is allocated). Lengths, version and profile are not judged here; trailing bytes are
  // ignored.
  [[nodiscard]] static Result<ServerHello> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

// Client to gateway: the signature over the closing transcript hash, then the sealed key
// confirmation, both length-prefixed.
struct ClientFinished {
  static constexpr std::size_t kFixedLen = 16;
  static constexpr std::size_t kConfirmationLen = 49;  // 33-byte text + 16-byte tag

  std::vector<std::uint8_t> client_signature;
  std::vector<std::uint8_t> key_confirmation;

  [[nodiscard]] std::size_t encoded_size() const;
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;
  [[nodiscard]] static Result<ClientFinished> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const ClientFinished&, const ClientFinished&) = default;
};

}  // namespace ostrel::handshake
