/*
 * Builds the gateway's reply to a client hello and later checks the client's finished message.
 * respond_with decodes and validates the hello, refuses a profile the identity does not serve, and
 * runs ML-KEM encapsulation and the gateway's X25519 half as the mode asks. It then hashes the
 * hello and the server core into h1, signs h1, derives the session keys and extends the transcript
 * to h2. The public entry points differ only in the signer and X25519 routine they pass in. The
 * returned GatewayHandshake keeps the keys, h2 and the client's identity key until
 * process_client_finished consumes it.
 */
#include "ostrel/handshake/gateway.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "ostrel/crypto/aead.hpp"
#include "ostrel/crypto/confirmation.hpp"
#include "ostrel/crypto/kem.hpp"
#include "ostrel/crypto/rng.hpp"
#include "ostrel/crypto/x25519.hpp"

namespace ostrel::handshake {

// Wraps the GatewayHandshake constructor; respond_with builds its pending handshake from the
// derived keys, h2 and the client's identity key only through this.
struct GatewayReplyBuilder {
  static GatewayHandshake make(SessionKeys keys, const kdf::Hash& h2, std::vector<std::uint8_t> client_key) {
    return GatewayHandshake(std::move(keys), h2, std::move(client_key));
  }
};

namespace {

// The shared secret and the public key of the gateway's half of X25519.
struct X25519Half {
  classical::X25519Public public_key;
  Secret32 shared;
};

X25519Half agree_kept_key(std::span<const std::uint8_t> client_public) {
  auto eph = classical::EphemeralX25519::generate();
  X25519Half out{eph.public_key(), {}};
  // The hello's key was length-checked by check_client_hello.
  out.shared = std::move(std::move(eph).diffie_hellman(client_public)).value();
  return out;
}

// Draws the scalar itself, derives the public key from it and computes the shared secret with the
// raw x25519 function. The scalar is wiped on both the failing and the succeeding path, and a
// failed agreement aborts the process. client_public must hold at least kX25519Len bytes for
// first<>().
X25519Half agree_reimporting(std::span<const std::uint8_t> client_public) {
  auto drawn = rng::random_array<classical::kX25519Len>();
  const auto eph = classical::EphemeralX25519::from_scalar(drawn);
  X25519Half out{eph.public_key(), {}};
  if (!classical::x25519(drawn, client_public.first<classical::kX25519Len>(), out.shared.mutable_bytes())) {
    secure_wipe(drawn);
    std::abort();
  }
  secure_wipe(drawn);
  return out;
}

// Everything the reply needs; `sign` signs H1 with the identity, `agree` runs the gateway's
// half of X25519.
template <class Sign, class Agree>
Result<GatewayReply> respond_with(Profile identity_profile, const std::vector<std::uint8_t>& identity_public_key,
                                  std::span<const std::uint8_t> client_hello, Sign&& sign, Agree&& agree) {
  auto decoded = ClientHello::from_bytes(client_hello);
  if (!decoded) return std::move(decoded).error();
  ClientHello& hello = *decoded;
  auto request = check_client_hello(hello);
  if (!request) return std::move(request).error();
  const Profile profile = request->profile;
  const KeyExchangeMode mode = request->mode;
  // One identity serves one profile. A STRONG hello sent to a BASE identity passes
  // check_client_hello and is refused here, before any key exchange runs.
  if (profile != identity_profile) {
    return OstrelError::handshake("requested profile " + std::string(display_text(profile)) +
                                  " is not served by this identity (" + std::string(display_text(identity_profile)) +
                                  ")");
  }

  ServerHelloCore core;
  core.version = kProtocolVersion;
  core.profile = category(profile);
  core.gateway_nonce = rng::random_array<32>();
  core.gateway_identity_key = identity_public_key;

  std::optional<Secret32> kem_shared;
  // The ciphertext is filled only in modes that use ML-KEM; otherwise it stays empty and
  // kem_shared stays unset.
  if (uses_mlkem(mode)) {
    auto enc = kem::encapsulate(profile, hello.kem_public_key);
    if (!enc) return std::move(enc).error();
    core.kem_ciphertext = std::move(enc->ciphertext);
    kem_shared.emplace(std::move(enc->shared_secret));
  }
  std::optional<Secret32> x25519_shared;
  if (uses_x25519(mode)) {
    X25519Half half = agree(std::span<const std::uint8_t>(hello.x25519_public_key));
    core.x25519_public_key = half.public_key;
    x25519_shared.emplace(std::move(half.shared));
  }

  // The transcript takes the canonical re-encoding of the hello, which is what the client
  // absorbed: bytes a sender appended after the last field do not enter it.
  kdf::Transcript transcript(kdf::label(kdf::kHandshakeLabel));
  transcript.absorb(kdf::label(kdf::kRecordClientHello), hello.to_bytes());
  transcript.absorb(kdf::label(kdf::kRecordServerCore), core.to_bytes());
  // h1 covers the whole core, ciphertext and gateway identity key included, so the signature over
  // it binds all of them to the hello.
  const kdf::Hash h1 = transcript.hash();

  Result<std::vector<std::uint8_t>> signature = sign(std::span<const std::uint8_t>(h1));
  if (!signature) return std::move(signature).error();

  // X25519 goes in first, then the KEM secret: hybrid mode gives two secrets, the other modes one.
  std::vector<kdf::Bytes> secrets;
  if (x25519_shared) secrets.emplace_back(x25519_shared->bytes());
  if (kem_shared) secrets.emplace_back(kem_shared->bytes());
  SessionKeys keys = derive_session(secrets, h1, profile, mode, identity_public_key);

  // h2 extends the same transcript with an empty client-auth record; the client's finished message
  // is checked against it.
  transcript.absorb(kdf::label(kdf::kRecordClientAuth), {});
  const kdf::Hash h2 = transcript.hash();

  ServerHello reply{std::move(core), std::move(*signature)};
  // The client's identity key is moved out only here, after hello.to_bytes() has fed the
  // transcript; moving it earlier would change h1.
  return GatewayReply{GatewayReplyBuilder::make(std::move(keys), h2, std::move(hello.client_identity_key)),
                      reply.to_bytes()};
}

}  // namespace

Result<GatewayReply> gateway_respond(const sig::SigningKey& identity, std::span<const std::uint8_t> client_hello) {
  return respond_with(
      identity.profile(), identity.public_key(), client_hello,
      [&](std::span<const std::uint8_t> h1) -> Result<std::vector<std::uint8_t>> { return identity.sign(h1); },
      agree_kept_key);
}

Result<GatewayReply> gateway_respond(const Identity& identity, std::span<const std::uint8_t> client_hello) {
  auto key = sig::SigningKey::expand(identity.profile, identity.secret.bytes());
  if (!key) return std::move(key).error();
  return gateway_respond(*key, client_hello);
}

namespace internal {
Result<GatewayReply> gateway_respond_reexpanding(const Identity& identity, std::span<const std::uint8_t> client_hello) {
  return respond_with(
      identity.profile, identity.public_key, client_hello,
      [&](std::span<const std::uint8_t> h1) { return sig::sign(identity.profile, identity.secret.bytes(), h1); },
      agree_reimporting);
}
}  // namespace internal

// Consumes the handshake: self takes over the state first, so the object is left moved-from
// whatever the outcome. The signature is checked before the confirmation, so a finished message
// from another session fails at the signature.
Result<GatewaySession> GatewayHandshake::process_client_finished(std::span<const std::uint8_t> finished) && {
  GatewayHandshake self = std::move(*this);
  auto decoded = ClientFinished::from_bytes(finished);
  if (!decoded) return std::move(decoded).error();
  const Profile profile = self.keys_.profile;

  // The client's identity key was length-checked with the hello.
  if (decoded->client_signature.size() != sig::signature_len(profile) ||
      !sig::verify(profile, self.client_identity_key_, self.h2_, decoded->client_signature)) {
    return OstrelError::authentication("client signature verification failed");
  }

  // The confirmation must be exactly kConfirmationLen bytes, open under the client-to-gateway key
  // with h2 as associated data, and decrypt to the confirmation label, which is compared in
  // constant time.
  const aead::Aead256 confirm(self.keys_.c2g_key.bytes());
  const auto nonce = kdf::confirmation_nonce();
  SecretBytes opened;
  const bool opens = decoded->key_confirmation.size() == ClientFinished::kConfirmationLen &&
                     confirm.open(nonce, self.h2_, decoded->key_confirmation, opened);
  if (!opens || !ct_equal(opened.bytes(), kdf::label(kdf::kConfirmationText))) {
    return OstrelError::authentication("key confirmation failed");
  }
  return GatewaySession{std::move(self.keys_), std::move(self.client_identity_key_)};
}

}  // namespace ostrel::handshake
