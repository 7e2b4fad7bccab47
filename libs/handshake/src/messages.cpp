/*
 * Encodes and decodes the three handshake messages with the codec's writer and reader. Each
 * to_bytes presizes its writer with encoded_size, and each from_bytes reads fields in exactly the
 * order its encoder writes them. Field values are not checked here; check_client_hello and the
 * client's steps do that. ServerHelloCore and ServerHello share write_core, so the core bytes that
 * are hashed and signed are the same bytes that open the full ServerHello.
 */
#include "ostrel/handshake/messages.hpp"

#include "ostrel/handshake/codec.hpp"

namespace ostrel::handshake {

// Assigns a decoded field or returns its error from the enclosing decoder.
#define OSTREL_READ(dst, expr)                  \
  do {                                          \
    auto _r = (expr);                           \
    if (!_r) return std::move(_r).error();      \
    (dst) = std::move(*_r);                     \
  } while (0)

// A mode byte is an index into kAllModes, so any byte at or past its size is refused; the tests
// show byte 3 refused.
std::optional<KeyExchangeMode> mode_from_byte(std::uint8_t byte) {
  if (byte >= kAllModes.size()) return std::nullopt;
  return kAllModes[byte];
}

std::size_t ClientHello::encoded_size() const {
  return kFixedLen + supported_profiles.size() + kem_public_key.size() + client_identity_key.size();
}

// The order here must match from_bytes and the peer's decoder; any change alters the bytes the
// transcript absorbs.
std::vector<std::uint8_t> ClientHello::to_bytes() const {
  codec::Writer w(encoded_size());
  w.u16(version);
  w.bytes(supported_profiles);
  w.u8(profile);
  w.u8(mode);
  w.fixed(client_nonce);
  w.bytes(kem_public_key);
  w.fixed(x25519_public_key);
  w.bytes(client_identity_key);
  return std::move(w).finish();
}

// Nothing checks that the reader reached the end, so bytes after the last field are left unread
// and cause no error.
Result<ClientHello> ClientHello::from_bytes(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  ClientHello h;
  OSTREL_READ(h.version, r.u16());
  OSTREL_READ(h.supported_profiles, r.bytes());
  OSTREL_READ(h.profile, r.u8());
  OSTREL_READ(h.mode, r.u8());
  OSTREL_READ(h.client_nonce, r.fixed32());
  OSTREL_READ(h.kem_public_key, r.bytes());
  OSTREL_READ(h.x25519_public_key, r.fixed32());
  OSTREL_READ(h.client_identity_key, r.bytes());
  return h;
}

std::size_t ServerHelloCore::encoded_size() const {
  return kFixedLen + kem_ciphertext.size() + gateway_identity_key.size();
}

namespace {
// Shared by both encoders so the signed core and the core inside the full reply can never differ
// in layout.
void write_core(codec::Writer& w, const ServerHelloCore& c) {
  w.u16(c.version);
  w.u8(c.profile);
  w.fixed(c.gateway_nonce);
  w.bytes(c.kem_ciphertext);
  w.fixed(c.x25519_public_key);
  w.bytes(c.gateway_identity_key);
}
}  // namespace

std::vector<std::uint8_t> ServerHelloCore::to_bytes() const {
  codec::Writer w(encoded_size());
  write_core(w, *this);
  return std::move(w).finish();
}

// The 8 is the length prefix that w.bytes writes ahead of the signature.
std::size_t ServerHello::encoded_size() const { return core.encoded_size() + 8 + gateway_signature.size(); }

std::vector<std::uint8_t> ServerHello::to_bytes() const {
  codec::Writer w(encoded_size());
  write_core(w, core);
  w.bytes(gateway_signature);
  return std::move(w).finish();
}

// Reads the core fields inline in write_core's order, then the signature.
Result<ServerHello> ServerHello::from_bytes(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  ServerHello s;
  OSTREL_READ(s.core.version, r.u16());
  OSTREL_READ(s.core.profile, r.u8());
  OSTREL_READ(s.core.gateway_nonce, r.fixed32());
  OSTREL_READ(s.core.kem_ciphertext, r.bytes());
  OSTREL_READ(s.core.x25519_public_key, r.fixed32());
  OSTREL_READ(s.core.gateway_identity_key, r.bytes());
  OSTREL_READ(s.gateway_signature, r.bytes());
  return s;
}

std::size_t ClientFinished::encoded_size() const {
  return kFixedLen + client_signature.size() + key_confirmation.size();
}

std::vector<std::uint8_t> ClientFinished::to_bytes() const {
  codec::Writer w(encoded_size());
  w.bytes(client_signature);
  w.bytes(key_confirmation);
  return std::move(w).finish();
}

Result<ClientFinished> ClientFinished::from_bytes(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  ClientFinished f;
  OSTREL_READ(f.client_signature, r.bytes());
  OSTREL_READ(f.key_confirmation, r.bytes());
  return f;
}

#undef OSTREL_READ

}  // namespace ostrel::handshake
