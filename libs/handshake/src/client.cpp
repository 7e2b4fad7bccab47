#include "ostrel/handshake/client.hpp"

#include <string>

#include "ostrel/crypto/aead.hpp"
#include "ostrel/crypto/confirmation.hpp"
#include "ostrel/crypto/kem.hpp"
#include "ostrel/crypto/rng.hpp"

namespace ostrel::handshake {

std::vector<std::uint8_t> supported_profile_bytes() {
  std::vector<std::uint8_t> out;
  for (Profile p : kAllProfiles) out.push_back(category(p));
  return out;
}

Result<ClientStart> client_start(const Identity& identity, Profile profile, KeyExchangeMode mode,
                                 std::optional<GatewayPin> pinned_gateway_key) {
  // Step 1: an identity of another parameter set could not sign what the gateway expects.
  if (identity.profile != profile) {
    return OstrelError::handshake("client identity profile does not match requested profile");
  }

  ClientHello hello;
  hello.version = kProtocolVersion;
  hello.supported_profiles = supported_profile_bytes();
  hello.profile = category(profile);
  hello.mode = static_cast<std::uint8_t>(mode);

  // Step 2: ML-KEM key pair; the seed moves into wiping storage at once.
  std::optional<SecretBytes> kem_secret;
  if (uses_mlkem(mode)) {
    kem::KemKeypair pair = kem::generate(profile);
    hello.kem_public_key = std::move(pair.encapsulation_key);
    kem_secret = SecretBytes::take(pair.seed);
  }

  // Step 3: ephemeral X25519; post-quantum mode sends 32 zero bytes in its place.
  std::optional<classical::EphemeralX25519> x25519_secret;
  if (uses_x25519(mode)) {
    x25519_secret.emplace(classical::EphemeralX25519::generate());
    hello.x25519_public_key = x25519_secret->public_key();
  }

  // Steps 4 and 5.
  hello.client_nonce = rng::random_array<32>();
  hello.client_identity_key = identity.public_key;
  std::vector<std::uint8_t> encoded = hello.to_bytes();

  // Step 6.
  kdf::Transcript transcript(kdf::label(kdf::kHandshakeLabel));
  transcript.absorb(kdf::label(kdf::kRecordClientHello), encoded);

  ClientHandshake state(std::move(transcript), Identity{identity.public_key, identity.secret.clone(), identity.profile},
                        profile, mode);
  state.pinned_gateway_key_ = std::move(pinned_gateway_key);
  state.kem_secret_ = std::move(kem_secret);
  state.x25519_secret_ = std::move(x25519_secret);
  return ClientStart{std::move(state), std::move(encoded)};
}

Result<ClientOutcome> ClientHandshake::process_server_hello(std::span<const std::uint8_t> reply) && {
  // The state is consumed whatever happens: move it into locals that wipe on every exit.
  ClientHandshake self = std::move(*this);

  // Step 1.
  auto decoded = ServerHello::from_bytes(reply);
  if (!decoded) return std::move(decoded).error();
  const ServerHello& server = *decoded;
  const ServerHelloCore& core = server.core;

  // Step 2.
  if (core.version != kProtocolVersion) return OstrelError::version(core.version, kProtocolVersion);

  // Steps 3 and 4: any profile other than the requested one is a downgrade attempt, even a
  // stronger one, because the user chose this one.
  const std::optional<Profile> selected = profile_from_category(core.profile);
  if (!selected) return OstrelError::downgrade("gateway selected unknown profile");
  if (*selected != self.profile_) {
    return OstrelError::downgrade("gateway selected " + std::string(display_text(*selected)) +
                                  ", client requested " + std::string(display_text(self.profile_)));
  }

  // Step 5: a whole-key pin and a fingerprint pin are checked here alike, with one text. The
  // key is public; the comparison is constant-time only because that is the tool at hand.
  if (self.pinned_gateway_key_ && !self.pinned_gateway_key_->matches(core.gateway_identity_key)) {
    return OstrelError::authentication("gateway identity does not match pinned key");
  }

  // Step 6: the canonical encoding of the decoded core equals the bytes the gateway signed
  // over and leaves out anything after the signature.
  self.transcript_.absorb(kdf::label(kdf::kRecordServerCore), core.to_bytes());
  const kdf::Hash h1 = self.transcript_.hash();

  // Step 7: lengths are checked before the verifier sees anything.
  const bool well_formed = core.gateway_identity_key.size() == sig::verifying_key_len(self.profile_) &&
                           server.gateway_signature.size() == sig::signature_len(self.profile_);
  if (!well_formed || !sig::verify(self.profile_, core.gateway_identity_key, h1, server.gateway_signature)) {
    return OstrelError::authentication("gateway signature verification failed");
  }

  // Step 8: ML-KEM first (its failures come first), X25519 second.
  std::optional<Secret32> kem_shared;
  if (uses_mlkem(self.mode_)) {
    if (!self.kem_secret_) return OstrelError::handshake("missing client KEM secret");
    auto ss = kem::decapsulate(self.profile_, self.kem_secret_->bytes(), core.kem_ciphertext);
    self.kem_secret_.reset();
    if (!ss) return std::move(ss).error();
    kem_shared.emplace(std::move(*ss));
  }
  std::optional<Secret32> x25519_shared;
  if (uses_x25519(self.mode_)) {
    std::optional<classical::EphemeralX25519> eph = std::move(self.x25519_secret_);
    self.x25519_secret_.reset();
    if (!eph) return OstrelError::handshake("missing client X25519 secret");
    auto ss = std::move(*eph).diffie_hellman(core.x25519_public_key);
    if (!ss) return std::move(ss).error();
    x25519_shared.emplace(std::move(*ss));
  }

  // Step 9: the list order is X25519 then ML-KEM, whatever order they were computed in.
  std::vector<kdf::Bytes> secrets;
  if (x25519_shared) secrets.emplace_back(x25519_shared->bytes());
  if (kem_shared) secrets.emplace_back(kem_shared->bytes());
  SessionKeys keys = derive_session(secrets, h1, self.profile_, self.mode_, core.gateway_identity_key);

  // Steps 10 and 11.
  self.transcript_.absorb(kdf::label(kdf::kRecordClientAuth), {});
  const kdf::Hash h2 = self.transcript_.hash();
  auto signature = sig::sign(self.identity_.profile, self.identity_.secret.bytes(), h2);
  if (!signature) return std::move(signature).error();

  // Step 12.
  const aead::Aead256 confirm(keys.c2g_key.bytes());
  const auto nonce = kdf::confirmation_nonce();
  auto confirmation = confirm.seal(nonce, h2, kdf::label(kdf::kConfirmationText));
  if (!confirmation) return std::move(confirmation).error();

  // Step 13.
  ClientFinished finished{std::move(*signature), std::move(*confirmation)};
  return ClientOutcome{std::move(keys), finished.to_bytes()};
}

}  // namespace ostrel::handshake
