#pragma once
// The gateway's side of the handshake, so that the development gateway and the tests speak
// it from the same code as the client: answer a ClientHello with a signed ServerHello, then
// accept the ClientFinished by the client's signature and its key confirmation.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/crypto/kdf.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/crypto/signing_key.hpp"
#include "ostrel/handshake/messages.hpp"
#include "ostrel/handshake/session_keys.hpp"

namespace ostrel::handshake {

// What a structurally sound, well-formed hello asks for.
struct HelloRequest {
  Profile profile;
  KeyExchangeMode mode;
};

// Judges a decoded hello without any cryptography (the gateway's first line of defence, and
// what its fuzz target drives). Failures, in this order:
//   Version (got, 1) for another protocol version;
//   Handshake "unsupported profile" / "unsupported key exchange mode" for unknown bytes;
//   Handshake "client KEM public key has the wrong length" (must be empty in classical mode);
//   Handshake "client X25519 public key present in post-quantum mode" (must be all zero) or
//            "client X25519 public key missing" (all zero where the mode needs one);
//   Handshake "client identity key has the wrong length".
[[nodiscard]] Result<HelloRequest> check_client_hello(const ClientHello& hello);

struct GatewaySession {
  SessionKeys keys;  // keys.gateway_identity_key is the gateway's own verifying key
  std::vector<std::uint8_t> client_identity_key;
};

class GatewayHandshake {
 public:
  GatewayHandshake(GatewayHandshake&&) noexcept = default;
  GatewayHandshake& operator=(GatewayHandshake&&) noexcept = default;

  // Consumes the pending state. Serialization for a malformed message; Authentication
  // "client signature verification failed" when the signature over H2 does not verify under
  // the hello's client_identity_key; Authentication "key confirmation failed" when the
  // confirmation does not open under the c2g key or does not hold the expected text.
  [[nodiscard]] Result<GatewaySession> process_client_finished(std::span<const std::uint8_t> finished) &&;

  [[nodiscard]] const SessionKeys& keys() const { return keys_; }

 private:
  friend struct GatewayReplyBuilder;
  GatewayHandshake(SessionKeys keys, kdf::Hash h2, std::vector<std::uint8_t> client_identity_key)
      : keys_(std::move(keys)), h2_(h2), client_identity_key_(std::move(client_identity_key)) {}

  SessionKeys keys_;
  kdf::Hash h2_;
  std::vector<std::uint8_t> client_identity_key_;
};

struct GatewayReply {
  GatewayHandshake handshake;
  std::vector<std::uint8_t> server_hello;  // encoded ServerHello, sent as is
};

// Decodes and checks the hello (check_client_hello), refuses a request for a profile other
// than the identity's with Handshake "requested profile <X> is not served by this identity
// (<Y>)", then encapsulates for the client's ML-KEM key and/or runs X25519 as the mode asks,
// signs H1 with the identity and derives the session keys.
// A gateway that answers many hellos passes its identity's expanded key (sig::SigningKey),
// so the seed is not expanded again for every signature; the X25519 key is kept as the
// library's key object from its generation to the agreement.
[[nodiscard]] Result<GatewayReply> gateway_respond(const sig::SigningKey& identity,
                                                   std::span<const std::uint8_t> client_hello);
// The same for a one-off answer: expands the identity's seed for this one signature.
[[nodiscard]] Result<GatewayReply> gateway_respond(const Identity& identity, std::span<const std::uint8_t> client_hello);

namespace internal {
// The reply as it was made before the gateway kept its keys: the seed expanded again for the
// signature and the X25519 scalar imported again for the agreement. Same result, more work;
// kept only so the benchmark can measure both in one run.
[[nodiscard]] Result<GatewayReply> gateway_respond_reexpanding(const Identity& identity,
                                                               std::span<const std::uint8_t> client_hello);
}  // namespace internal

}  // namespace ostrel::handshake
