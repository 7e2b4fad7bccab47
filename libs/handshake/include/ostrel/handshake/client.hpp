#pragma once
// The client's side of the handshake: client_start builds the hello and the waiting state;
// ClientHandshake::process_server_hello authenticates the gateway's reply, derives the
// session keys and builds the finished message. Neither step touches a socket.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/kdf.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/crypto/x25519.hpp"
#include "ostrel/handshake/gateway_pin.hpp"
#include "ostrel/handshake/messages.hpp"
#include "ostrel/handshake/session_keys.hpp"

namespace ostrel::handshake {

struct ClientStart;
struct ClientOutcome;

class ClientHandshake {
 public:
  ClientHandshake(ClientHandshake&&) noexcept = default;
  ClientHandshake& operator=(ClientHandshake&&) noexcept = default;

  // Consumes the state whatever the outcome; its secrets (ML-KEM seed, X25519 scalar,
  // signing seed) are wiped as it goes. Checks, in order: decoding, version, profile byte,
  // requested profile, pinned key, the gateway's signature over H1, then the key exchange.
  [[nodiscard]] Result<ClientOutcome> process_server_hello(std::span<const std::uint8_t> reply) &&;

  [[nodiscard]] Profile profile() const { return profile_; }
  [[nodiscard]] KeyExchangeMode mode() const { return mode_; }

  // Test access to states a well-behaved client_start never builds.
  void drop_kem_secret_for_testing() { kem_secret_.reset(); }
  void drop_x25519_secret_for_testing() { x25519_secret_.reset(); }

 private:
  friend Result<ClientStart> client_start(const Identity&, Profile, KeyExchangeMode, std::optional<GatewayPin>);
  ClientHandshake(kdf::Transcript transcript, Identity identity, Profile profile, KeyExchangeMode mode)
      : transcript_(std::move(transcript)), identity_(std::move(identity)), profile_(profile), mode_(mode) {}

  kdf::Transcript transcript_;
  std::optional<GatewayPin> pinned_gateway_key_;
  std::optional<SecretBytes> kem_secret_;
  Identity identity_;
  Profile profile_;
  KeyExchangeMode mode_;
  std::optional<classical::EphemeralX25519> x25519_secret_;
};

struct ClientStart {
  ClientHandshake handshake;
  std::vector<std::uint8_t> hello;  // encoded ClientHello, sent as is
};

struct ClientOutcome {
  SessionKeys keys;
  std::vector<std::uint8_t> finished;  // encoded ClientFinished, sent as is
};

// Handshake "client identity profile does not match requested profile" when the identity
// was made for another profile (nothing is generated then). The pin, when given, is the
// gateway's whole verifying key or its fingerprint; either way a gateway presenting another
// key is refused with Authentication "gateway identity does not match pinned key".
[[nodiscard]] Result<ClientStart> client_start(const Identity& identity, Profile profile, KeyExchangeMode mode,
                                               std::optional<GatewayPin> pinned_gateway_key);

// The supported-profiles list every hello carries: the three category bytes.
[[nodiscard]] std::vector<std::uint8_t> supported_profile_bytes();

}  // namespace ostrel::handshake
