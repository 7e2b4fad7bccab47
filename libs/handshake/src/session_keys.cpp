/*
 * Derives the master secret from the shared secrets and h1, then the two directional traffic keys
 * from it under different labels, and records h1, profile, mode and the gateway key the caller
 * passes.
 */
#include "ostrel/handshake/session_keys.hpp"

namespace ostrel::handshake {

SessionKeys derive_session(std::span<const kdf::Bytes> shared_secrets, const kdf::Hash& h1, Profile profile,
                           KeyExchangeMode mode, std::vector<std::uint8_t> gateway_identity_key) {
  SessionKeys keys;
  keys.master_secret = kdf::combine_secrets(shared_secrets, h1);
  keys.c2g_key = kdf::derive_traffic_key(keys.master_secret, h1, kdf::label(kdf::kClientToGateway), 0);
  keys.g2c_key = kdf::derive_traffic_key(keys.master_secret, h1, kdf::label(kdf::kGatewayToClient), 0);
  keys.transcript_hash = h1;
  keys.profile = profile;
  keys.mode = mode;
  keys.gateway_identity_key = std::move(gateway_identity_key);
  return keys;
}

}  // namespace ostrel::handshake
