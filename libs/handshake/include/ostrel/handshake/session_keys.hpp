#pragma once
// SessionKeys: what a completed handshake leaves behind, on either side.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/common/profile.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/kdf.hpp"
#include "ostrel/handshake/messages.hpp"

namespace ostrel::handshake {

struct SessionKeys {
  std::vector<std::uint8_t> gateway_identity_key;
  Secret32 c2g_key;        // handshake traffic key, client to gateway (key confirmation)
  Secret32 g2c_key;        // handshake traffic key, gateway to client
  Secret32 master_secret;  // feeds the tunnel's chain keys
  kdf::Hash transcript_hash{};  // H1, the hash the gateway signed
  Profile profile = Profile::BASE;
  KeyExchangeMode mode = KeyExchangeMode::Hybrid;
};

// Master secret from the shared secrets in the given order (X25519 first, then ML-KEM) with
// H1 as info, then the two handshake traffic keys at counter 0.
[[nodiscard]] SessionKeys derive_session(std::span<const kdf::Bytes> shared_secrets, const kdf::Hash& h1,
                                         Profile profile, KeyExchangeMode mode,
                                         std::vector<std::uint8_t> gateway_identity_key);

}  // namespace ostrel::handshake
