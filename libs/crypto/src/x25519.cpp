#include "ostrel/crypto/x25519.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/crypto/rng.hpp"

namespace ostrel::classical {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// RFC 7748 §5 decodeScalar25519.
void clamp(std::uint8_t s[32]) {
  s[0] &= 248;
  s[31] &= 127;
  s[31] |= 64;
}

}  // namespace

bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u,
            std::span<std::uint8_t, 32> out) {
  std::uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  clamp(k);  // OpenSSL clamps too; clamping here keeps the rule visible and the input as drawn.
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k, 32));
  secure_wipe(k, sizeof k);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32));
  if (!priv || !peer) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) {
    return false;
  }
  std::size_t len = 32;
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
    // With every object in place, OpenSSL's X25519 derivation fails only when the product is
    // all zero (it applies RFC 7748 §6.1's check). This system does not refuse that value.
    std::memset(out.data(), 0, 32);
    return true;
  }
  return len == 32;
}

struct EphemeralX25519::KeyObject {
  Pkey pkey;
};

EphemeralX25519::EphemeralX25519(Secret32 scalar)
    : scalar_(std::move(scalar)), key_(std::make_unique<KeyObject>()) {
  // The library clamps the scalar itself and computes the public point here, once.
  key_->pkey.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar_.data(), 32));
  std::size_t len = public_.size();
  if (!key_->pkey || EVP_PKEY_get_raw_public_key(key_->pkey.get(), public_.data(), &len) != 1 || len != 32) {
    fatal("X25519 public key derivation failed");
  }
}

EphemeralX25519::EphemeralX25519(EphemeralX25519&&) noexcept = default;
EphemeralX25519& EphemeralX25519::operator=(EphemeralX25519&&) noexcept = default;
EphemeralX25519::~EphemeralX25519() = default;

EphemeralX25519 EphemeralX25519::generate() {
  auto drawn = rng::random_array<kX25519Len>();
  Secret32 scalar(drawn);
  secure_wipe(drawn);
  return EphemeralX25519(std::move(scalar));
}

EphemeralX25519 EphemeralX25519::from_scalar(std::span<const std::uint8_t, kX25519Len> scalar) {
  return EphemeralX25519(Secret32(scalar));
}

Result<Secret32> EphemeralX25519::diffie_hellman(std::span<const std::uint8_t> peer_public) && {
  // The scalar goes whatever happens below.
  // The scalar and the key object go whatever happens below; freeing the key object clears
  // the library's copy of the scalar.
  struct WipeScalar {
    Secret32& s;
    std::unique_ptr<KeyObject>& key;
    ~WipeScalar() {
      secure_wipe(s.data(), s.size());
      key.reset();
    }
  } wipe{scalar_, key_};
  if (peer_public.size() != kX25519Len) return OstrelError::crypto("bad X25519 public key length");
  if (!key_) fatal("X25519 key used twice");
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!peer) fatal("X25519 agreement failed");
  PkeyCtx ctx(EVP_PKEY_CTX_new(key_->pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) {
    fatal("X25519 agreement failed");
  }
  Secret32 shared;
  std::size_t len = shared.size();
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1) {
    // As in x25519(): with every object in place the derivation fails only for an all-zero
    // product, which this system does not refuse.
    secure_wipe(shared.data(), shared.size());
    return shared;
  }
  if (len != shared.size()) fatal("X25519 agreement failed");
  return shared;
}

}  // namespace ostrel::classical
